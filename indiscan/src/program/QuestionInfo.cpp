#include "program/QuestionInfo.hpp"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "Exception.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

QuestionInfo::QuestionInfo(const std::string& path) {
    LOG_DEBUG("Pulling in work from XML: " << path);
    try {
        // Default flags: element texts are kept exactly, blanks included.
        boost::property_tree::ptree work;
        boost::property_tree::read_xml(path, work);
        _documentType = work.get<std::string>("work.document_type");
        _indicatorInput = work.get<std::string>("work.input");
        _featuresInput = work.get<std::string>("work.features");
    } catch (const std::exception& e) {
        LOG_ERROR("Parsing Exception in work file: " << path << " Error: " << e.what());
        throw common::Exception("Invalid work item decalred in: " + path);
    }
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

#include "program/QuestionInfo.hpp"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "Exception.hpp"
#include "Logging.hpp"
#include "XmlNesting.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

QuestionInfo::QuestionInfo(const std::string& path) {
    LOG_DEBUG("Pulling in work from XML: " << path);
    try {
        // Default flags: element texts are kept exactly, blanks included. A
        // file nested deeper than any work file is refused before the
        // recursive reader could run out of stack on it.
        boost::property_tree::ptree work;
        common::read_shallow_xml_file(path, work);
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

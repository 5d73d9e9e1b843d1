#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "Containers.hpp"
#include "program/DocumentTypeHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// The handlers of one run, by upper-cased document type name, so a lookup
// ignores the case of the name.
class DocumentTypeHandlerManager {
public:
    typedef boost::shared_ptr<DocumentTypeHandlerManager> Ptr;

    DocumentTypeHandlerManager();

    // Registers the handler of every document type this build knows.
    void discoverForLocal();
    void registerHandler(const DocumentTypeHandler::Ptr& handler);

    // Throws common::Exception "'<name>' is not implemented" for an unknown type.
    DocumentTypeHandler::Ptr lookup(const std::string& documentType) const;

private:
    typedef common::Dictionary<std::string, DocumentTypeHandler::Ptr> HandlerDictionary;

    HandlerDictionary::Ptr _handlers;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

/*
 * Maps document type names to the handlers that evaluate them. Registration and lookup both derive
 * their key through the same upper-casing, which is what makes "fileitem" and "FILEITEM" meet at
 * one entry. The dictionary starts empty, so handlers have to be registered before a lookup can
 * succeed.
 */
#include "program/DocumentTypeHandlerManager.hpp"

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <locale>

#include "Exception.hpp"
#include "items/eventlog/EventLogItemHandler.hpp"
#include "items/file/FileItemHandler.hpp"
#include "items/port/PortItemHandler.hpp"
#include "items/process/ProcessItemHandler.hpp"
#include "items/registry/RegistryItemHandler.hpp"
#include "items/systeminfo/SystemInfoItemHandler.hpp"
#include "items/user/UserItemHandler.hpp"
#include "yara/YaraHandler.hpp"
#if defined(ZELVOR_TEST_SEAMS)
#include "background/BackgroundProbeHandler.hpp"
#endif

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

std::string upperCased(const std::string& name) {
    // A default-constructed locale copies the global one, so keys follow the global locale in
    // force at each call.
    const std::locale locale;
    std::string key(name);
    for (char& c : key) {
        c = std::toupper(c, locale);
    }
    return key;
}

}  // namespace

DocumentTypeHandlerManager::DocumentTypeHandlerManager()
    : _handlers(boost::make_shared<HandlerDictionary>()) {}

void DocumentTypeHandlerManager::discoverForLocal() {
    // One line per type, in the documented order. A stand-in line is replaced
    // by the real handler when that type's evaluation is built.
    registerHandler(boost::make_shared<EventLogItemHandler>());
    registerHandler(boost::make_shared<FileItemHandler>());
    registerHandler(boost::make_shared<PortItemHandler>());
    registerHandler(boost::make_shared<ProcessItemHandler>());
    registerHandler(boost::make_shared<RegistryItemHandler>());
    registerHandler(boost::make_shared<SystemInfoItemHandler>());
    registerHandler(boost::make_shared<UserItemHandler>());
    registerHandler(boost::make_shared<YaraHandler>());
#if defined(ZELVOR_TEST_SEAMS)
    // Test builds only: drives the background cycle through the programs.
    registerHandler(boost::make_shared<BackgroundProbeHandler>());
#endif
}

void DocumentTypeHandlerManager::registerHandler(const DocumentTypeHandler::Ptr& handler) {
    const std::string key = upperCased(handler->documentType());
    // Kept outside the assertion, because BOOST_ASSERT_MSG can expand to nothing and would take
    // the registration with it. In such a build added is otherwise unread, hence the cast to void.
    const bool added = _handlers->emplace(key, handler).second;
    BOOST_ASSERT_MSG(added, "Document type registered more than once");
    (void)added;
}

DocumentTypeHandler::Ptr DocumentTypeHandlerManager::lookup(const std::string& documentType) const {
    const HandlerDictionary::const_iterator found = _handlers->find(upperCased(documentType));
    if (found == _handlers->end()) {
        // The message quotes the name as the caller gave it, not the upper-cased key.
        throw common::Exception("'" + documentType + "' is not implemented");
    }
    return found->second;
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

/*
 * Checks the mapping from document type names to handlers, both for the built-in set and for a
 * handler registered by hand. Each test builds its own manager, so registrations do not carry over
 * from one test to another.
 */
#include "program/DocumentTypeHandlerManager.hpp"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "AssertionHandler.hpp"
#include "ErrorOf.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::testing::errorOf;

TEST(DocumentTypeHandlerManager, LocalTypesAreFoundWhateverTheirCase) {
    DocumentTypeHandlerManager handlers;
    handlers.discoverForLocal();
    const struct {
        const char* asked;
        const char* found;
    } cases[] = {
        {"EventLogItem", "EventLogItem"},
        {"FileItem", "FileItem"},
        {"fileitem", "FileItem"},
        {"FILEITEM", "FileItem"},
        {"PortItem", "PortItem"},
        {"ProcessItem", "ProcessItem"},
        {"RegistryItem", "RegistryItem"},
        {"SystemInfoItem", "SystemInfoItem"},
        {"UserItem", "UserItem"},
        {"Yara", "Yara"},
        {"YARA", "Yara"},
        {"yara", "Yara"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.found, handlers.lookup(c.asked)->documentType()) << c.asked;
    }
}

TEST(DocumentTypeHandlerManager, UnknownTypesNameThemselvesAsGiven) {
    DocumentTypeHandlerManager handlers;
    handlers.discoverForLocal();
    // Only case is ignored: a blank or line end makes another key, and the empty name has no entry
    // either.
    for (const std::string name : {"File Item", " FileItem", "FileItem\n", "", "Nope"}) {
        EXPECT_EQ("'" + name + "' is not implemented", errorOf([&] { handlers.lookup(name); }))
            << name;
    }
    // Without discoverForLocal even a built-in type is unknown.
    EXPECT_EQ("'Yara' is not implemented",
              errorOf([] { DocumentTypeHandlerManager().lookup("Yara"); }));
}

TEST(DocumentTypeHandlerManager, RegisteredHandlerIsTheOneFound) {
    DocumentTypeHandlerManager handlers;
    const DocumentTypeHandler::Ptr mine = boost::make_shared<NotYetImplementedHandler>("Mine");
    handlers.registerHandler(mine);
    // Compares the pointers, so the very same object must come back.
    EXPECT_EQ(mine, handlers.lookup("MINE"));
}

TEST(DocumentTypeHandlerManagerDeathTest, SecondRegistrationOfATypeIsAnInternalError) {
    // The statement runs in a child process, so the changed exit status does not reach other
    // tests. "yara" and the built-in "Yara" share the key "YARA", which trips the assertion in
    // registerHandler.
    EXPECT_EXIT(
        {
            zelvor::common::setAssertionExitStatus(1);
            DocumentTypeHandlerManager handlers;
            handlers.discoverForLocal();
            handlers.registerHandler(boost::make_shared<NotYetImplementedHandler>("yara"));
        },
        ::testing::ExitedWithCode(1), "");
}

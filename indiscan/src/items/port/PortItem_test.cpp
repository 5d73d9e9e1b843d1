// The port model: protocol and port terms, the State term, the hit text and
// the owner resolved once for both of its properties; the candidates of one
// indicator.
#include "items/port/PortItem.hpp"
#include "items/port/PortItemHandler.hpp"
#include "items/port/PortListings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <indiscan/EvaluationExceptions.hpp>

#include "ErrorOf.hpp"
#include "FakeDocumentType.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::testing::errorOf;
using zelvor::testing::FieldSpec;
using zelvor::testing::makeContext;
using zelvor::testing::makeIndicator;

namespace {

// "hit", "no hit" or the error the evaluation raised.
std::string outcome(PortItem& item, const std::vector<FieldSpec>& fields) {
    // A fresh indicator for each call, so a hit left by an earlier evaluation can't show up in
    // this result.
    OpenIocIndicator::Ptr indicator = makeIndicator({"ioc00001", fields});
    const std::string error = errorOf([&] { item.evaluate(makeContext(), indicator); });
    // errorOf gives the text "no error" when nothing was raised. Otherwise the message itself is
    // the outcome, which lets the tables below list errors beside hits.
    if (error != "no error") {
        return error;
    }
    return indicator->hasHit() ? "hit" : "no hit";
}

// Made without a resolver, so Path and Process have nothing to fill them unless a test sets them
// itself.
PortItem::Ptr port(const std::string& protocol, const std::string& localPort = "8080") {
    return PortItem::make("netstat", protocol, "127.0.0.1", localPort, "10.0.0.2", "443",
                          "ESTABLISHED", "4242");
}

}  // namespace

// The model fixes the order its terms are taken in: PID, Process, Path,
// Protocol, LocalIP, LocalPort, RemoteIP, RemotePort. With every earlier
// code's term holding, a false term ends the evaluation before any later
// code's term is taken (each of those would raise), whatever order the
// indicator lists them in.
TEST(PortItem, TermsAreTakenInTheModelsOrder) {
    // One row for each term, in the model's order. The false terms fail in different ways: "10.0"
    // is contained in the remote address but is not equal to it, and "does not contain 44" fails
    // on port 443.
    const std::vector<std::pair<FieldSpec, FieldSpec>> order = {
        // holding, false
        {{'5', '0', "4242"}, {'5', '1', "4242"}},
        {{'7', '0', "server"}, {'7', '0', "other"}},
        {{'8', '0', "/usr/sbin/server"}, {'8', '2', "bin/other"}},
        {{'0', '0', "tcp"}, {'0', '0', "udp"}},
        {{'1', '0', "127.0.0.1"}, {'1', '1', "127.0.0.1"}},
        {{'2', '0', "8080"}, {'2', '0', "80"}},
        {{'3', '2', "10.0"}, {'3', '0', "10.0"}},
        {{'4', '0', "443"}, {'4', '3', "44"}},
    };
    // The last round, with stop equal to the number of rows, has no false term: all eight hold and
    // the outcome is a hit.
    for (size_t stop = 0; stop <= order.size(); ++stop) {
        std::vector<FieldSpec> fields;
        // Counts down so that the indicator lists its terms in the reverse of the model's order.
        // The test comes before the decrement, so the unsigned index ends after 0 without wrapping
        // inside the body. With stop at 2, PID and Process hold, Path is false and the five terms
        // after Path would raise.
        for (size_t i = order.size(); i-- > 0;) {
            // Condition 9 is not supported, so taking this term raises an error. An evaluation
            // that went past the false term would therefore return a message in place of "no hit".
            const FieldSpec raising{order[i].first.code, '9', "x"};
            fields.push_back(i < stop ? order[i].first : i == stop ? order[i].second : raising);
        }
        // The resolver supplies the values that the Process and Path rows are compared with.
        const PortItem::Ptr item = PortItem::make("netstat", "tcp", "127.0.0.1", "8080", "10.0.0.2",
                                                  "443", "ESTABLISHED", "4242", [](PortItem& p) {
                                                      *p.Path = "/usr/sbin/server";
                                                      *p.Process = "server";
                                                  });
        EXPECT_EQ(stop == order.size() ? "hit" : "no hit", outcome(*item, fields)) << stop;
    }
    EXPECT_EQ(9, port("tcp")->numProperties());
    EXPECT_EQ("serialize not implemented", errorOf([] { port("tcp")->serialize(); }));
}

TEST(PortItem, ProtocolTerms) {
    // A term for "tcp" or "udp" covers the IPv6 form too, while "tcp6" matches only itself. The
    // negated conditions follow the same rule: "is not tcp" is no hit on tcp6. A null protocol is
    // no hit even for "is not".
    const struct {
        const char* protocol;
        FieldSpec term;
        const char* result;
    } cases[] = {
        {"tcp6", {'0', '0', "tcp"}, "hit"},
        {"TCP", {'0', '0', "tcp"}, "hit"},
        {"tcp", {'0', '0', "TCP"}, "hit"},
        {"tcp6", {'0', '0', "tcp6"}, "hit"},
        {"tcp", {'0', '0', "tcp6"}, "no hit"},
        {"udp6", {'0', '0', "udp"}, "hit"},
        {"udp", {'0', '0', "tcp"}, "no hit"},
        {"tcp", {'0', '2', "cp"}, "no hit"},  // "contains" means "is"
        {"tcp6", {'0', '2', "tcp"}, "hit"},
        {"tcp6", {'0', '1', "tcp"}, "no hit"},
        {"udp", {'0', '3', "tcp"}, "hit"},
        {"tcp", {'0', '3', "tcp"}, "no hit"},
        {"", {'0', '1', "tcp"}, "no hit"},  // null protocol
        {"tcp", {'0', '5', "tcp"}, "Cannot evaluate because Unsupported condition for string type"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, outcome(*port(c.protocol), {c.term}))
            << c.protocol << " " << c.term.condition << " " << c.term.needle;
    }
}

TEST(PortItem, PortsAreText) {
    // Since ports are compared as text, "contains 80" finds both 80 and 8080, "is 80" finds only
    // 80, and the "*" of a wildcard port can be asked for like a number. The rows with codes 1, 3
    // and 4 try the fixed addresses and remote port that the helper gives each item.
    const struct {
        const char* localPort;
        FieldSpec term;
        const char* result;
    } cases[] = {
        {"80", {'2', '0', "80"}, "hit"},     {"8080", {'2', '0', "80"}, "no hit"},
        {"8080", {'2', '2', "80"}, "hit"},   {"80", {'2', '2', "80"}, "hit"},
        {"*", {'2', '0', "*"}, "hit"},       {"8080", {'4', '0', "443"}, "hit"},
        {"8080", {'3', '2', "10.0"}, "hit"}, {"8080", {'1', '1', "127.0.0.1"}, "no hit"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, outcome(*port("tcp", c.localPort), {c.term}))
            << c.localPort << " " << c.term.code << c.term.condition << c.term.needle;
    }
}

TEST(PortItem, StateTermsAndUnknownCodesAreErrorsOnceTheRestHolds) {
    // Codes 6 and 9 raise the same error, but only after the other terms hold. With local port
    // 8080, a term for 81 is false and gives "no hit" before the State term matters, while a term
    // for 8080 lets the error through.
    const struct {
        std::vector<FieldSpec> fields;
        const char* result;
    } cases[] = {
        {{{'6', '0', "ESTABLISHED"}}, "Internal Error: One or more terms not implemented"},
        {{{'2', '0', "8080"}, {'6', '0', "x"}},
         "Internal Error: One or more terms not implemented"},
        {{{'2', '0', "81"}, {'6', '0', "ESTABLISHED"}}, "no hit"},
        {{{'9', '0', "x"}}, "Internal Error: One or more terms not implemented"},
        {{}, "no hit"},  // no field: no port is a hit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, outcome(*port("tcp"), c.fields));
    }
}

TEST(PortItem, HitTexts) {
    const PortItem::Ptr full = port("tcp");
    EXPECT_EQ("PortItem: [netstat] tcp 127.0.0.1:8080 10.0.0.2:443 ESTABLISHED pid:4242",
              full->toStr());
    *full->Process = "port helper";
    // Once Process has a value it takes the place of the pid in the text.
    EXPECT_EQ(
        "PortItem: [netstat] tcp 127.0.0.1:8080 10.0.0.2:443 ESTABLISHED process: port helper",
        full->toStr());
    // No owner, as for TIME_WAIT lines: the text ends after the state.
    const PortItem::Ptr timeWait = PortItem::make("netstat", "tcp", "127.0.0.1", "18080",
                                                  "127.0.0.1", "46206", "TIME_WAIT", "");
    EXPECT_EQ("PortItem: [netstat] tcp 127.0.0.1:18080 127.0.0.1:46206 TIME_WAIT",
              timeWait->toStr());
    // The term asks for Path, but an empty pid and no resolver leave it null, and null is no hit
    // even for "does not contain". The checks after this show that asking changed neither the
    // owner properties nor the text.
    EXPECT_EQ("no hit", outcome(*timeWait, {{'8', '3', "x"}}));
    EXPECT_TRUE(timeWait->Path->isNull());
    EXPECT_TRUE(timeWait->Process->isNull());
    EXPECT_EQ("PortItem: [netstat] tcp 127.0.0.1:18080 127.0.0.1:46206 TIME_WAIT",
              timeWait->toStr());
    // UDP: no state, no remote end.
    const PortItem::Ptr udp = PortItem::make("trace", "udp", "0.0.0.0", "68", "", "", "", "7");
    // The empty remote address, remote port and state are left out whole, with no stray colon or
    // double space.
    EXPECT_EQ("PortItem: [trace] udp 0.0.0.0:68 pid:7", udp->toStr());
}

TEST(PortItem, OneResolutionFillsPathAndProcess) {
    int resolutions = 0;
    const PortItem::Ptr item = PortItem::make("netstat", "tcp", "127.0.0.1", "80", "", "", "LISTEN",
                                              "4242", [&resolutions](PortItem& p) {
                                                  ++resolutions;
                                                  *p.Path = "/usr/sbin/server";
                                                  *p.Process = "server";
                                              });
    // Process is taken first and runs the resolver, which sets both properties, so the Path term
    // finds its value already there.
    EXPECT_EQ("hit", outcome(*item, {{'7', '0', "server"}, {'8', '2', "sbin"}}));
    // A second evaluation of the same item uses the values kept from the first, so the count below
    // is still 1.
    EXPECT_EQ("hit", outcome(*item, {{'8', '0', "/usr/sbin/server"}}));
    EXPECT_EQ(1, resolutions);
    // The hit text resolves nothing.
    const PortItem::Ptr other = PortItem::make("netstat", "tcp", "127.0.0.1", "80", "", "",
                                               "LISTEN", "1", [&resolutions](PortItem& p) {
                                                   ++resolutions;
                                                   p.Path->setNull();
                                                   p.Process->setNull();
                                               });
    // Had the text asked for the owner, the resolver would have raised the shared count to 2. It
    // shows the pid instead, since Process has not been filled.
    EXPECT_EQ("PortItem: [netstat] tcp 127.0.0.1:80 LISTEN pid:1", other->toStr());
    EXPECT_EQ(1, resolutions);
}

// The generator of one indicator: the trace's items, then the listing's,
// each source asked once and the listing only after the trace's items are
// used up; the listing's items are built as they are handed out, and a
// failed listing (none) ends the candidates.
TEST(PerIndicatorPortItemGenerator, TraceItemsThenTheListingsOneAtATime) {
    // The generator hands out candidates without matching them: the item on port 22 comes through
    // although the indicator asks for port 80.
    const OpenIocIndicator::Ptr indicator = makeIndicator({"ioc00001", {{'2', '0', "80"}}});
    // Each source adds its name when called, so this records both the order of the calls and how
    // many there were.
    std::vector<std::string> asked;
    const PortItem::Ptr traced = PortItem::make("trace", "tcp", "10.0.0.1", "80", "", "", "", "7");
    const PerIndicatorPortItemGenerator::TraceSource trace = [&](OpenIocIndicator::Ptr& given,
                                                                 PortItem::List::Ptr& out) {
        EXPECT_EQ(indicator, given);
        asked.push_back("trace");
        out->push_back(traced);
        return true;
    };
    const std::string netstat =
        "tcp 0 0 0.0.0.0:22 0.0.0.0:* LISTEN 812/sshd\n"
        "tcp 0 0 0.0.0.0:80 0.0.0.0:* LISTEN 813/web\n";
    // An empty resolver will do here, because the test reads only ports and never an owner.
    const PortListing::Ptr listing = PortListing::ofNetstatLinux(netstat, ProcessResolver());
    // One listing serves both rounds, and the second round returns a null pointer in its place, as
    // a failed listing would.
    for (const bool listed : {true, false}) {
        asked.clear();
        PerIndicatorPortItemGenerator generator(indicator, trace,
                                                [&](OpenIocIndicator::Ptr& given) {
                                                    EXPECT_EQ(indicator, given);
                                                    asked.push_back("listing");
                                                    return listed ? listing : PortListing::Ptr();
                                                });
        EXPECT_EQ(traced, generator.nextItem());
        // Checked before the next item is asked for, because that call is the one that brings in
        // the listing.
        EXPECT_EQ(std::vector<std::string>{"trace"}, asked);
        if (listed) {
            const PortItem::Ptr first = generator.nextItem();
            ASSERT_TRUE(first);
            EXPECT_EQ("22", first->LocalPort->value());
            // The listing keeps the item it built: asking for index 0 again gives the same object,
            // not a second one read from the same line.
            EXPECT_EQ(listing->item(0), first);
            EXPECT_EQ("80", generator.nextItem()->LocalPort->value());
        }
        // Asked twice to show that a finished generator stays finished. The record below then
        // proves that neither call went back to a source, even when the listing was null.
        EXPECT_FALSE(generator.nextItem());
        EXPECT_FALSE(generator.nextItem());
        EXPECT_EQ((std::vector<std::string>{"trace", "listing"}), asked);
    }
}

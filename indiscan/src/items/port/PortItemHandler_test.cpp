// The port handler: real netstat over sockets of this process, owners
// resolved once, the trace feature, and a netstat that is missing, fails or
// hangs (through the command seam).
#include "items/port/PortItemHandler.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "FakeDocumentType.hpp"
#include "LogCapture.hpp"
#include "ManualClock.hpp"
#include "QuestionEncoder.hpp"
#include "items/process/MarkerChild.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::testing::FeatureSpec;
using zelvor::testing::IndicatorSpec;
using zelvor::testing::LogCapture;
using zelvor::testing::makeContext;
using zelvor::testing::ManualClock;
using zelvor::testing::MarkerChild;
using zelvor::testing::QuestionSpec;

namespace {

typedef std::vector<std::string> Lines;

Lines ask(PortItemHandler& handler, const std::vector<IndicatorSpec>& indicators,
          const std::vector<FeatureSpec>& features = {}) {
    const QuestionSpec question{indicators, features};
    const DocumentTypeHandler::ResultLines::Ptr lines =
        handler.evaluate(false, 0, question.workFeatures(), question.workInput());
    return Lines(lines->begin(), lines->end());
}

// A socket of this process bound to loopback on a port the system picks.
class Socket {
public:
    Socket(int family, int type) : _fd(::socket(family, type, 0)) {
        if (family == AF_INET) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            socklen_t size = sizeof(address);
            ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &size);
            _port = ntohs(address.sin_port);
        } else {
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_loopback;
            ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            socklen_t size = sizeof(address);
            ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &size);
            _port = ntohs(address.sin6_port);
        }
        if (type == SOCK_STREAM) {
            ::listen(_fd, 1);
        }
    }
    ~Socket() { ::close(_fd); }
    std::string port() const { return std::to_string(_port); }

private:
    int _fd;
    unsigned short _port = 0;
};

std::string selfExe() {
    return boost::filesystem::read_symlink("/proc/self/exe").string();
}

}  // namespace

TEST(PortItemHandler, RealNetstatFindsThisProcessesSockets) {
    const Socket tcp(AF_INET, SOCK_STREAM);
    const Socket tcp6(AF_INET6, SOCK_STREAM);
    const Socket udp(AF_INET, SOCK_DGRAM);
    const Socket udp6(AF_INET6, SOCK_DGRAM);
    const std::string pid = std::to_string(::getpid());
    PortItemHandler handler;
    LogCapture log;
    const Lines lines =
        ask(handler, {
                         {"ioc00001", {{'2', '0', tcp.port()}, {'0', '0', "tcp"}}},
                         {"ioc00002", {{'2', '0', tcp6.port()}, {'8', '0', selfExe()}}},
                         {"ioc00003", {{'2', '0', udp.port()}, {'0', '0', "udp"}}},
                         {"ioc00004", {{'5', '0', pid}, {'2', '0', udp6.port()}}},
                     });
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("_H(ioc00001):PortItem: [netstat] tcp 127.0.0.1:" + tcp.port() +
                  " 0.0.0.0:* LISTEN process: sarvik_tests",
              lines[0]);
    EXPECT_EQ("_H(ioc00002):PortItem: [netstat] tcp6 ::1:" + tcp6.port() +
                  " :::* LISTEN process: sarvik_tests",
              lines[1]);
    EXPECT_EQ("_H(ioc00003):PortItem: [netstat] udp 127.0.0.1:" + udp.port() +
                  " 0.0.0.0:* process: sarvik_tests",
              lines[2]);
    EXPECT_EQ(
        "_H(ioc00004):PortItem: [netstat] udp6 ::1:" + udp6.port() + " :::* process: sarvik_tests",
        lines[3]);
    // netstat ran once; the owners were listed once, for the Path term.
    EXPECT_EQ(1u, log.count("Need to populate process map"));
}

TEST(PortItemHandler, AnEndedPidLeavesPathAndProcessNull) {
    MarkerChild child("/bin/sleep", {"sleep", "1000"});
    const std::string pid = std::to_string(child.pid());
    child.reap();
    PortItemHandler handler;
    const PortItem::Ptr gone =
        PortItem::make("netstat", "tcp", "127.0.0.1", "1", "", "", "LISTEN", pid);
    *gone->Process = "sleep";  // as netstat named it
    handler.resolveProcessCallback(makeContext(), *gone);
    EXPECT_TRUE(gone->Path->isNull());
    EXPECT_EQ("sleep", gone->Process->value());

    const PortItem::Ptr mine = PortItem::make("netstat", "tcp", "127.0.0.1", "1", "", "", "LISTEN",
                                              std::to_string(::getpid()));
    *mine->Process = "netstat's name";
    handler.resolveProcessCallback(makeContext(), *mine);
    EXPECT_EQ(selfExe(), mine->Path->value());
    EXPECT_EQ("sarvik_tests", mine->Process->value());
}

TEST(PortItemHandler, TraceFeature) {
    const Socket tcp(AF_INET, SOCK_STREAM);
    const std::vector<IndicatorSpec> mine = {{"ioc00001", {{'2', '0', tcp.port()}}}};
    const struct {
        const char* feature;
        size_t hits;
        Lines lines;
    } cases[] = {
        {"", 1, {}},
        {"IA", 1, {}},
        {"DU", 1, {}},
        {"MU", 0, {"_E():Cannot evaluate because Zelvor Trace is not available"}},
    };
    for (const auto& c : cases) {
        PortItemHandler handler;
        std::vector<FeatureSpec> features;
        if (*c.feature != '\0') {
            features.push_back({'T', c.feature});
        }
        const Lines lines = ask(handler, mine, features);
        if (c.hits == 0) {
            EXPECT_EQ(c.lines, lines) << c.feature;
        } else {
            ASSERT_EQ(1u, lines.size()) << c.feature;
            EXPECT_EQ(0u, lines[0].find("_H(ioc00001):PortItem: [netstat] tcp ")) << c.feature;
        }
    }
}

// Missing, failing and hanging netstat: each indicator gets the warning,
// and a hanging one is ended at the evaluation's end time.
TEST(PortItemHandler, NetstatFailuresWarnEveryIndicator) {
    const std::vector<IndicatorSpec> two = {{"ioc00001", {{'2', '0', "22"}}},
                                            {"ioc00002", {{'2', '0', "80"}}}};
    const Lines warned = {"_W(ioc00001):netstat failed unexpectedly",
                          "_W(ioc00002):netstat failed unexpectedly"};
    for (const char* command : {"/nonexistent/netstat -panW", "exit 1", "sleep 100"}) {
        PortItemHandler handler(command);
        const QuestionSpec question{two, {}};
        // Two seconds to run: the hanging command is ended then.
        const DocumentTypeHandler::ResultLines::Ptr lines =
            handler.evaluate(false, 2, question.workFeatures(), question.workInput());
        EXPECT_EQ(warned, Lines(lines->begin(), lines->end())) << command;
    }

    const boost::shared_ptr<ManualClock> clock = boost::make_shared<ManualClock>(1000);
    const EvaluationContext::Ptr context = makeContext(clock);
    const struct {
        long endTime;
        unsigned int limit;
    } limits[] = {{0, 30}, {1100, 30}, {1030, 30}, {1005, 5}, {1001, 1}, {1000, 0}, {900, 0}};
    for (const auto& l : limits) {
        context->setEndTime(l.endTime);
        EXPECT_EQ(l.limit, PortItemHandler::netstatTimeLimit(*context)) << l.endTime;
    }
}

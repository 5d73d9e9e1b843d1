// The port handler: real netstat over the sockets of a helper process and a
// connection in TIME_WAIT, owners resolved once (and gone), no reference
// cycle, the trace feature, and a netstat that is missing, fails or hangs
// (through the command seam).
#include "items/port/PortItemHandler.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FakeDocumentType.hpp"
#include "LogCapture.hpp"
#include "ManualClock.hpp"
#include "MarkerChild.hpp"
#include "PortHelper.hpp"
#include "ProgramRunner.hpp"
#include "QuestionEncoder.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::testing::FeatureSpec;
using zelvor::testing::IndicatorSpec;
using zelvor::testing::LogCapture;
using zelvor::testing::makeContext;
using zelvor::testing::ManualClock;
using zelvor::testing::PortHelper;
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
    int fd() const { return _fd; }

private:
    int _fd;
    unsigned short _port = 0;
};

// A connection this process closed first: it waits in TIME_WAIT, owned by
// no process, so netstat prints "-" as its owner.
class TimeWaitConnection {
public:
    TimeWaitConnection() {
        const Socket listener(AF_INET, SOCK_STREAM);
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<unsigned short>(std::stoi(listener.port())));
        EXPECT_EQ(0, ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
        const int server = ::accept(listener.fd(), nullptr, nullptr);
        socklen_t size = sizeof(address);
        ::getsockname(client, reinterpret_cast<sockaddr*>(&address), &size);
        _port = std::to_string(ntohs(address.sin_port));
        _peerPort = listener.port();
        ::close(client);
        ::close(server);
        EXPECT_TRUE(zelvor::testing::waitFor([this] { return inTimeWait(); }));
    }
    const std::string& port() const { return _port; }
    const std::string& peerPort() const { return _peerPort; }

private:
    // The kernel's table: local "<hex address>:<hex port>", state 06.
    bool inTimeWait() const {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const std::string::size_type colon = local.find(':');
            if (colon != std::string::npos && state == "06" &&
                std::stoul(local.substr(colon + 1), nullptr, 16) == std::stoul(_port)) {
                return true;
            }
        }
        return false;
    }

    std::string _port;
    std::string _peerPort;
};

std::string selfExe() {
    return boost::filesystem::read_symlink("/proc/self/exe").string();
}

}  // namespace

// The helper's sockets, found past a TIME_WAIT line (owner "-") among the
// tcp lines: the lines after it (tcp6, udp, udp6) are still read.
TEST(PortItemHandler, RealNetstatFindsAHelpersSocketsPastATimeWaitLine) {
    const TimeWaitConnection timeWait;
    // Owns no socket: never looked at when the owners are looked up.
    zelvor::testing::MarkerChild bystander("/bin/sleep", {"sleep", "1000"});
    PortHelper helper;
    const std::string pid = std::to_string(helper.pid());
    const std::string image = helper.image().string();
    PortItemHandler handler;
    LogCapture log;
    const Lines lines = ask(
        handler, {
                     // Both ports: another test's socket may reuse the local one.
                     {"ioc00001", {{'2', '0', timeWait.port()}, {'4', '0', timeWait.peerPort()}}},
                     {"ioc00002",
                      {{'5', '0', pid},
                       {'7', '0', "port helper"},
                       {'0', '0', "tcp"},
                       {'2', '0', helper.tcp}}},
                     {"ioc00003", {{'5', '0', pid}, {'8', '0', image}, {'2', '0', helper.tcp6}}},
                     {"ioc00004",
                      {{'5', '0', pid},
                       {'7', '0', "port helper"},
                       {'0', '0', "udp"},
                       {'2', '0', helper.udp}}},
                     {"ioc00005", {{'5', '0', pid}, {'8', '0', image}, {'2', '0', helper.udp6}}},
                     {"ioc00006", {{'8', '0', image}, {'2', '0', helper.udp}}},
                 });
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ("_H(ioc00001):PortItem: [netstat] tcp 127.0.0.1:" + timeWait.port() +
                  " 127.0.0.1:" + timeWait.peerPort() + " TIME_WAIT",
              lines[0]);
    EXPECT_EQ("_H(ioc00002):PortItem: [netstat] tcp 127.0.0.1:" + helper.tcp +
                  " 0.0.0.0:* LISTEN process: port helper",
              lines[1]);
    EXPECT_EQ("_H(ioc00003):PortItem: [netstat] tcp6 ::1:" + helper.tcp6 +
                  " :::* LISTEN process: port helper",
              lines[2]);
    EXPECT_EQ("_H(ioc00004):PortItem: [netstat] udp 127.0.0.1:" + helper.udp +
                  " 0.0.0.0:* process: port helper",
              lines[3]);
    EXPECT_EQ(
        "_H(ioc00005):PortItem: [netstat] udp6 ::1:" + helper.udp6 + " :::* process: port helper",
        lines[4]);
    EXPECT_EQ("_H(ioc00006):PortItem: [netstat] udp 127.0.0.1:" + helper.udp +
                  " 0.0.0.0:* process: port helper",
              lines[5]);
    // netstat ran once; the owners were listed once, for the first Path term,
    // and only the processes netstat names.
    EXPECT_EQ(1u, log.count("Need to populate process map"));
    EXPECT_LE(1u, log.count("Found a process item for pid: " + pid));
    EXPECT_EQ(1u, log.count("Adding Process: ProcessItem: [live] port helper (" + pid + ")"));
    EXPECT_EQ(0u, log.count(" (" + std::to_string(bystander.pid()) + ")"));
}

// The helper ends after netstat listed its sockets: its pid then names no
// process, and a Path fetch leaves both Path and netstat's Process null. A
// running owner replaces netstat's name by its own.
TEST(PortItemHandler, AnEndedPidLeavesPathAndProcessNull) {
    PortHelper helper;
    const unsigned int pid = static_cast<unsigned int>(helper.pid());
    PortItemHandler handler;
    const EvaluationContext::Ptr context = makeContext();
    OpenIocIndicator::Ptr indicator = boost::make_shared<OpenIocIndicator>("ioc00001");
    PortItem::List::Ptr listed = boost::make_shared<PortItem::List>();
    ASSERT_TRUE(handler.fetchItemsFromNetstat(context, indicator, listed));
    PortItem::Ptr gone;
    for (const PortItem::Ptr& item : *listed) {
        if (!item->PID->isNull() && item->PID->value() == pid &&
            item->LocalPort->value() == helper.tcp) {
            gone = item;
        }
    }
    ASSERT_TRUE(gone);
    EXPECT_EQ("port helper", gone->Process->value());  // as netstat names it
    helper.end();
    gone->Path->maybeFetch();
    EXPECT_TRUE(gone->Path->isNull());
    EXPECT_TRUE(gone->Process->isNull());
    EXPECT_EQ("PortItem: [netstat] tcp 127.0.0.1:" + helper.tcp +
                  " 0.0.0.0:* LISTEN pid:" + std::to_string(pid),
              gone->toStr());

    const PortItem::Ptr mine = PortItem::make("netstat", "tcp", "127.0.0.1", "1", "", "", "LISTEN",
                                              std::to_string(::getpid()));
    *mine->Process = "netstat's name";
    handler.resolveProcessCallback(context, *mine);
    EXPECT_EQ(selfExe(), mine->Path->value());
    EXPECT_EQ("sarvik_tests", mine->Process->value());
}

// The handler holds its items, the items their resolver, and the resolver
// reaches the handler by plain pointer: once the handler goes, everything
// it built goes too.
TEST(PortItemHandler, NoCycleAmongTheHandlerItsItemsAndTheirResolver) {
    PortHelper helper;
    boost::shared_ptr<PortItemHandler> handler = boost::make_shared<PortItemHandler>();
    EvaluationContext::Ptr context = makeContext();
    OpenIocIndicator::Ptr indicator = boost::make_shared<OpenIocIndicator>("ioc00001");
    PortItem::List::Ptr listed = boost::make_shared<PortItem::List>();
    ASSERT_TRUE(handler->fetchItemsFromNetstat(context, indicator, listed));
    boost::weak_ptr<PortItem> weakItem;
    for (const PortItem::Ptr& item : *listed) {
        if (item->LocalPort->value() == helper.udp) {
            item->Path->maybeFetch();  // lists the owners
            EXPECT_EQ(helper.image().string(), item->Path->value());
            weakItem = item;
        }
    }
    ASSERT_FALSE(weakItem.expired());
    const boost::weak_ptr<PortItemHandler> weakHandler = handler;
    const boost::weak_ptr<EvaluationContext> weakContext = context;
    const boost::weak_ptr<PortItem::List> weakList = listed;
    listed.reset();
    context.reset();
    EXPECT_FALSE(weakItem.expired());  // the handler keeps its list
    handler.reset();
    EXPECT_TRUE(weakHandler.expired());
    EXPECT_TRUE(weakItem.expired());
    EXPECT_TRUE(weakList.expired());
    EXPECT_TRUE(weakContext.expired());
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
    const std::vector<std::string> commands[] = {
        {"/nonexistent/netstat", "-panW"}, {"/bin/sh", "-c", "exit 1"}, {"sleep", "100"}};
    for (const std::vector<std::string>& command : commands) {
        PortItemHandler handler(command);
        const QuestionSpec question{two, {}};
        // Two seconds to run: the hanging command is ended then.
        const DocumentTypeHandler::ResultLines::Ptr lines =
            handler.evaluate(false, 2, question.workFeatures(), question.workInput());
        EXPECT_EQ(warned, Lines(lines->begin(), lines->end())) << command[0];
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

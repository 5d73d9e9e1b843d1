// Quillon beside socat on the same loopback server and the same request
// bytes: a 256 MiB Content-Length reply (throughput) and small requests, one
// process each (time per request). Each client's reply is read from a pipe
// and counted; a short reply fails the benchmark. Goals: the large reply at
// no less than 0.8 of socat's throughput, a small request at most 1.5 times
// socat's time.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVOR_BENCH=ON
//         -DZELVOR_BUILD_TESTS=OFF
//   cmake --build build/bench --target quillon_bench
//   build/bench/bin/quillon_bench
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

const long long kLargeBody = 256LL << 20;
const std::string kSmallReply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
const std::string kRequest = "GET /a/b/c/index.html HTTP/1.1\r\nHost: bench\r\nAccept: */*\r\n\r\n";

// Answers each connection, one after the other, once its request's header
// block has arrived, then closes it.
class LoopbackServer {
public:
    explicit LoopbackServer(long long bodySize) : _bodySize(bodySize), _chunk(1 << 20, 'x') {
        _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::listen(_listener, 64) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        _port = ntohs(address.sin_port);
        _thread = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        _stop = true;
        ::shutdown(_listener, SHUT_RDWR);
        _thread.join();
        ::close(_listener);
    }
    int port() const { return _port; }
    long long replySize() const {
        return _bodySize < 0 ? static_cast<long long>(kSmallReply.size())
                             : static_cast<long long>(header().size()) + _bodySize;
    }

private:
    std::string header() const {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(_bodySize) + "\r\n\r\n";
    }
    static bool sendAll(int fd, const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    void serve() {
        while (!_stop) {
            const int fd = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(n));
            }
            if (_bodySize < 0) {
                sendAll(fd, kSmallReply.data(), kSmallReply.size());
            } else {
                const std::string head = header();
                bool ok = sendAll(fd, head.data(), head.size());
                for (long long left = _bodySize; ok && left > 0;) {
                    const size_t piece = static_cast<size_t>(
                        std::min<long long>(left, static_cast<long long>(_chunk.size())));
                    ok = sendAll(fd, _chunk.data(), piece);
                    left -= static_cast<long long>(piece);
                }
            }
            ::close(fd);
        }
    }

    long long _bodySize;
    std::string _chunk;
    int _listener = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// Runs a client with the request on its standard input and returns the number
// of reply bytes it wrote to standard output.
long long runClient(const std::vector<std::string>& argv, const std::string& requestFile) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, requestFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    std::vector<std::string> copy(argv);
    for (auto& a : copy)
        args.push_back(&a[0]);
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    static char buffer[1 << 16];
    long long total = 0;
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof(buffer))) > 0)
        total += n;
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return total;
}

// The request bytes in a file, removed when the benchmark ends.
class RequestFile {
public:
    RequestFile() {
        char name[] = "/tmp/quillon_bench_request_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0 || ::write(fd, kRequest.data(), kRequest.size()) !=
                          static_cast<ssize_t>(kRequest.size())) {
            throw std::runtime_error("cannot write the request file");
        }
        ::close(fd);
        _path = name;
    }
    ~RequestFile() { ::unlink(_path.c_str()); }
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

const std::string& requestFile() {
    static const RequestFile file;
    return file.path();
}

std::vector<std::string> client(bool quillon, int port) {
    if (quillon)
        return {QUILLON_PROGRAM, "127.0.0.1", std::to_string(port)};
    // -t: keep reading the reply after the request's end for as long as it takes.
    return {"/usr/bin/socat", "-t", "600", "-", "TCP:127.0.0.1:" + std::to_string(port)};
}

void LargeReply(benchmark::State& state) {
    const bool quillon = state.range(0) == 1;
    state.SetLabel(quillon ? "Quillon" : "socat");
    LoopbackServer server(kLargeBody);
    for (auto _ : state) {
        const long long got = runClient(client(quillon, server.port()), requestFile());
        if (got != server.replySize()) {
            state.SkipWithError(("short reply: " + std::to_string(got)).c_str());
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * server.replySize());
}
BENCHMARK(LargeReply)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void SmallRequests(benchmark::State& state) {
    const bool quillon = state.range(0) == 1;
    state.SetLabel(quillon ? "Quillon" : "socat");
    LoopbackServer server(-1);
    for (auto _ : state) {
        const long long got = runClient(client(quillon, server.port()), requestFile());
        if (got != server.replySize()) {
            state.SkipWithError(("short reply: " + std::to_string(got)).c_str());
            return;
        }
    }
}
BENCHMARK(SmallRequests)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1000)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

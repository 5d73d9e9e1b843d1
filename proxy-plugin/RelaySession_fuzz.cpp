// Fuzzes the request reader and rewriter: any bytes as the request on the
// input, relayed to a sink that answers a small chunked reply. The first
// byte picks the settings. The session may end only through its own answers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "AccessLog.hpp"
#include "Destination.hpp"
#include "QuillonSettings.hpp"
#include "QuillonStreams.hpp"
#include "RelaySession.hpp"

using namespace zelvor::quillon;

namespace {

// Accepts every byte at once and answers with a single complete reply. The next receive() returns
// 0, which relayReply() takes as the server closing, so a session cannot hang here.
class Sink : public Destination {
public:
    void connect() override {}
    int send(const char*, int size) override { return size; }
    int receive(char* buffer, int size) override {
        static const std::string kReply =
            "HTTP/1.1 200 OK\r\nSet-Cookie: a=b\r\nTransfer-Encoding: chunked\r\n\r\n"
            "3\r\nabc\r\n0\r\n\r\n";
        if (_given || size < static_cast<int>(kReply.size())) {
            return 0;
        }
        _given = true;
        kReply.copy(buffer, kReply.size());
        return static_cast<int>(kReply.size());
    }
    void shutdownSend() override {}

private:
    bool _given = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    Settings settings;
    // One bit per option, the last one switching four debug settings together: 10 is 2 + 8, host
    // substitution with debugging. The remaining bytes are the request.
    const uint8_t flags = data[0];
    settings.looseInterpretation = (flags & 1) != 0;
    settings.hostSubstitution = (flags & 2) != 0;
    settings.stripAcceptEncodingHeader = (flags & 4) != 0;
    settings.debugIntoProxy = settings.debugRequestToTarget = settings.debugResponseToClient =
        settings.debugState = (flags & 8) != 0;
    // Created on the first call and kept for later ones, so the log is opened once and not for
    // each input.
    static Diagnostics* diagnostics = [] {
        auto* d = new Diagnostics;
        d->openDebugLog("/dev/null", 0);
        return d;
    }();
    std::FILE* input = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
    // A single byte leaves an empty request, and some C libraries refuse a memory stream of length
    // zero.
    if (size == 1) {
        input = std::fopen("/dev/null", "rb");
    }
    ReplyStream reply;
    reply.openFile("/dev/null");
    AccessLog accessLog(false);
    {
        // The session holds references to these objects and the raw input pointer, so its scope
        // closes before fclose().
        RelaySession session(RelayContext{settings, reply, *diagnostics, accessLog}, input,
                             "destination.example", 65616, std::unique_ptr<Destination>(new Sink));
        session.run();
    }
    std::fclose(input);
    return 0;
}

/*
 * Takes one relay from the command line to the exit status. runQuillon reads the settings, picks
 * the reply stream, takes a slot and opens the debug log when a debug flag is set; handleRequest
 * then brackets one RelaySession with the access log's start, end and reply record. Diagnostics is
 * shared by all these steps and writes to standard error until the debug log is open, so start-up
 * errors appear there. The slot is a local of the try block, so it is given back on a normal
 * return and on an exception alike.
 */
#include "Quillon.hpp"

#include <cstdio>
#include <exception>
#include <string>

#include "AccessLog.hpp"
#include "QuillonPlatform.hpp"
#include "QuillonSettings.hpp"
#include "QuillonStreams.hpp"
#include "RelaySession.hpp"

namespace zelvor {
namespace quillon {

namespace {

const char kSlotPrefix[] = ".Quillon_";
const char kDebugLogPrefix[] = "Quillon_";
const char kReplyFile[] = "stdout";

// This process's slot file: held from the start to the end of the request
// so that concurrent runs in one directory write separate debug logs.
class Slot {
public:
    Slot() = default;
    ~Slot() { release(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // The first free slot number below `count`, or -1.
    int take(int count) {
        for (int n = 0; n < count; ++n) {
            const std::string path = kSlotPrefix + std::to_string(n);
            bool heldElsewhere = false;
            _file = platform::openExclusive(path, heldElsewhere);
            if (_file != nullptr) {
                _path = path;
                return n;
            }
            // Only a slot held elsewhere makes the next number worth trying: with slot 0 held and
            // slot 1 free, the second pass returns 1.
            if (!heldElsewhere) {
                break;  // the directory takes no slot files at all
            }
        }
        return -1;
    }

    void release() {
        // A slot never taken has no file, and clearing the pointer makes a second call do nothing.
        if (_file != nullptr) {
            platform::removeExclusive(_file, _path);
            _file = nullptr;
        }
    }

private:
    std::FILE* _file = nullptr;
    std::string _path;
};

void handleRequest(const Settings& settings, ReplyStream& reply, Diagnostics& diagnostics) {
    AccessLog accessLog(settings.writeAccessLog);
    accessLog.start();
    if (settings.debugState) {
        diagnostics.line("=========" + accessLog.requestId() + " " + nowMicroseconds() +
                         " Received Request" + "=========");
    }
    {
        // The inner scope destroys the session before the access log takes its end time.
        RelaySession session(RelayContext{settings, reply, diagnostics, accessLog}, stdin,
                             settings.host, settings.port);
        session.run();
    }
    accessLog.end();
    accessLog.writeReplyRecord();
}

}  // namespace

int runQuillon(int argc, const char* const* argv) {
    // Has to precede the first write, so that a closed pipe shows up as a write error that
    // ReplyStream can throw.
    platform::ignoreBrokenPipe();
    // Declared outside the try block so that the handler below can still write to it.
    Diagnostics diagnostics;
    try {
        Settings settings;
        if (!readCommandLine(argc, argv, settings, diagnostics)) {
            return 1;
        }
        platform::setBinaryMode(stdin);
        ReplyStream reply;
        if (!settings.responseToFile) {
            reply.useStandardOutput();
        } else if (!reply.openFile(kReplyFile)) {
            diagnostics.line(std::string("unable to open the reply file ") + kReplyFile);
            return 1;
        }
        Slot slot;
        if (settings.anyDebug()) {
            const int number = slot.take(settings.maxConcurrentRequests);
            // Without a free slot the number is -1, so the log is "Quillon_-1" and the request is
            // relayed all the same.
            diagnostics.openDebugLog(kDebugLogPrefix + std::to_string(number),
                                     settings.rollOverSize);
        }
        handleRequest(settings, reply, diagnostics);
        return 0;
    } catch (const std::exception& e) {
        diagnostics.line(std::string("Unexpected error: ") + e.what());
        return 1;
    }
}

}  // namespace quillon
}  // namespace zelvor

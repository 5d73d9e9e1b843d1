/*
 * Runs the built Quillon as a child process in a temporary directory against a scripted loopback
 * server, and compares its output, exit status, forwarded request and the files it leaves.
 * quillon() starts the program, relay() wraps it for the host-and-port command line, and
 * properties() writes a settings file for tests that need other options. SplitReply sends the
 * reply to a file, so that the server's script can wait on the file's size and decide how the
 * reply is split into blocks. The slot tests hold lock files in a second process to stand for
 * concurrent runs.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>
#include <cstdio>
#include <sstream>

#include "HeldInChild.hpp"
#include "ProgramRunner.hpp"
#include "ScriptedServer.hpp"
#include "TempDir.hpp"

using ::testing::HasSubstr;
using ::testing::StartsWith;
using zelvor::testing::builtProgram;
using zelvor::testing::HeldInChild;
using zelvor::testing::ProgramOptions;
using zelvor::testing::ProgramResult;
using zelvor::testing::readFile;
using zelvor::testing::refusedPort;
using zelvor::testing::runProgram;
using zelvor::testing::ScriptedServer;
using zelvor::testing::TempDir;
using zelvor::testing::writeFile;
namespace fs = boost::filesystem;

namespace {

// The length matches the five bytes of "hello", so a relay of this reply can end by count as well
// as by the server's close.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

struct QuillonRun {
    ProgramResult result;
    std::string received;  // what the destination received
};

// Runs Quillon in `dir` with `request` on its standard input.
ProgramResult quillon(const TempDir& dir, const std::vector<std::string>& args,
                      const std::string& request,
                      const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv{builtProgram("Quillon")};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramOptions options;
    options.workingDirectory = dir.str();
    options.input = request;
    options.env = env;
    // A variable inherited from the test's environment would add a header to every forwarded
    // request. An empty value given by the test counts as given and is passed on, which is a case
    // of its own below.
    if (env.count("ZELVOR_SERVER") == 0) {
        options.unsetEnv.push_back("ZELVOR_SERVER");
    }
    options.deadline = std::chrono::seconds(30);
    return runProgram(argv, options);
}

std::vector<std::string> to(const ScriptedServer& server) {
    return {"127.0.0.1", std::to_string(server.port())};
}

// Relays `request` to a server answering `reply`; form-1 command line.
QuillonRun relay(const std::string& request, const std::string& reply = kOk,
                 const std::map<std::string, std::string>& env = {}) {
    TempDir dir;
    ScriptedServer server({ScriptedServer::send(reply), ScriptedServer::shutdownSend()});
    // The program runs to its end first, so the request is complete when the server is asked for
    // it.
    QuillonRun run{quillon(dir, to(server), request, env), ""};
    run.received = server.received();
    return run;
}

// A properties file for `server` with further lines.
std::vector<std::string> properties(const TempDir& dir, int port, const std::string& lines) {
    // Host and port always come first; the caller's lines are appended as they are and need their
    // own line ends.
    writeFile(dir / "quillon.properties",
              "host=127.0.0.1\nport=" + std::to_string(port) + "\n" + lines);
    return {"-f", (dir / "quillon.properties").string()};
}

// Builds the exact 400 reply. The length counts the message alone, so "Invalidly formated header
// line" gives 30, and a space follows the number.
std::string badRequest(const std::string& message) {
    return "HTTP/1.1 400 Bad Request\r\nContent-Length: " + std::to_string(message.size()) +
           " \r\n\r\n" + message + "\r\n\r\n";
}

// The Host line as Quillon rewrites it: the name in capitals, however the client spelled it, and
// the destination's address with its port.
std::string hostLine(int port) {
    return "HOST: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

// A file that does not exist yet gives -1 instead of an exception, so a wait that polls for a size
// can begin before Quillon has created the file.
off_t sizeOf(const fs::path& path) {
    boost::system::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? -1 : static_cast<off_t>(size);
}

// Sorted because a directory is listed in no fixed order. Names with a leading dot are included,
// so a slot file left behind shows up in the comparisons.
std::vector<std::string> entries(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------- command line

TEST(QuillonCommandLine, UnusableArgumentsEndWithTheirMessageAndStatus1) {
    const std::string usage =
        "The required number of arguments were not supplied.  Expecting at least  2 argument.  "
        "Valid Arguments are: <destinationHost> <destiationPort> or -f <propertiesFilePath> \n";
    const std::string badPort = "invalid value supplied for the port. Positive integer expected\n";
    // The four bad ports end at one range check: 0 and -80 are below 1, "http" parses as 0, and
    // the twenty-digit number is clamped to the largest long, which lies above INT_MAX where long
    // has 64 bits. The missing properties file has no line end after its last words, since Poco's
    // text is written without one.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, usage},
        {{"127.0.0.1"}, usage},
        {{"127.0.0.1", "0"}, badPort},
        {{"127.0.0.1", "-80"}, badPort},
        {{"127.0.0.1", "http"}, badPort},
        {{"127.0.0.1", "99999999999999999999"}, badPort},
        {{"-f", "/nonexistent/quillon.properties"},
         "supplied configuration file not found\nFile not found"},
        {{"", "80"}, "invalid value supplied for the host. Non-empty host name expected\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const ProgramResult r = quillon(dir, c.args, "GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(r.exitStatus, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        // The settings are checked before a reply file, slot or log is opened, so a refused
        // command line leaves the directory empty.
        EXPECT_TRUE(entries(dir).empty());
    }
}

// Only a regular file is read as the properties file: a directory, a FIFO
// nobody writes or an endless device ends the run at once.
TEST(QuillonProperties, OnlyARegularFileIsRead) {
    TempDir dir;
    const fs::path fifo = dir / "fifo.properties";
    // Opening a FIFO for reading blocks until a writer comes, so a relay that tried to read this
    // one would hang until the deadline.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    for (const std::string& path : {dir.str(), fifo.string(), std::string("/dev/zero")}) {
        const ProgramResult r = quillon(dir, {"-f", path}, "GET / HTTP/1.1\r\n\r\n");
        // Tells a prompt refusal from a run that was ended by the deadline.
        EXPECT_FALSE(r.timedOut) << path;
        EXPECT_EQ(r.exitStatus, 1) << path;
        EXPECT_EQ(r.err, "unable to open supplied configuration file\nCannot open file") << path;
        EXPECT_EQ(r.out, "") << path;
    }
}

// Spells one port in four ways; 8080, for example, would be 8080, 0x1f90, 0X1F90 and 017620. The
// third argument shows that surplus arguments are ignored.
TEST(QuillonCommandLine, PortInDecimalHexadecimalOrOctal) {
    for (const auto& format : {"%d", "0x%x", "0X%X", "0%o"}) {
        TempDir dir;
        ScriptedServer server({ScriptedServer::send(kOk), ScriptedServer::shutdownSend()});
        char port[32];
        std::snprintf(port, sizeof(port), format, server.port());
        const ProgramResult r =
            quillon(dir, {"127.0.0.1", port, "ignored"}, "GET /a/b/c/d HTTP/1.1\r\n\r\n");
        EXPECT_EQ(r.exitStatus, 0) << port;
        EXPECT_EQ(r.out, kOk) << port;
        // The client sent no Host line, and none is added: substitution only replaces a line that
        // is there.
        EXPECT_EQ(server.received(), "GET /d HTTP/1.1\r\n\r\n") << port;
    }
}

// ---------------------------------------------------------------- properties file

TEST(QuillonProperties, UnusableFilesEndWithTheirMessageAndStatus1) {
    const std::string unexpected =
        "unexpected exception trying to open and read  supplied configuration file\n";
    // A missing and an empty host share a message, and so do a missing and a zero port. Values of
    // the wrong kind reach the general handler, which adds Poco's "Syntax error" without a line
    // end.
    struct Case {
        std::string content;
        std::string err;
    } cases[] = {
        {"port=80\n",
         "supplied configuration file must contain non-empty host property, e.g. "
         "host=localhost\n"},
        {"host=\nport=80\n",
         "supplied configuration file must contain non-empty host property, "
         "e.g. host=localhost\n"},
        {"host=127.0.0.1\n",
         "supplied configuration file must contain valid port property, e.g. port=8080\n"},
        {"host=127.0.0.1\nport=0\n",
         "supplied configuration file must contain valid port property, e.g. port=8080\n"},
        {"host=127.0.0.1\nport=eighty\n", unexpected + "Syntax error"},
        {"host=127.0.0.1\nport=80\ndebugState=maybe\n", unexpected + "Syntax error"},
        {"host=127.0.0.1\nport=80\nrollOverSize=big\n", unexpected + "Syntax error"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir / "q.properties", c.content);
        const ProgramResult r =
            quillon(dir, {"-f", (dir / "q.properties").string()}, "GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(r.exitStatus, 1) << c.content;
        EXPECT_EQ(r.err, c.err) << c.content;
        EXPECT_EQ(r.out, "");
        // Only the properties file itself remains: nothing is created before the settings have
        // been accepted.
        EXPECT_EQ(entries(dir), std::vector<std::string>{"q.properties"});
    }
}

TEST(QuillonProperties, HostAndPortAloneTakeTheDefaults) {
    TempDir dir;
    ScriptedServer server({ScriptedServer::send(kOk), ScriptedServer::shutdownSend()});
    // The request opens with an empty line, which the default loose interpretation skips; a strict
    // run would answer it with a 400.
    const ProgramResult r = quillon(dir, properties(dir, server.port(), ""),
                                    "\r\nGET /a/b/c/d HTTP/1.1\r\nHost: example.org\r\n"
                                    "Accept-Encoding: gzip\r\n\r\n");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, kOk);
    EXPECT_EQ(r.err, "");
    // Loose interpretation and host substitution on, Accept-Encoding kept.
    EXPECT_EQ(server.received(),
              "GET /d HTTP/1.1\r\n" + hostLine(server.port()) + "Accept-Encoding: gzip\r\n\r\n");
    // No debug log, slot file, access log or reply file.
    EXPECT_EQ(entries(dir), std::vector<std::string>{"quillon.properties"});
}

TEST(QuillonProperties, ResponseToFileWritesTheReplyIntoTheFileStdout) {
    TempDir dir;
    // The old file is longer than the 43-byte reply, so an x left at the end would show that it
    // had been overwritten in place and not emptied.
    writeFile(dir / "stdout", std::string(100, 'x'));
    ScriptedServer server({ScriptedServer::send(kOk), ScriptedServer::shutdownSend()});
    const ProgramResult r = quillon(dir, properties(dir, server.port(), "responseToFile=true\n"),
                                    "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.exitStatus, 0);
    // With the reply in the file, nothing may reach standard output.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(dir / "stdout"), kOk);
}

// ---------------------------------------------------------------- request rewriting

TEST(QuillonRequest, UriRewrites) {
    struct Case {
        std::string line;
        std::string forwarded;
    } cases[] = {
        {"GET /a/b/c/d/e HTTP/1.1", "GET /d/e HTTP/1.1"},
        {"GET http://host:8080/x/y HTTP/1.1", "GET /y HTTP/1.1"},
        {"GET /a/b HTTP/1.1", "GET / HTTP/1.1"},
        {"GET /single HTTP/1.1", "GET / HTTP/1.1"},
        {"GET /a/b/c/ HTTP/1.1", "GET / HTTP/1.1"},
        {"POST /a/b/c/d?next=/e/f HTTP/1.0", "POST /d?next=/e/f HTTP/1.0"},
        {"GET /a/b/c HTTP/1.1/x", "GET / HTTP/1.1/x"},
        {"GET  HTTP/1.1", "GET / HTTP/1.1"},
        {"GET /a/b/c/d HTTP/1.1 extra", "GET /d HTTP/1.1 extra"},
        {"  GET /a/b/c/d HTTP/1.1", "GET /d HTTP/1.1"},
    };
    for (const auto& c : cases) {
        const QuillonRun run = relay(c.line + "\r\n\r\n");
        EXPECT_EQ(run.result.out, kOk) << c.line;
        EXPECT_EQ(run.received, c.forwarded + "\r\n\r\n") << c.line;
    }
    // The line end is kept as received.
    EXPECT_EQ(relay("GET /a/b/c/d HTTP/1.1\n\n").received, "GET /d HTTP/1.1\n\r\n");
}

TEST(QuillonRequest, HostHeaderSubstitutionOnAndOff) {
    // The first two lines name Host in different spellings, one without a space after the colon,
    // and both are to be replaced. Hostname and X-Host only contain the word and have to pass, so
    // the name is compared as a whole.
    const std::string headers =
        "host: a.example\r\nHoSt:b.example\r\nHostname: c\r\nX-Host: d\r\n\r\n";
    {
        TempDir dir;
        ScriptedServer server({ScriptedServer::send(kOk), ScriptedServer::shutdownSend()});
        quillon(dir, to(server), "GET / HTTP/1.1\r\n" + headers);
        EXPECT_EQ(server.received(), "GET / HTTP/1.1\r\n" + hostLine(server.port()) +
                                         hostLine(server.port()) +
                                         "Hostname: c\r\nX-Host: d\r\n\r\n");
    }
    {
        TempDir dir;
        ScriptedServer server({ScriptedServer::send(kOk), ScriptedServer::shutdownSend()});
        // With substitution off the same block must arrive byte for byte, the odd spellings
        // included.
        quillon(dir, properties(dir, server.port(), "hostSubstitution=false\n"),
                "GET / HTTP/1.1\r\n" + headers);
        EXPECT_EQ(server.received(), "GET / HTTP/1.1\r\n" + headers);
    }
}

TEST(QuillonRequest, ServerHeaderInjectedAndIncomingOnesDropped) {
    // Both forged names contain ZELVOR_SERVER, one in mixed case and one inside a longer name.
    // Both must go, so the match ignores case and looks for a part of the name, unlike the match
    // for Host.
    const std::string request =
        "GET / HTTP/1.1\r\nZelvor_Server: forged\r\nX-ZELVOR_SERVER-Id: 7\r\nA: 1\r\n\r\n";
    // The server's own line goes directly after the request line, ahead of the client's headers.
    EXPECT_EQ(relay(request, kOk, {{"ZELVOR_SERVER", "srv-1"}}).received,
              "GET / HTTP/1.1\r\nZELVOR_SERVER: srv-1\r\nA: 1\r\n\r\n");
    // A variable set to nothing still produces its header, with an empty value.
    EXPECT_EQ(relay(request, kOk, {{"ZELVOR_SERVER", ""}}).received,
              "GET / HTTP/1.1\r\nZELVOR_SERVER: \r\nA: 1\r\n\r\n");
    // Without the variable no header is added, yet the client's lines are dropped all the same.
    EXPECT_EQ(relay(request).received, "GET / HTTP/1.1\r\nA: 1\r\n\r\n");
}

// The name is matched by part and without regard to case, so X-Accept-Encoding-Hint goes too,
// while Accept, which is shorter than the word looked for, stays.
TEST(QuillonRequest, AcceptEncodingStrippedWhenAsked) {
    TempDir dir;
    ScriptedServer server({ScriptedServer::send(kOk), ScriptedServer::shutdownSend()});
    quillon(dir, properties(dir, server.port(), "stripAcceptEncodingHeader=true\n"),
            "GET / HTTP/1.1\r\naccept-encoding: gzip\r\nX-Accept-Encoding-Hint: br\r\n"
            "Accept: */*\r\n\r\n");
    EXPECT_EQ(server.received(), "GET / HTTP/1.1\r\nAccept: */*\r\n\r\n");
}

TEST(QuillonRequest, BodiesAndInputEndingEarly) {
    struct Case {
        std::string request;
        std::string forwarded;
    } cases[] = {
        // Input ending before the blank line: forwarded without it.
        {"GET / HTTP/1.1\r\nAccept: x\r\n", "GET / HTTP/1.1\r\nAccept: x\r\n"},
        {"GET / HTTP/1.1\r\nAccept: x", "GET / HTTP/1.1\r\nAccept: x"},
        {"GET / HTTP/1.1", "GET / HTTP/1.1"},
        // Bodies pass unchanged, NUL bytes and bare line ends included.
        {"POST / HTTP/1.1\r\nContent-Length: 6\r\n\r\nab\0\ncd",
         "POST / HTTP/1.1\r\nContent-Length: 6\r\n\r\nab\0\ncd"},
        // A lone line end or a line of blanks ends the header block for the
        // destination too.
        {"POST / HTTP/1.1\r\nA: 1\n\nbody", "POST / HTTP/1.1\r\nA: 1\n\r\nbody"},
        {"POST / HTTP/1.1\r\nA: 1\r\n \t\r\nbody", "POST / HTTP/1.1\r\nA: 1\r\n\r\nbody"},
        // Blank lines before the request line are skipped.
        {"\r\n\r\n \r\nGET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\n\r\n"},
    };
    for (auto& c : cases) {
        // The literals hold NUL bytes.
        const QuillonRun run = relay(c.request);
        EXPECT_EQ(run.result.exitStatus, 0);
        EXPECT_EQ(run.result.out, kOk) << c.request;
        EXPECT_EQ(run.received, c.forwarded) << c.request;
    }
    // Three full reads of 8190 bytes and a rest of 17 make 24587 bytes, so both the full and the
    // short block are covered. The request states no length: the body lasts until standard input
    // ends.
    const std::string body(3 * 8190 + 17, 'b');
    EXPECT_EQ(relay("PUT / HTTP/1.1\r\n\r\n" + body).received, "PUT / HTTP/1.1\r\n\r\n" + body);
}

TEST(QuillonRequest, LongPiecesNeverOverrunTheOutgoingBuffer) {
    // Header lines up to the longest line read, after enough bytes to leave
    // the buffer nearly full, and a server header longer than the buffer.
    for (size_t length : {8000u, 8186u, 8187u, 8188u}) {
        // Combined with the lengths above, this places the long line at different fill levels of
        // the outgoing buffer, from nearly empty to nearly full.
        for (size_t before : {0u, 100u, 8000u}) {
            const std::string filler = "F: " + std::string(before, 'f') + "\r\n";
            // "L: " and the line end take five bytes, so the whole line is exactly `length` bytes
            // long.
            const std::string longLine = "L: " + std::string(length - 5, 'l') + "\r\n";
            const std::string server(20000, 's');
            const std::string request = "GET / HTTP/1.1\r\n" + filler + longLine + "\r\nbody";
            const QuillonRun run = relay(request, kOk, {{"ZELVOR_SERVER", server}});
            EXPECT_EQ(run.result.out, kOk);
            // The server header precedes the client's lines, and no byte may be lost where pieces
            // cross the end of the buffer.
            EXPECT_EQ(run.received, "GET / HTTP/1.1\r\nZELVOR_SERVER: " + server + "\r\n" + filler +
                                        longLine + "\r\nbody")
                << length << " " << before;
        }
    }
}

// A header line longer than a line read (8189 bytes with its line end) is
// refused: read in two, its rest would end the header block early, and the
// lines after it would reach the destination past the filters.
TEST(QuillonRequest, AHeaderLineLongerThanALineReadGets400) {
    const std::string smuggled = "ZELVOR_SERVER: forged\r\nHost: internal.example\r\n\r\n";
    for (size_t length : {8189u, 8190u, 8191u, 20000u}) {
        const std::string longLine = "L: " + std::string(length - 5, 'l') + "\r\n";
        const std::string request = "GET / HTTP/1.1\r\n" + longLine + smuggled;
        // 8189 bytes is the last length accepted, so this case must be relayed whole; the next
        // one, a single byte longer, must be refused.
        if (length == 8189u) {
            const QuillonRun run = relay("GET / HTTP/1.1\r\n" + longLine + "\r\n", kOk);
            EXPECT_EQ(run.result.out, kOk);
            EXPECT_EQ(run.received, "GET / HTTP/1.1\r\n" + longLine + "\r\n") << length;
            continue;
        }
        // ZELVOR_SERVER is set here so that a forged line reaching the server could be told from
        // the relay's own.
        const QuillonRun run = relay(request, kOk, {{"ZELVOR_SERVER", "ours"}});
        EXPECT_EQ(run.result.out, badRequest("Header line longer than 8189 bytes")) << length;
        // The refusal comes before anything is forwarded, so the destination does not even see the
        // request line.
        EXPECT_EQ(run.received, "") << length;
    }
}

TEST(QuillonRequest, ShutdownSendAfterTransferEndsTheRequestForTheDestination) {
    TempDir dir;
    // The server replies only after the request's end has reached it. Without the shutdown of the
    // sending side, relay and server would wait for each other until the deadline.
    ScriptedServer server({ScriptedServer::waitForRequestEnd(), ScriptedServer::send(kOk)});
    const ProgramResult r =
        quillon(dir, properties(dir, server.port(), "shutdownSendAfterTransfer=true\n"),
                "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.out, kOk);
    EXPECT_TRUE(server.scriptCompleted());
}

// ---------------------------------------------------------------- bad requests

TEST(QuillonBadRequest, AnsweredWith400ByteForByte) {
    // The first message quotes the line with its line end, so "GET\r\n" appears in full. "GET /x"
    // has one space and gets the second message. Empty input and input of blank lines leave no
    // first line, so the quotation is empty. A folded continuation line counts as a malformed
    // header.
    struct Case {
        std::string request;
        std::string message;
    } cases[] = {
        {"GET\r\n\r\n", "First line of request must contain a space. First line is: GET\r\n"},
        {"GET /x\r\n\r\n", "first line of request must contain two spaces"},
        {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", "Invalidly formated header line"},
        {"GET / HTTP/1.1\r\nBad Name: 1\r\n\r\n", "Invalidly formated header line"},
        {"GET / HTTP/1.1\r\n  folded continuation\r\n\r\n", "Invalidly formated header line"},
        {"", "First line of request must contain a space. First line is: "},
        {"\r\n \r\n", "First line of request must contain a space. First line is: "},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ScriptedServer server({ScriptedServer::send(kOk)});
        const ProgramResult r = quillon(dir, to(server), c.request);
        // A refused request still counts as handled: the answer is in the reply, not in the exit
        // status.
        EXPECT_EQ(r.exitStatus, 0) << c.request;
        EXPECT_EQ(r.out, badRequest(c.message)) << c.request;
        // No part of a bad request may have been sent on by the time the error is found.
        EXPECT_EQ(server.received(), "") << c.request;
    }
}

TEST(QuillonBadRequest, BlankFirstLineWithoutLooseInterpretation) {
    TempDir dir;
    ScriptedServer server({ScriptedServer::send(kOk)});
    // The blank line is now itself the first line, so the message quotes its line end; with loose
    // interpretation it would have been skipped and the GET relayed.
    const ProgramResult r =
        quillon(dir, properties(dir, server.port(), "looseInterpretation=false\n"),
                "\r\nGET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.out, badRequest("First line of request must contain a space. First line is: \r\n"));
}

// ---------------------------------------------------------------- replies

// A Quillon run whose reply goes to the file "stdout", so the server can wait
// for each block to arrive before it sends the next one.
struct SplitReply {
    TempDir dir;
    std::string file() const { return (dir / "stdout").string(); }
    // Builds a script step that waits until the reply file has exactly `size` bytes, so the caller
    // must pass the total relayed so far. The lambda holds copies, because it runs later, inside
    // the server's script.
    ScriptedServer::Step waitForOutput(size_t size) const {
        const fs::path path = dir / "stdout";
        return ScriptedServer::waitUntil(
            [path, size] { return sizeOf(path) == static_cast<off_t>(size); });
    }
    // Relays one request with the reply going to the file and returns the file's content. It also
    // checks that the server got through its whole script, so a step that was never reached fails
    // the test.
    std::string run(ScriptedServer& server, const std::string& extra = "") {
        const ProgramResult r =
            quillon(dir, properties(dir, server.port(), "responseToFile=true\n" + extra),
                    "GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_FALSE(r.timedOut);
        server.received();
        EXPECT_TRUE(server.scriptCompleted());
        return readFile(dir / "stdout");
    }
};

TEST(QuillonReply, ContentLengthEndsAndTruncatesTheReply) {
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    {
        // The last block carries 8 body bytes: 5 are written, and the relay
        // ends without waiting for the server to close.
        SplitReply reply;
        // The header is 38 bytes, so the script waits for 40. Two of the five body bytes have then
        // passed, and only "cde" of the next block is still due.
        ScriptedServer server({ScriptedServer::send(header + "ab"),
                               reply.waitForOutput(header.size() + 2),
                               ScriptedServer::send("cdefghij")});
        EXPECT_EQ(reply.run(server), header + "abcde");
    }
    {
        // So does a first block that carries more than the length.
        SplitReply reply;
        ScriptedServer server({ScriptedServer::send(header + "abcdefgh")});
        EXPECT_EQ(reply.run(server), header + "abcde");
    }
    {
        SplitReply reply;
        // The lower-case name and the two blanks before the value must be understood when the
        // length is read, yet passed on as they came. A length of 0 ends the relay with the header
        // block.
        ScriptedServer server(
            {ScriptedServer::send("HTTP/1.1 200 OK\r\ncontent-length:  0\r\n\r\n")});
        EXPECT_EQ(reply.run(server), "HTTP/1.1 200 OK\r\ncontent-length:  0\r\n\r\n");
    }
}

// The stated length of 10 must be disregarded for these statuses: no body follows, and a relay
// that counted on it would wait for bytes that never come.
TEST(QuillonReply, NoBodyStatusesEndAfterTheFirstBlock) {
    for (const std::string status : {"204 No Content", "205 Reset Content", "304 Not Modified"}) {
        SplitReply reply;
        const std::string block = "HTTP/1.1 " + status + "\r\nContent-Length: 10\r\n\r\n";
        ScriptedServer server({ScriptedServer::send(block)});
        EXPECT_EQ(reply.run(server), block);
    }
}

TEST(QuillonReply, ChunkedEndings) {
    const std::string header = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunk = "5\r\nhello\r\n";
    {
        // The terminator alone as the last block of 5 bytes ends the relay.
        SplitReply reply;
        // Header and chunk are 47 and 10 bytes. Waiting for 57 in the file makes sure that the
        // terminator arrives as a block of its own and not joined to the chunk.
        ScriptedServer server({ScriptedServer::send(header + chunk),
                               reply.waitForOutput(header.size() + chunk.size()),
                               ScriptedServer::send("0\r\n\r\n")});
        EXPECT_EQ(reply.run(server), header + chunk + "0\r\n\r\n");
    }
    {
        // A whole reply in the first block ends it too.
        SplitReply reply;
        // Here the terminator is only the tail of a larger block, so the end of the block has to
        // be examined, not just its size.
        ScriptedServer server({ScriptedServer::send(header + chunk + "0\r\n\r\n")});
        EXPECT_EQ(reply.run(server), header + chunk + "0\r\n\r\n");
    }
    {
        // A terminator split across two blocks is read until the server closes.
        SplitReply reply;
        // The waits at 60 and 62 bytes keep the two halves apart, so neither block ends in the
        // five-byte terminator. "more" must therefore still be relayed, and only the server's
        // shutdown ends the reply.
        ScriptedServer server({ScriptedServer::send(header + chunk + "0\r\n"),
                               reply.waitForOutput(header.size() + chunk.size() + 3),
                               ScriptedServer::send("\r\n"),
                               reply.waitForOutput(header.size() + chunk.size() + 5),
                               ScriptedServer::send("more"), ScriptedServer::shutdownSend()});
        EXPECT_EQ(reply.run(server), header + chunk + "0\r\n\r\nmore");
    }
}

TEST(QuillonReply, WithoutLengthOrChunksRelayedUntilTheServerCloses) {
    const std::string header = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    SplitReply reply;
    // Large enough to need several receive blocks, so the loop is tested beyond its first pass.
    const std::string large(100000, 'z');
    ScriptedServer server({ScriptedServer::send(header + "abc"),
                           reply.waitForOutput(header.size() + 3), ScriptedServer::send(large),
                           ScriptedServer::shutdownSend()});
    EXPECT_EQ(reply.run(server), header + "abc" + large);
}

TEST(QuillonReply, ConnectionResetEndsTheReplyLikeItsEnd) {
    const std::string header = "HTTP/1.1 200 OK\r\n\r\n";
    SplitReply reply;
    // The wait ensures that "abc" has been relayed before the reset, since a reset can discard
    // data the receiver has not read yet.
    ScriptedServer server({ScriptedServer::send(header + "abc"),
                           reply.waitForOutput(header.size() + 3), ScriptedServer::reset()});
    // The reply simply stops where the data did: no 502 is appended to a reply already under way.
    EXPECT_EQ(reply.run(server), header + "abc");
}

// The status line and headers are gathered until the blank line after
// them, however the server splits them, and the reply then goes on as usual.
TEST(QuillonReply, TheHeaderBlockIsGatheredAcrossBlocks) {
    const std::string status = "HTTP/1.1 200 OK\r\n";
    const std::string headers = "Content-Length: 5\r\n\r\n";
    {
        // The status line alone, taken by Quillon before the headers come.
        SplitReply reply;
        // The length becomes known only with the second block. Of the ten bytes sent last, five
        // belong to the body and "extra" is cut off.
        ScriptedServer server({ScriptedServer::send(status), ScriptedServer::waitUntilTaken(),
                               ScriptedServer::send(headers), ScriptedServer::waitUntilTaken(),
                               ScriptedServer::send("helloextra")});
        EXPECT_EQ(reply.run(server), status + headers + "hello");
    }
    {
        // A header block longer than a receive block, the body's start in the
        // same block as its end, and the blank line split across blocks.
        SplitReply reply;
        const std::string large = "X-Large: " + std::string(20000, 'x') + "\r\n";
        // The first block ends in the carriage return of the blank line and the second begins with
        // its line feed, so the end of the headers is visible only when the blocks are joined.
        // "hel" then counts as three of the five body bytes and "lo" completes them.
        ScriptedServer server({ScriptedServer::send(status + large + "Content-Length: 5\r\n\r"),
                               ScriptedServer::waitUntilTaken(), ScriptedServer::send("\nhel"),
                               ScriptedServer::waitUntilTaken(), ScriptedServer::send("lo")});
        EXPECT_EQ(reply.run(server), status + large + headers + "hello");
    }
}

// What has no header block within 64 KiB, or ends before its header block
// does, is relayed unchanged until the server closes.
TEST(QuillonReply, WithoutAHeaderBlockRelayedUnchanged) {
    // This text stops before the blank line. The longer one below reaches its blank line only
    // after more than 70000 bytes, past the limit of 65536, so in both cases the Content-Length of
    // 5 must not cut anything off.
    const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n";
    const std::string endless = start + "X-Endless: " + std::string(70000, 'e') + "\r\n\r\nrest";
    for (const std::string& sent : {endless, start}) {
        SplitReply reply;
        ScriptedServer server({ScriptedServer::send(sent), ScriptedServer::shutdownSend()});
        EXPECT_EQ(reply.run(server), sent) << sent.size();
    }
}

TEST(QuillonReply, UnparsableReplyHeaderLineGetsA400AfterThePartialReply) {
    const std::string block = "HTTP/1.1 200 OK\r\nBad Header\r\n\r\nbody";
    const QuillonRun run = relay("GET / HTTP/1.1\r\n\r\n", block);
    // The block is already with the client when its header line fails to parse, so the error reply
    // can only follow it.
    EXPECT_EQ(run.result.out, block + badRequest("Invalidly formated header line"));
}

// ---------------------------------------------------------------- network failures

TEST(QuillonNetwork, RefusedConnectionGets502ByteForByte) {
    TempDir dir;
    const ProgramResult r =
        quillon(dir, {"127.0.0.1", std::to_string(refusedPort())}, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.exitStatus, 0);
    // "Connection refused" has 18 characters; the line end after it is not counted.
    EXPECT_EQ(r.out,
              "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 18 \r\n\r\nConnection refused\r\n");
}

TEST(QuillonNetwork, PeerClosingWhileTheRequestIsSentGets502NotASignal) {
    TempDir dir;
    ScriptedServer server({ScriptedServer::reset()});
    // 8 << 20 is 8 MiB, chosen to be more than the socket buffers take at once, so that sending is
    // still going on when the reset arrives.
    const ProgramResult r =
        quillon(dir, to(server), "PUT / HTTP/1.1\r\n\r\n" + std::string(8 << 20, 'p'));
    server.received();
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // Only the start is compared, because the system may report the broken connection in different
    // words and so with a different length.
    EXPECT_THAT(r.out, StartsWith("HTTP/1.1 502 Bad Gateway\r\nContent-Length: "));
}

// Runs Quillon with its standard output on a pipe nobody reads any more.
int runWithClosedStandardOutput(const std::vector<std::string>& args, const std::string& input,
                                std::string& err) {
    TempDir dir;
    writeFile(dir / "request", input);
    // `out` becomes the child's standard output and loses its reading end before the fork, so the
    // child's first write there fails. `errPipe` brings its diagnostics back.
    int out[2];
    int errPipe[2];
    if (::pipe(out) != 0 || ::pipe(errPipe) != 0) {
        return -1;
    }
    ::close(out[0]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Input comes from a file, so the parent never has to feed the child while reading from
        // it. SIGPIPE is set to its default further down because an ignored signal stays ignored
        // across exec, which would hide whether Quillon ignores it by itself.
        const int in = ::open((dir / "request").c_str(), O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out[1], 1);
        ::dup2(errPipe[1], 2);
        ::signal(SIGPIPE, SIG_DFL);
        std::vector<std::string> argv{builtProgram("Quillon")};
        argv.insert(argv.end(), args.begin(), args.end());
        // execv wants a null-terminated array of writable strings. The pointers lead into argv,
        // which must not change after this.
        std::vector<char*> argp;
        for (auto& a : argv)
            argp.push_back(&a[0]);
        argp.push_back(nullptr);
        ::execv(argp[0], argp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(errPipe[1]);
    // The parent has closed its own copies of the writing ends by now; with one still open the
    // loop would never see the end of the pipe.
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(errPipe[0], buffer, sizeof(buffer))) > 0) {
        err.append(buffer, static_cast<size_t>(n));
    }
    ::close(errPipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A death by signal is reported as 128 plus its number, as shells do, so SIGPIPE would give
    // 141 and could not pass for the expected 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(QuillonNetwork, ClosedStandardOutputEndsWithADiagnosticNotASignal) {
    ScriptedServer server({ScriptedServer::send(kOk), ScriptedServer::shutdownSend()});
    std::string err;
    // Losing the client is not a failure of the run, so the status is 0 and the line on standard
    // error is the only trace.
    EXPECT_EQ(runWithClosedStandardOutput(to(server), "GET / HTTP/1.1\r\n\r\n", err), 0);
    EXPECT_EQ(err, "Error writing the reply.  Exception: Broken pipe\n");
    server.received();
}

TEST(QuillonNetwork, HostNotFoundWritesItsDiagnosticAndNoReply) {
    // A private network namespace: the name query cannot leave the machine.
    ProgramOptions probe;
    probe.deadline = std::chrono::seconds(10);
    // Tries the namespace with a harmless command first, since many systems allow it only to
    // privileged users. A refusal skips the test instead of failing it.
    const ProgramResult p = runProgram({"/usr/bin/unshare", "-n", "/bin/true"}, probe);
    if (p.exitStatus != 0) {
        GTEST_SKIP() << "this machine does not let the test make a private network namespace "
                        "(unshare -n): "
                     << p.err;
    }
    TempDir dir;
    ProgramOptions options;
    options.workingDirectory = dir.str();
    options.input = "GET / HTTP/1.1\r\n\r\n";
    options.unsetEnv.push_back("ZELVOR_SERVER");
    // The .invalid domain is reserved and has no hosts, so the lookup fails even where a resolver
    // answers.
    const ProgramResult r = runProgram(
        {"/usr/bin/unshare", "-n", builtProgram("Quillon"), "quillon-test-host.invalid", "80"},
        options);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("Error connecting to destination.  Exception: "));
    // This diagnostic is written without a line end, which is part of the expected output.
    EXPECT_NE(r.err.back(), '\n');
}

// ---------------------------------------------------------------- access log

TEST(QuillonAccessLog, RequestAndReplyRecords) {
    TempDir dir;
    ScriptedServer server({ScriptedServer::send(kOk), ScriptedServer::shutdownSend()});
    quillon(dir, properties(dir, server.port(), "writeAccessLog=true\n"),
            "GET /a/b/c/d?q=1 HTTP/1.1\r\n\r\n");
    const std::string log = readFile(dir / "access.log");
    // Each record holds a 36-character request id and a time of 16 digits in microseconds. The
    // path is the client's own, not the rewritten /d, and the second record adds the reply's
    // status and the time taken.
    const boost::regex records(
        ">> ([0-9a-f-]{36}) ([0-9]{16})  /a/b/c/d\\?q=1\r\n"
        "<< ([0-9a-f-]{36}) ([0-9]{16})  /a/b/c/d\\?q=1 200 ([0-9]+)ms\r\n");
    boost::smatch m;
    ASSERT_TRUE(boost::regex_match(log, m, records)) << log;
    // The shared id is what ties a reply record to its request when runs are mixed in one log.
    EXPECT_EQ(m[1], m[3]);
    const long long start = std::stoll(m[2].str());
    const long long end = std::stoll(m[4].str());
    EXPECT_LE(start, end);
    // The time is cut down to whole milliseconds: 2999 microseconds are logged as 2ms.
    EXPECT_EQ(std::stoll(m[5].str()), (end - start) / 1000);
}

TEST(QuillonAccessLog, StartedAfreshOnlyPastOneMebibyte) {
    // Exactly 1 MiB is still appended to, and one byte more starts the log afresh.
    for (const size_t size : {1048576u, 1048577u}) {
        TempDir dir;
        const std::string old(size, '.');
        writeFile(dir / "access.log", old);
        ScriptedServer server({ScriptedServer::send(kOk), ScriptedServer::shutdownSend()});
        quillon(dir, properties(dir, server.port(), "writeAccessLog=true\n"),
                "GET / HTTP/1.1\r\n\r\n");
        const std::string log = readFile(dir / "access.log");
        if (size == 1048576u) {
            EXPECT_EQ(log.compare(0, old.size(), old), 0);
            EXPECT_EQ(log.compare(old.size(), 3, ">> "), 0);
        } else {
            EXPECT_THAT(log, StartsWith(">> "));
            // Together with the start this shows that the old content is gone and not merely moved
            // behind the new records.
            EXPECT_LT(log.size(), 1000u);
        }
    }
}

TEST(QuillonAccessLog, NoRecordsForAnUnparsableFirstLine) {
    TempDir dir;
    // The file is not even created, so nothing is recorded for a request whose first line could
    // not be parsed. The refused port stands in for a destination that is not needed.
    quillon(dir, properties(dir, refusedPort(), "writeAccessLog=true\n"), "GARBAGE\r\n\r\n");
    EXPECT_FALSE(fs::exists(dir / "access.log"));
}

// ---------------------------------------------------------------- debug log and slots

bool contains(const fs::path& path, const std::string& text) {
    // The existence check comes first because a server step polls this before Quillon may have
    // created the log.
    return fs::exists(path) && readFile(path).find(text) != std::string::npos;
}

TEST(QuillonDebugLog, StateLines) {
    TempDir dir;
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    const fs::path log = dir / "Quillon_0";
    // Holding back "llo" until the log shows the " current: " line fixes the split at two and
    // three body bytes, on which the counts expected below depend.
    ScriptedServer server({ScriptedServer::send(header + "he"),
                           ScriptedServer::waitUntil([log] { return contains(log, " current: "); }),
                           ScriptedServer::send("llo")});
    const ProgramResult r = quillon(dir, properties(dir, server.port(), "debugState=true\n"),
                                    "GET /a/b/c/d HTTP/1.1\r\n\r\n");
    server.received();
    EXPECT_EQ(r.out, header + "hello");
    EXPECT_EQ(r.err, "");
    // Slot 0 was taken and given back; the log is its owner's alone.
    EXPECT_FALSE(fs::exists(dir / ".Quillon_0"));
    struct stat info;
    ASSERT_EQ(0, ::stat(log.c_str(), &info));
    // Compares the type together with the permissions, so the log must be a regular file that
    // neither group nor others can open.
    EXPECT_EQ(S_IFREG | 0600, info.st_mode);
    const std::string id = "([0-9a-f-]{36})";
    const std::string now = " [0-9]{16}";
    // The first group captures the request id, and each \1 demands the same one again. With a
    // 38-byte header the counts are 40 bytes for the first block and 43 in total, of which 5 are
    // body.
    const boost::regex lines(
        "=========" + id + now + " Received Request=========\n" + "=========\\1" + now +
        " URI =  /a/b/c/d=========\n" + "=========\\1" + now +
        " Waiting for client response via receiveBytes\n" +
        "\nStatus Line\\$HTTP/1.1 200 OK\r\nHeader\\$Content-Length: 5\r\nHeader\\$\r" +
        "=========\\1" + now + " current: messageBodyBytesRead=2 and contentLength=5 bytesRead=" +
        std::to_string(header.size() + 2) + "=========\n" + "=========\\1" + now +
        " Breaking loop: totalBytesRead:" + std::to_string(header.size() + 5) +
        " messageBodyBytesRead:5 bytesRead=3=========\n" + "=========\\1" + now +
        " Finished: totalBytesRead:" + std::to_string(header.size() + 5) +
        " messageBodyBytesRead:5=========\n");
    // regex_match has to cover the whole log, so an extra or missing line fails as well as a wrong
    // one.
    const std::string text = readFile(log);
    EXPECT_TRUE(boost::regex_match(text, lines)) << text;
}

TEST(QuillonDebugLog, CopiesShowSecretsOnlyAsAMarkerWhileTheRelayKeepsThem) {
    TempDir dir;
    // Covers two kinds of secret: headers whose whole value is hidden, such as Authorization and
    // Cookie, and a token after a scheme word in some other header, where X-Other has to keep its
    // ", visible" part.
    const std::string request =
        "GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpzZWNyZXQx\r\n"
        "Proxy-Authorization: NTLM TlRMTVNTUAADAAAAsecret2\r\nCookie: session=secret3\r\n"
        "X-Other: NEGOTIATE YIIsecret4, visible\r\n\r\n";
    const std::string reply =
        "HTTP/1.1 200 OK\r\nSet-Cookie: id=secret5; HttpOnly\r\n"
        "WWW-Authenticate: NTLM TlRMTVNTUAACAAAAsecret6\r\nContent-Length: 4\r\n\r\nbody";
    ScriptedServer server({ScriptedServer::send(reply)});
    const ProgramResult r = quillon(
        dir,
        properties(dir, server.port(),
                   "debugIntoProxy=true\ndebugRequestToTarget=true\ndebugResponseToClient=true\n"
                   "debugState=true\nhostSubstitution=false\n"),
        request);
    // Request and reply must pass with their credentials intact; the replacement applies to the
    // copies in the log alone.
    EXPECT_EQ(server.received(), request);
    EXPECT_EQ(r.out, reply);
    const std::string log = readFile(dir / "Quillon_0");
    // The last entry is the beginning shared by both NTLM tokens, so a token hidden only in part
    // is caught too.
    for (const char* secret : {"dXNlcjpzZWNyZXQx", "secret2", "secret3", "secret4", "secret5",
                               "secret6", "TlRMTVNTUAA"}) {
        EXPECT_THAT(log, ::testing::Not(HasSubstr(secret)));
    }
    EXPECT_THAT(log, HasSubstr("Authorization: [redacted]\r\n"));
    EXPECT_THAT(log, HasSubstr("Proxy-Authorization: [redacted]\r\n"));
    EXPECT_THAT(log, HasSubstr("Cookie: [redacted]\r\n"));
    EXPECT_THAT(log, HasSubstr("X-Other: NEGOTIATE [redacted], visible\r\n"));
    EXPECT_THAT(log, HasSubstr("Set-Cookie: [redacted]\r\n"));
    EXPECT_THAT(log, HasSubstr("WWW-Authenticate: NTLM [redacted]\r\n"));
    // What is not a credential, body included, is copied to the log unchanged.
    EXPECT_THAT(log, HasSubstr("Content-Length: 4\r\n\r\nbody"));
}

TEST(QuillonDebugLog, StartedAfreshOnlyPastRollOverSize) {
    // The limit is set to 100 below, so these sizes are the largest log still appended to and the
    // smallest one started afresh.
    for (const size_t size : {100u, 101u}) {
        TempDir dir;
        const std::string old(size, '.');
        writeFile(dir / "Quillon_0", old);
        ScriptedServer server({ScriptedServer::send(kOk)});
        quillon(dir, properties(dir, server.port(), "debugState=true\nrollOverSize=100\n"),
                "GET / HTTP/1.1\r\n\r\n");
        server.received();
        const std::string log = readFile(dir / "Quillon_0");
        if (size == 100u) {
            EXPECT_THAT(log, StartsWith(old + "========="));
        } else {
            EXPECT_THAT(log, StartsWith("========="));
        }
    }
}

// Holds the slot files `numbers` in another process, as a running Quillon does.
std::unique_ptr<HeldInChild> holdSlots(const TempDir& dir, std::vector<int> numbers) {
    const std::string base = dir.str();
    // A lock taken by a separate process is what makes Quillon's own attempt fail with
    // EWOULDBLOCK. The lambda holds copies, so it does not depend on this function's locals.
    return std::unique_ptr<HeldInChild>(new HeldInChild(
        [base, numbers](const std::function<void()>& hold) {
            for (int n : numbers) {
                const std::string path = base + "/.Quillon_" + std::to_string(n);
                // The descriptor is deliberately left open: closing it would drop the lock, which
                // has to last while the relay runs.
                const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
                if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                    return;
                }
            }
            hold();
        },
        "could not hold the slot files"));
}

TEST(QuillonSlots, SlotsHeldByOtherProcessesAreSkipped) {
    // With 0, 1 and 3 held the answer is 2, the first gap and not one past the highest. When all
    // permitted slots are held, or none is permitted, the number is -1 and the log is named after
    // it.
    struct Case {
        std::vector<int> held;
        std::string maxConcurrent;
        std::string log;
    } cases[] = {
        {{0}, "", "Quillon_1"},
        {{0, 1, 3}, "", "Quillon_2"},
        {{0, 1}, "maxConcurrentRequests=2\n", "Quillon_-1"},
        {{}, "maxConcurrentRequests=0\n", "Quillon_-1"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Kept in a named variable so that the slots stay held until the end of this pass.
        auto held = holdSlots(dir, c.held);
        ScriptedServer server({ScriptedServer::send(kOk)});
        const ProgramResult r =
            quillon(dir, properties(dir, server.port(), "debugState=true\n" + c.maxConcurrent),
                    "GET / HTTP/1.1\r\n\r\n");
        server.received();
        // The request is relayed even in the cases without a slot, which affect only the log's
        // name.
        EXPECT_EQ(r.out, kOk);
        EXPECT_TRUE(contains(dir / c.log, "Received Request")) << c.log;
        // The held slot files stay; no other is left behind.
        std::vector<std::string> expected{"quillon.properties", c.log};
        for (int n : c.held) {
            expected.push_back(".Quillon_" + std::to_string(n));
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entries(dir), expected) << c.log;
    }
}

TEST(QuillonSlots, ALeftOverSlotFileNobodyHoldsIsTakenAndRemoved) {
    TempDir dir;
    // A file nobody has locked, as a killed run would leave it. The lock and not the file's
    // existence marks a slot as taken, so number 0 is used again.
    writeFile(dir / ".Quillon_0", "left over");
    ScriptedServer server({ScriptedServer::send(kOk)});
    quillon(dir, properties(dir, server.port(), "debugState=true\n"), "GET / HTTP/1.1\r\n\r\n");
    server.received();
    EXPECT_TRUE(contains(dir / "Quillon_0", "Received Request"));
    EXPECT_FALSE(fs::exists(dir / ".Quillon_0"));
}

}  // namespace

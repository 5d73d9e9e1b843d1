/*
 * Fills Settings from the command line or from an INI-style properties file, writes the first
 * problem found to Diagnostics and returns false for it. readCommandLine picks the form: "-f"
 * hands over to loadProperties, otherwise the two arguments give host and port and the other
 * settings keep their defaults. loadProperties opens the file and lets readProperties copy the
 * values inside the same try block, so an unreadable file and a malformed value end in the same
 * set of handlers. After a failure the settings may be partly changed and must not be used.
 */
#include "QuillonSettings.hpp"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Util/IniFileConfiguration.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "QuillonStreams.hpp"

namespace zelvor {
namespace quillon {

namespace {

// The tests compare this text byte for byte, its spelling and double spaces included.
const char kUsage[] =
    "The required number of arguments were not supplied.  Expecting at least  2 argument.  Valid "
    "Arguments are: <destinationHost> <destiationPort> or -f <propertiesFilePath> ";

bool readProperties(const Poco::Util::IniFileConfiguration& config, Settings& settings,
                    Diagnostics& diagnostics) {
    // The current value is passed as the default, so an absent key changes nothing. A value that
    // does not parse, such as debugState=maybe, throws and is reported by loadProperties.
    settings.debugIntoProxy = config.getBool("debugIntoProxy", settings.debugIntoProxy);
    settings.debugRequestToTarget =
        config.getBool("debugRequestToTarget", settings.debugRequestToTarget);
    settings.debugResponseToClient =
        config.getBool("debugResponseToClient", settings.debugResponseToClient);
    settings.debugState = config.getBool("debugState", settings.debugState);
    settings.responseToFile = config.getBool("responseToFile", settings.responseToFile);
    settings.rollOverSize = config.getInt("rollOverSize", settings.rollOverSize);
    settings.hostSubstitution = config.getBool("hostSubstitution", settings.hostSubstitution);
    settings.looseInterpretation =
        config.getBool("looseInterpretation", settings.looseInterpretation);
    settings.maxConcurrentRequests =
        config.getInt("maxConcurrentRequests", settings.maxConcurrentRequests);
    settings.stripAcceptEncodingHeader =
        config.getBool("stripAcceptEncodingHeader", settings.stripAcceptEncodingHeader);
    settings.shutdownSendAfterTransfer =
        config.getBool("shutdownSendAfterTransfer", settings.shutdownSendAfterTransfer);
    settings.writeAccessLog = config.getBool("writeAccessLog", settings.writeAccessLog);

    settings.host = config.getString("host", "");
    // An absent host and an empty one both arrive here as the empty string.
    if (settings.host.empty()) {
        diagnostics.line(
            "supplied configuration file must contain non-empty host property, e.g. "
            "host=localhost");
        return false;
    }
    // The default of -1 lets a missing port fail the same check as port=0.
    settings.port = config.getInt("port", -1);
    if (settings.port <= 0) {
        diagnostics.line(
            "supplied configuration file must contain valid port property, e.g. "
            "port=8080");
        return false;
    }
    return true;
}

}  // namespace

bool loadProperties(const std::string& path, Settings& settings, Diagnostics& diagnostics) {
    try {
        // Only a regular file is read: a directory, a FIFO or a device would
        // hold the reader for ever or feed it without end.
        if (!Poco::File(path).isFile()) {
            // Thrown as the type a failed open has, so both give the same message. A path that
            // does not exist never gets here, because isFile() itself throws for it.
            throw Poco::OpenFileException(path);
        }
        Poco::AutoPtr<Poco::Util::IniFileConfiguration> config(
            new Poco::Util::IniFileConfiguration(path));
        return readProperties(*config, settings, diagnostics);
    } catch (const Poco::FileNotFoundException& e) {
        diagnostics.line("supplied configuration file not found");
        // name() is a fixed text such as "File not found", and text() adds no line end after it.
        diagnostics.text(e.name());
    } catch (const Poco::PathNotFoundException& e) {
        diagnostics.line("supplied configuration file not found");
        diagnostics.text(e.name());
    } catch (const Poco::OpenFileException& e) {
        diagnostics.line("unable to open supplied configuration file");
        diagnostics.text(e.name());
    } catch (const Poco::Exception& e) {
        // Takes what is left, such as the syntax error of port=eighty. It has to stay last, since
        // the types caught above derive from Poco::Exception.
        diagnostics.line(
            "unexpected exception trying to open and read  supplied configuration file");
        diagnostics.text(e.name());
    }
    return false;
}

bool readCommandLine(int argc, const char* const* argv, Settings& settings,
                     Diagnostics& diagnostics) {
    // argv[0] is the program, so 3 means two arguments; further ones are ignored.
    if (argc < 3) {
        diagnostics.line(kUsage);
        return false;
    }
    if (std::string(argv[1]) == "-f") {
        return loadProperties(argv[2], settings, diagnostics);
    }
    if (argv[1][0] == '\0') {
        diagnostics.line("invalid value supplied for the host. Non-empty host name expected");
        return false;
    }
    errno = 0;
    // Base 0 lets the prefix choose the notation: 8080, 0x1F90 and 017620 are the same port.
    const long port = std::strtol(argv[2], nullptr, 0);
    // Text without a number, such as "http", parses as 0 and is refused here. The upper bound
    // keeps the cast to int below lossless.
    if (port < 1 || port > INT_MAX) {
        diagnostics.line("invalid value supplied for the port. Positive integer expected");
        return false;
    }
    settings.host = argv[1];
    settings.port = static_cast<int>(port);
    return true;
}

}  // namespace quillon
}  // namespace zelvor

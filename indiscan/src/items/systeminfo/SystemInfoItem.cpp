/*
 * Binds the properties of one computer to a single static table of steps, and turns Linux release
 * information into operating system text. Binding, the completeness check, the property count and
 * term evaluation all go through that table, so they agree on names, kinds and order. A subclass
 * must have its properties created before evaluation or the hit text touches them. The static
 * readers at the end use no object state: each takes a command, a path or a stream and returns
 * text or raises.
 */
#include "items/systeminfo/SystemInfoItem.hpp"

#include <boost/algorithm/string/trim.hpp>
#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <boost/regex.hpp>
#include <fstream>

#include <indiscan/EvaluationExceptions.hpp>
#include <indiscan/IndicatorItem.hpp>
#include <indiscan/ItemSteps.hpp>

#include "Exception.hpp"
#include "Logging.hpp"
#include "Subprocess.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

const char* const SystemInfoItem::kUnameCommand = "uname -rs";
const unsigned int SystemInfoItem::kUnameTimeoutSecs = 10;

// The property pointers start out null, and toStr() dereferences OS and BuildNumber without
// checking them, so createProperties() has to run before the object is used.
SystemInfoItem::SystemInfoItem() = default;

SystemInfoItem::~SystemInfoItem() = default;

const ItemSteps<SystemInfoItem>& SystemInfoItem::steps() {
    typedef SystemInfoItem S;
    // Built once, on the first call, and shared by all objects. Moving a row changes the order in
    // which terms are evaluated. Adding or removing one also changes numProperties(), which the
    // assertions in toStr() and evaluate() pin at 19.
    static const ItemSteps<SystemInfoItem> table({
        termStep<StringIndicatorItem>('B', "OS", &S::OS),
        termStep<StringIndicatorItem>('6', "Domain", &S::Domain),
        termStep<StringIndicatorItem>('7', "Hostname", &S::Hostname),
        termStep<StringIndicatorItem>('C', "PatchLevel", &S::PatchLevel),
        termStep<StringIndicatorItem>('5', "SystemDirectory", &S::SystemDirectory),
        termStep<StringIndicatorItem>('3', "BuildNumber", &S::BuildNumber),
        termStep<UInt64IndicatorItem>('0', "AvailPhysical", &S::AvailPhysical),
        termStep<UInt64IndicatorItem>('J', "TotalPhysical", &S::TotalPhysical),
        termStep<StringIndicatorItem>('G', "RegisteredUser", &S::RegisteredUser),
        termStep<StringIndicatorItem>('F', "Organization", &S::Organization),
        termStep<StringIndicatorItem>('8', "InstallDate", &S::InstallDate),
        termStep<StringIndicatorItem>('4', "LocalDateTime", &S::LocalDateTime),
        termStep<StringIndicatorItem>('2', "BiosVersion", &S::BiosVersion),
        termStep<StringIndicatorItem>('1', "BiosDate", &S::BiosDate),
        termStep<StringIndicatorItem>('A', "BiosSerial", &S::BiosSerial),
        termStep<StringIndicatorItem>('D', "Processor", &S::Processor),
        termStep<UIntIndicatorItem>('E', "ProcessorType", &S::ProcessorType),
        termStep<StringIndicatorItem>('I', "TimezoneStd", &S::TimezoneStd),
        termStep<StringIndicatorItem>('H', "TimezoneDst", &S::TimezoneDst),
    });
    return table;
}

void SystemInfoItem::createProperties(
    const std::function<fetch_property_callback_t(const std::string& name)>& callbackFor) {
    // The callback is looked up by the property name in the table, so a renamed row needs the same
    // change in the subclass's lookup.
    steps().bindProperties(*this, [&callbackFor](const ItemStep<SystemInfoItem>& step) {
        return callbackFor(step.property);
    });
}

bool SystemInfoItem::allPropertiesExist() const {
    return steps().allPropertiesExist(*this);
}

std::string SystemInfoItem::toStr() const {
    BOOST_ASSERT(19 == (*this).numProperties());
    std::string text = "SystemInfoItem: ";
    // A property that no term fetched is not set, and one that was fetched without a result is
    // null; value() is read only when neither holds.
    if (OS->isSet() && !OS->isNull()) {
        text += OS->value();
    }
    if (BuildNumber->isSet() && !BuildNumber->isNull()) {
        text += " " + BuildNumber->value();
    }
    return text;
}

uint16_t SystemInfoItem::numProperties() const {
    return steps().numProperties();
}

Poco::JSON::Object::Ptr SystemInfoItem::serialize() {
    throw common::Exception("serialize not implemented");
}

void SystemInfoItem::evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) {
    BOOST_ASSERT(19 == (*this).numProperties());
    steps().evaluate(*this, context, indicator);
}

std::string SystemInfoItem::getUnixUnameRS(const std::string& command, unsigned int timeoutSecs) {
    common::Subprocess uname(command, /*captureStdout=*/true, /*captureStderr=*/false,
                             /*newProcessGroup=*/true);
    // Bounded: a hung uname must not hold the agent's question. A time-out
    // ends its whole group and raises, which callers treat as a failure.
    uname.wait(timeoutSecs, /*killOnTimeout=*/true, /*throwOnTimeout=*/true,
               common::Subprocess::kMaxStdoutMb);
    if (uname.exitCode() != 0) {
        throw common::Exception("uname failed to execute");
    }
    // The output ends with a newline, which would otherwise become part of the value: "Linux
    // 5.4.0\n" gives "Linux 5.4.0".
    return boost::algorithm::trim_copy(uname.stdOut());
}

std::string SystemInfoItem::parseEtcLsbRelease(const std::string& path) {
    // The open is not checked here: on a stream that failed to open the first getline fails, so
    // the caller gets the parser's exception.
    std::ifstream in(path.c_str());
    return parseLsbRelease(in);
}

std::string SystemInfoItem::parseEtcRedhatRelease(const std::string& path) {
    std::ifstream in(path.c_str());
    return parseRedhatRelease(in);
}

std::string SystemInfoItem::parseLsbRelease(std::istream& in) {
    // regex_match must consume the whole line, so the lazy group grows only until the optional
    // closing quote can end it: DISTRIB_DESCRIPTION="Ubuntu 20.04" gives Ubuntu 20.04. A greedy
    // group would keep the closing quote.
    static const boost::regex description("^DISTRIB_DESCRIPTION=\"?(.*?)\"?");
    std::string line;
    while (std::getline(in, line)) {
        boost::smatch match;
        if (boost::regex_match(line, match, description)) {
            return match.str(1);
        }
    }
    throw common::Exception("Failed to find DISTRIB_DESCRIPTION in lsb release");
}

std::string SystemInfoItem::parseRedhatRelease(std::istream& in) {
    // Drops the word "release" only when it comes second: "Fedora release 33" gives "Fedora 33",
    // while "CentOS Linux release 7.9" stays as it is.
    static const boost::regex release("^(\\S+)\\s+(release\\s+)?(.*)");
    std::string line;
    // Only the first line counts. An empty or unreadable stream leaves the line empty, which
    // cannot match because a word and a following blank are required, so it ends in the warning
    // and the exception below.
    std::getline(in, line);
    boost::algorithm::trim(line);
    boost::smatch match;
    if (!boost::regex_match(line, match, release)) {
        LOG_WARN("Regex didn't match line: " << line);
        throw common::Exception("Unexpected failure parsing redhat release file");
    }
    return match.str(1) + " " + match.str(3);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

#include "items/systeminfo/SystemInfoItem.hpp"

#include <boost/algorithm/string/trim.hpp>
#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <boost/regex.hpp>
#include <fstream>

#include <indiscan/EvaluationExceptions.hpp>
#include <indiscan/IndicatorItem.hpp>

#include "Exception.hpp"
#include "Logging.hpp"
#include "Subprocess.hpp"
#include <indiscan/TermSteps.hpp>

namespace zelvor {
namespace indiscan {
namespace sensor {

const char* const SystemInfoItem::kUnameCommand = "uname -rs";
const unsigned int SystemInfoItem::kUnameTimeoutSecs = 10;

SystemInfoItem::SystemInfoItem() = default;

SystemInfoItem::~SystemInfoItem() = default;

void SystemInfoItem::createProperties(
    const std::function<fetch_property_callback_t(const std::string& name)>& callbackFor) {
    OS = boost::make_shared<NullableText>(callbackFor("OS"));
    PatchLevel = boost::make_shared<NullableText>(callbackFor("PatchLevel"));
    AvailPhysical =
        boost::make_shared<UInt64DocumentTypeProperty<true>>(callbackFor("AvailPhysical"));
    BuildNumber = boost::make_shared<Text>(callbackFor("BuildNumber"));
    SystemDirectory = boost::make_shared<NullableText>(callbackFor("SystemDirectory"));
    LocalDateTime = boost::make_shared<NullableText>(callbackFor("LocalDateTime"));
    InstallDate = boost::make_shared<NullableText>(callbackFor("InstallDate"));
    Organization = boost::make_shared<Text>(callbackFor("Organization"));
    RegisteredUser = boost::make_shared<Text>(callbackFor("RegisteredUser"));
    TotalPhysical =
        boost::make_shared<UInt64DocumentTypeProperty<true>>(callbackFor("TotalPhysical"));
    Domain = boost::make_shared<Text>(callbackFor("Domain"));
    Hostname = boost::make_shared<NullableText>(callbackFor("Hostname"));
    BiosVersion = boost::make_shared<NullableText>(callbackFor("BiosVersion"));
    BiosSerial = boost::make_shared<NullableText>(callbackFor("BiosSerial"));
    BiosDate = boost::make_shared<NullableText>(callbackFor("BiosDate"));
    ProcessorType =
        boost::make_shared<UIntDocumentTypeProperty<true>>(callbackFor("ProcessorType"));
    Processor = boost::make_shared<NullableText>(callbackFor("Processor"));
    TimezoneDst = boost::make_shared<NullableText>(callbackFor("TimezoneDst"));
    TimezoneStd = boost::make_shared<NullableText>(callbackFor("TimezoneStd"));
}

bool SystemInfoItem::allPropertiesExist() const {
    return OS && PatchLevel && AvailPhysical && BuildNumber && SystemDirectory && LocalDateTime &&
           InstallDate && Organization && RegisteredUser && TotalPhysical && Domain && Hostname &&
           BiosVersion && BiosSerial && BiosDate && ProcessorType && Processor && TimezoneDst &&
           TimezoneStd;
}

std::string SystemInfoItem::toStr() const {
    BOOST_ASSERT(19 == (*this).numProperties());
    std::string text = "SystemInfoItem: ";
    if (OS->isSet() && !OS->isNull()) {
        text += OS->value();
    }
    if (BuildNumber->isSet() && !BuildNumber->isNull()) {
        text += " " + BuildNumber->value();
    }
    return text;
}

uint16_t SystemInfoItem::numProperties() const {
    return 19;
}

Poco::JSON::Object::Ptr SystemInfoItem::serialize() {
    throw common::Exception("serialize not implemented");
}

void SystemInfoItem::evaluate(EvaluationContext::Ptr /*context*/,
                              OpenIocIndicator::Ptr& indicator) {
    BOOST_ASSERT(19 == (*this).numProperties());
    const OpenIocIndicator& terms = *indicator;
    if (terms.fields().empty()) {
        return;
    }
    int satisfied = 0;
    const bool allHold =
        allTermsHold<StringIndicatorItem>(terms, 'B', OS, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, '6', Domain, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, '7', Hostname, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, 'C', PatchLevel, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, '5', SystemDirectory, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, '3', BuildNumber, satisfied) &&
        allTermsHold<UInt64IndicatorItem>(terms, '0', AvailPhysical, satisfied) &&
        allTermsHold<UInt64IndicatorItem>(terms, 'J', TotalPhysical, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, 'G', RegisteredUser, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, 'F', Organization, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, '8', InstallDate, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, '4', LocalDateTime, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, '2', BiosVersion, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, '1', BiosDate, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, 'A', BiosSerial, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, 'D', Processor, satisfied) &&
        allTermsHold<UIntIndicatorItem>(terms, 'E', ProcessorType, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, 'I', TimezoneStd, satisfied) &&
        allTermsHold<StringIndicatorItem>(terms, 'H', TimezoneDst, satisfied);
    if (allHold) {
        recordHit(*this, indicator, satisfied);
    }
}

std::string SystemInfoItem::getUnixUnameRS(const std::string& command, unsigned int timeoutSecs) {
    common::Subprocess uname(command, true, false, true);
    // Bounded: a hung uname must not hold the agent's question. A time-out
    // ends its whole group and raises, which callers treat as a failure.
    uname.wait(timeoutSecs, true, true, 64);
    if (uname.exitCode() != 0) {
        throw common::Exception("uname failed to execute");
    }
    return boost::algorithm::trim_copy(uname.stdOut());
}

std::string SystemInfoItem::parseEtcLsbRelease(const std::string& path) {
    static const boost::regex description("^DISTRIB_DESCRIPTION=\"?(.*?)\"?");
    std::ifstream in(path.c_str());
    std::string line;
    while (std::getline(in, line)) {
        boost::smatch match;
        if (boost::regex_match(line, match, description)) {
            return match.str(1);
        }
    }
    throw common::Exception("Failed to find DISTRIB_DESCRIPTION in lsb release");
}

std::string SystemInfoItem::parseEtcRedhatRelease(const std::string& path) {
    static const boost::regex release("^(\\S+)\\s+(release\\s+)?(.*)");
    std::ifstream in(path.c_str());
    std::string line;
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

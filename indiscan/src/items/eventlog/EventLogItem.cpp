#include "items/eventlog/EventLogItem.hpp"

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>

#include <indiscan/IndicatorItem.hpp>
#include <indiscan/TermSteps.hpp>

#include "Exception.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

std::string time_t_ToISO8601(std::time_t time) {
    std::tm broken = {};
    if (gmtime_r(&time, &broken) == nullptr) {
        throw common::Exception("Unexpected failure converting to gmt");
    }
    char buffer[128];
    const std::size_t length = std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%SZ", &broken);
    if (length == 0) {
        throw common::Exception("Failed to generate time string");
    }
    return std::string(buffer, length);
}

namespace {

// Event codes are the low 16 bits of an identifier, so a larger needle can
// only mean the whole identifier.
const unsigned int kLargestEventCode = 0xFFFF;

bool eventIdTermsHold(const OpenIocIndicator& indicator, const EventLogItem& item, int& satisfied) {
    const auto fields = indicator.fields().find('0');
    if (fields == indicator.fields().end()) {
        return true;
    }
    for (const OpenIocField::Ptr& field : *fields->second) {
        UIntIndicatorItem term(field);
        const bool whole = term.value() > kLargestEventCode;
        if (!term.evaluate(whole ? item.EventIdentifier : item.EventCode)) {
            return false;
        }
        ++satisfied;
    }
    return true;
}

}  // namespace

EventLogItem::Binding EventLogItem::notImplementedBinding() {
    Binding binding;
    binding.callbackFor = [](const std::string& name) -> fetch_property_callback_t {
        return [name]() -> bool { throwNotYetImplementedFor(name); };
    };
    binding.emptyTextsAreValues = false;
    return binding;
}

EventLogItem::EventLogItem(unsigned int recordNumber)
    : EventLogItem(recordNumber, notImplementedBinding()) {}

EventLogItem::EventLogItem(unsigned int recordNumber, const Binding& binding) {
    const auto& callbackFor = binding.callbackFor;
    const auto platformText = [&binding, &callbackFor](const char* name) -> PlatformText::Ptr {
        if (binding.emptyTextsAreValues) {
            return boost::make_shared<Text>(callbackFor(name));
        }
        return boost::make_shared<NullableText>(callbackFor(name));
    };
    Category = boost::make_shared<Number>(callbackFor("Category"));
    CategoryString = platformText("CategoryString");
    ComputerName = platformText("ComputerName");
    EventCode = boost::make_shared<Number>(callbackFor("EventCode"));
    EventIdentifier = boost::make_shared<Number>(callbackFor("EventIdentifier"));
    EventType = boost::make_shared<Number>(callbackFor("EventType"));
    LogFile = boost::make_shared<NullableText>(callbackFor("LogFile"));
    Message = platformText("Message");
    RecordNumber = boost::make_shared<Number>(recordNumber);
    Source = boost::make_shared<NullableText>(callbackFor("Source"));
    TimeCreated = boost::make_shared<NullableText>(callbackFor("TimeCreated"));
    TimeWritten = boost::make_shared<NullableText>(callbackFor("TimeWritten"));
    Type = boost::make_shared<NullableText>(callbackFor("Type"));
    User = boost::make_shared<Text>(callbackFor("User"));
}

EventLogItem::~EventLogItem() = default;

std::string EventLogItem::toStr() const {
    BOOST_ASSERT(RecordNumber->isSet());
    std::string text = "EventLogItem (" + std::to_string(RecordNumber->value()) + "):";
    if (EventCode->isSet() && !EventCode->isNull()) {
        text += " Code=" + std::to_string(EventCode->value());
    }
    if (EventIdentifier->isSet() && !EventIdentifier->isNull()) {
        text += " Id=" + std::to_string(EventIdentifier->value());
    }
    if (Message->isSet() && !Message->isNull()) {
        text += " " + Message->value();
    }
    return text;
}

uint16_t EventLogItem::numProperties() const {
    return 14;
}

Poco::JSON::Object::Ptr EventLogItem::serialize() {
    throw common::Exception("serialize not implemented");
}

void EventLogItem::evaluate(EvaluationContext::Ptr /*context*/, OpenIocIndicator::Ptr& indicator) {
    BOOST_ASSERT_MSG(14 == (*this).numProperties(), "14 == (*this).numProperties()");
    const OpenIocIndicator& terms = *indicator;
    int satisfied = 0;
    const bool allHold = allTermsHold<UIntIndicatorItem>(terms, '7', RecordNumber, satisfied) &&
                         allTermsHold<UIntIndicatorItem>(terms, '2', Category, satisfied) &&
                         eventIdTermsHold(terms, *this, satisfied) &&
                         allTermsHold<StringIndicatorItem>(terms, '8', Source, satisfied) &&
                         allTermsHold<StringIndicatorItem>(terms, '3', ComputerName, satisfied) &&
                         allTermsHold<StringIndicatorItem>(terms, '4', Type, satisfied) &&
                         allTermsHold<StringIndicatorItem>(terms, '6', LogFile, satisfied) &&
                         allTermsHold<ISO8601IndicatorItem>(terms, 'A', TimeCreated, satisfied) &&
                         allTermsHold<ISO8601IndicatorItem>(terms, 'B', TimeWritten, satisfied) &&
                         allTermsHold<StringIndicatorItem>(terms, '5', Message, satisfied) &&
                         allTermsHold<StringIndicatorItem>(terms, '1', CategoryString, satisfied) &&
                         allTermsHold<StringIndicatorItem>(terms, '9', User, satisfied);
    if (!allHold) {
        return;
    }
    if (satisfied != indicator->numFields()) {
        throw common::Exception("One or more terms not implemented");
    }
    indicator->addHitResult(toStr());
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

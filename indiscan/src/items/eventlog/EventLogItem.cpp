/*
 * Holds the property table of an event log record, the evaluation of an indicator's terms against
 * it, and the text printed for a hit. The constructor runs the table once to give each property
 * its fetch callback, then settles the record number. Later evaluate() walks the same table, so
 * its order decides which property is fetched first and which fetches a failing term saves. Event
 * codes need a step of their own, because one term code is served by two properties.
 */
#include "items/eventlog/EventLogItem.hpp"

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>

#include <indiscan/IndicatorItem.hpp>
#include <indiscan/ItemSteps.hpp>

#include "Exception.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// Raises when the year does not fit the broken-down time. The format always yields text, so a
// length of 0 from strftime can only mean failure, not an empty result.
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

// Picks the property by the size of each needle: 65535 is compared with EventCode, 65536 with
// EventIdentifier. Without a term on '0' the step holds and fetches neither.
bool eventIdTermsHold(EventLogItem& item, StepRun& run) {
    const auto fields = run.terms.fields().find('0');
    if (fields == run.terms.fields().end()) {
        return true;
    }
    for (const OpenIocField::Ptr& field : *fields->second) {
        UIntIndicatorItem term(field);
        const bool whole = term.value() > kLargestEventCode;
        if (!term.evaluate(whole ? item.EventIdentifier : item.EventCode)) {
            return false;
        }
        // Counts terms, not codes: two '0' terms that hold add two.
        ++run.satisfied;
    }
    return true;
}

}  // namespace

ItemStep<EventLogItem> EventLogItem::platformTextStep(char code, const char* name,
                                                      PlatformText::Ptr EventLogItem::*member) {
    ItemStep<EventLogItem> step = termStep<StringIndicatorItem>(code, name, member);
    // Replaces the binding that termStep set up, since only the item knows which kind of text it
    // needs. Both kinds fit the member, which is declared as their common base.
    step.bind = [member](EventLogItem& item, const fetch_property_callback_t& fetch) {
        if (item._emptyTextsAreValues) {
            item.*member = boost::make_shared<Text>(fetch);
        } else {
            item.*member = boost::make_shared<NullableText>(fetch);
        }
    };
    return step;
}

const ItemSteps<EventLogItem>& EventLogItem::steps() {
    typedef EventLogItem E;
    // Built once, on the first call, and shared by every item. Entries run top to bottom, so
    // moving one changes which properties are fetched before a term fails.
    static const ItemSteps<EventLogItem> table(
        {
            termStep<UIntIndicatorItem>('7', "RecordNumber", &E::RecordNumber),
            termStep<UIntIndicatorItem>('2', "Category", &E::Category),
            propertyStep("0", "EventCode", &E::EventCode, &eventIdTermsHold),
            termStep<StringIndicatorItem>('8', "Source", &E::Source),
            platformTextStep('3', "ComputerName", &E::ComputerName),
            termStep<StringIndicatorItem>('4', "Type", &E::Type),
            termStep<StringIndicatorItem>('6', "LogFile", &E::LogFile),
            termStep<ISO8601IndicatorItem>('A', "TimeCreated", &E::TimeCreated),
            termStep<ISO8601IndicatorItem>('B', "TimeWritten", &E::TimeWritten),
            platformTextStep('5', "Message", &E::Message),
            platformTextStep('1', "CategoryString", &E::CategoryString),
            termStep<StringIndicatorItem>('9', "User", &E::User),
            // Read by the code '0' step, and by no term at all.
            untestedProperty("EventIdentifier", &E::EventIdentifier),
            untestedProperty("EventType", &E::EventType),
        },
        ItemEnd{nullptr, {false, "One or more terms not implemented"}, /*hitWithoutTerms=*/true});
    return table;
}

EventLogItem::Binding EventLogItem::notImplementedBinding() {
    Binding binding;
    binding.callbackFor = [](const std::string& name) -> fetch_property_callback_t {
        // The name is copied into the callback, which runs long after the reference passed in may
        // have gone.
        return [name]() -> bool { throwNotYetImplementedFor(name); };
    };
    binding.emptyTextsAreValues = false;
    return binding;
}

EventLogItem::EventLogItem(unsigned int recordNumber)
    : EventLogItem(recordNumber, notImplementedBinding()) {}

EventLogItem::EventLogItem(unsigned int recordNumber, const Binding& binding)
    : _emptyTextsAreValues(binding.emptyTextsAreValues) {
    // The bind functions read _emptyTextsAreValues, so it has to be initialized before this call.
    steps().bindProperties(*this, [&binding](const ItemStep<EventLogItem>& step) {
        return binding.callbackFor(step.property);
    });
    // Must follow the binding, which covers RecordNumber too and would otherwise replace the
    // settled value with a fetch callback.
    RecordNumber = boost::make_shared<Number>(recordNumber);
}

EventLogItem::~EventLogItem() = default;

std::string EventLogItem::toStr() const {
    BOOST_ASSERT(RecordNumber->isSet());
    std::string text = "EventLogItem (" + std::to_string(RecordNumber->value()) + "):";
    // isSet() is asked first, so an unsettled property is left out of the text and not fetched.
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
    return steps().numProperties();
}

Poco::JSON::Object::Ptr EventLogItem::serialize() {
    throw common::Exception("serialize not implemented");
}

void EventLogItem::evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) {
    // Twelve properties with a term code and two without. A new table entry needs this number
    // changed as well.
    BOOST_ASSERT_MSG(14 == (*this).numProperties(), "14 == (*this).numProperties()");
    steps().evaluate(*this, context, indicator);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

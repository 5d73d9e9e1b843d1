#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include <indiscan/DocumentTypeProperty.hpp>
#include <indiscan/DocumentTypes.hpp>
#include <indiscan/EvaluationContext.hpp>
#include <indiscan/OpenIocIndicator.hpp>

namespace zelvor {
namespace indiscan {
namespace sensor {

template <class Object>
class ItemSteps;
template <class Object>
struct ItemStep;

// UTC text "%Y-%m-%dT%H:%M:%SZ" of a time in seconds since 1970.
std::string time_t_ToISO8601(std::time_t time);

// One record of an event log. This class holds the property model, the term
// evaluation and the hit text; the platform's item (made by make()) settles
// or binds the properties it can give, and every other property reports its
// terms as not implemented.
class EventLogItem : public ADocumentType {
public:
    typedef boost::shared_ptr<EventLogItem> Ptr;
    typedef UIntDocumentTypeProperty<true> Number;
    typedef UTF8StringDocumentTypeProperty<true> NullableText;  // empty text is null
    typedef UTF8StringDocumentTypeProperty<false> Text;         // empty text is a value
    // A text whose empty value the platform decides on.
    typedef DocumentTypeProperty<std::string> PlatformText;

    // The platform's item for one record.
    static Ptr make(unsigned int recordNumber);

    explicit EventLogItem(unsigned int recordNumber);
    ~EventLogItem() override;

    // "EventLogItem (<record>):", then " Code=", " Id=" and a blank and the
    // message, each only when settled to a value. Fetches nothing.
    std::string toStr() const override;
    uint16_t numProperties() const override;
    // Raises: records are never stored.
    Poco::JSON::Object::Ptr serialize() override;
    // Every term must hold, in a fixed order: numbers first, the message,
    // category text and user last, so a failing term saves their fetch. A
    // code without a property raises the plain error "One or more terms not
    // implemented" once the others hold (the indicator stays open). An
    // indicator without fields matches every record.
    void evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) override;

    // The evaluation order; every property has its step.
    static const ItemSteps<EventLogItem>& steps();

    // The properties; their codes and kinds are in steps().
    Number::Ptr Category;              // 2
    PlatformText::Ptr CategoryString;  // 1
    PlatformText::Ptr ComputerName;    // 3
    Number::Ptr EventCode;             // 0 with a needle up to 65535
    Number::Ptr EventIdentifier;       // 0 with a needle above 65535
    Number::Ptr EventType;             // no term
    NullableText::Ptr LogFile;         // 6
    PlatformText::Ptr Message;         // 5
    Number::Ptr RecordNumber;          // 7
    NullableText::Ptr Source;          // 8
    NullableText::Ptr TimeCreated;     // A
    NullableText::Ptr TimeWritten;     // B
    NullableText::Ptr Type;            // 4
    Text::Ptr User;                    // 9

protected:
    // How a platform's item builds the properties that the record number
    // does not give: the fetch callback for each by name, and whether an
    // empty category text, computer name or message is a value (else null).
    struct Binding {
        std::function<fetch_property_callback_t(const std::string& name)> callbackFor;
        bool emptyTextsAreValues;
    };
    EventLogItem(unsigned int recordNumber, const Binding& binding);

private:
    static Binding notImplementedBinding();
    // A text term on a property whose kind the platform chooses.
    static ItemStep<EventLogItem> platformTextStep(char code, const char* name,
                                                   PlatformText::Ptr EventLogItem::*member);

    bool _emptyTextsAreValues;
};

// Hands out the records of one source, one at a time; an empty pointer when
// there is none left.
class IEventLogItemGenerator {
public:
    typedef boost::shared_ptr<IEventLogItemGenerator> Ptr;
    virtual ~IEventLogItemGenerator() = default;
    virtual EventLogItem::Ptr nextItem() = 0;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

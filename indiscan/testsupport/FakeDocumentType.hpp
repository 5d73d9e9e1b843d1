#pragma once

#include <boost/shared_ptr.hpp>
#include <functional>
#include <string>
#include <vector>

#include <indiscan/DocumentTypeProperty.hpp>
#include <indiscan/DocumentTypes.hpp>
#include <indiscan/EvaluationContext.hpp>
#include <indiscan/OpenIocIndicator.hpp>

#include "Clock.hpp"
#include "Containers.hpp"
#include "QuestionEncoder.hpp"

namespace zelvor {
namespace testing {

// A candidate object for tests of the core loop and of the handlers built on
// it. It holds properties of a few kinds under field codes and evaluates an
// indicator the way the real objects do: the codes in the order they were
// added, every term of a code in input order, the first false term ends the
// evaluation, and a field of a code it does not hold is the internal error.
// Every property is fetched lazily through a callback that counts its calls.
class FakeDocumentType : public indiscan::sensor::ADocumentType {
public:
    typedef boost::shared_ptr<FakeDocumentType> Ptr;
    typedef common::Vector<Ptr> List;

    explicit FakeDocumentType(const std::string& name);
    FakeDocumentType(const FakeDocumentType&) = delete;
    FakeDocumentType& operator=(const FakeDocumentType&) = delete;

    // Text; an empty text is a value. Tested with StringIndicatorItem.
    FakeDocumentType& text(char code, const std::string& value);
    // Text whose value is computed by the given function when first fetched
    // (stands for a hash or another expensive property).
    FakeDocumentType& computedText(char code, const std::function<std::string()>& compute);
    // Text that is not applicable: the fetch sets it null.
    FakeDocumentType& nullText(char code);
    // Text fetched through the given callback as it is (which may raise, or
    // settle nothing); the property is the callback's argument.
    FakeDocumentType& fetchedText(
        char code,
        const std::function<bool(const indiscan::sensor::StringDocumentTypeProperty<false>::Ptr&)>&
            fetch);
    // A list of texts, tested with the list form of StringIndicatorItem; a
    // null list when `present` is false.
    FakeDocumentType& textList(char code, const std::vector<std::string>& values,
                               bool present = true);
    // Unsigned 64 bits, tested with UInt64IndicatorItem.
    FakeDocumentType& number(char code, unsigned long long value);

    const std::string& name() const { return _name; }
    // Calls of the fetch callback of the property under the code.
    unsigned fetches(char code) const;
    unsigned totalFetches() const;
    // Calls of evaluate.
    unsigned evaluations() const { return _evaluations; }

    // "FakeDocumentType: " and the name.
    std::string toStr() const override;
    uint16_t numProperties() const override;
    // {"name": name}.
    Poco::JSON::Object::Ptr serialize() override;
    void evaluate(indiscan::sensor::EvaluationContext::Ptr context,
                  indiscan::sensor::OpenIocIndicator::Ptr& indicator) override;

    // The factory for deserializeObjects: a fake with the stored name.
    static Ptr fromJson(Poco::JSON::Object::Ptr& json);

private:
    enum Kind { KIND_TEXT, KIND_TEXT_LIST, KIND_NUMBER };
    struct Slot {
        char code;
        Kind kind;
        unsigned fetches;
        indiscan::sensor::StringDocumentTypeProperty<false>::Ptr text;
        indiscan::sensor::StringListDocumentTypeProperty<true>::Ptr list;
        indiscan::sensor::UInt64DocumentTypeProperty<true>::Ptr number;
    };

    Slot& addSlot(char code, Kind kind);
    // Wraps a fetch so that it counts.
    indiscan::sensor::fetch_property_callback_t counted(std::size_t slot,
                                                        const std::function<bool()>& fetch);

    std::string _name;
    std::vector<Slot> _slots;
    unsigned _evaluations;
};

// A generator over a prepared list that counts how often it was asked.
template <typename T>
class CountingGenerator {
public:
    explicit CountingGenerator(const typename common::Vector<boost::shared_ptr<T>>::Ptr& objects)
        : _inner(objects), _calls(0) {}

    boost::shared_ptr<T> nextItem() {
        ++_calls;
        return _inner.nextItem();
    }
    unsigned calls() const { return _calls; }

    // Bound to this generator, which must outlive the loop.
    indiscan::sensor::DocumentTypeGenerator<T> generator() {
        return [this]() { return nextItem(); };
    }

private:
    indiscan::sensor::VectorBackedDocumentTypeGenerator<T> _inner;
    unsigned _calls;
};

// Indicators made from the readable description of QuestionEncoder.hpp.
indiscan::sensor::OpenIocIndicator::Ptr makeIndicator(const IndicatorSpec& spec);
indiscan::sensor::OpenIocIndicator::List::Ptr makeIndicators(
    const std::vector<IndicatorSpec>& specs);

// The indicator's hit or message lines, in order.
std::vector<std::string> resultLinesOf(const indiscan::sensor::OpenIocIndicator& indicator);
// The lines of an indicator ("aaaaaaaa") of the fields after the object was
// evaluated as the core loop evaluates it.
std::vector<std::string> linesAfterEvaluating(indiscan::sensor::ADocumentType& object,
                                              const std::vector<FieldSpec>& fields);

// A background evaluation context on the given clock; with `stopOnFirstHit`
// "0" or "1" the question carries that feature, with "" it does not.
indiscan::sensor::EvaluationContext::Ptr makeContext(
    const common::Clock::Ptr& clock = common::Clock::system(),
    const std::string& stopOnFirstHit = "");

}  // namespace testing
}  // namespace zelvor

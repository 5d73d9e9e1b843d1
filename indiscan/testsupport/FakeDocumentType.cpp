/*
 * Stands in for a real candidate object so that tests can see what an evaluation reads and how
 * often. The builder methods append one slot per property and give it a lazy fetch callback, which
 * finds its slot again by index and counts the call. An evaluation walks the slots in the order
 * they were added and stops at the first one whose terms fail, so the counters show how far it
 * got. Slots are to be added before evaluating, since slots and counters stay with the object from
 * one evaluation to the next. The free functions build indicators and contexts from short
 * descriptions and read the result lines back.
 */
#include "FakeDocumentType.hpp"

#include <boost/make_shared.hpp>

#include <indiscan/EvaluationExceptions.hpp>
#include <indiscan/Features.hpp>
#include <indiscan/IndicatorItem.hpp>
#include <indiscan/TermSteps.hpp>

namespace zelvor {
namespace testing {

using namespace indiscan::sensor;

FakeDocumentType::FakeDocumentType(const std::string& name) : _name(name), _evaluations(0) {}

// Only the pointer that belongs to the kind is filled in by the caller; the other two stay null.
// The reference returned points into the vector, so it is good only until the next slot is added.
FakeDocumentType::Slot& FakeDocumentType::addSlot(char code, Kind kind) {
    Slot slot;
    slot.code = code;
    slot.kind = kind;
    slot.fetches = 0;
    _slots.push_back(slot);
    return _slots.back();
}

fetch_property_callback_t FakeDocumentType::counted(std::size_t slot,
                                                    const std::function<bool()>& fetch) {
    // The object owns its properties, so the callbacks may hold a plain
    // pointer to it; slots are found by index, which survives the vector
    // growing.
    return [this, slot, fetch]() {
        // Counted before the fetch runs, so a fetch that raises is counted as well.
        ++_slots[slot].fetches;
        return fetch();
    };
}

FakeDocumentType& FakeDocumentType::text(char code, const std::string& value) {
    // Taken before the slot is added, so it is the position the new slot will get: with two slots
    // held it is 2. The callback needs it because the property it fills does not exist yet when
    // the callback is made.
    const std::size_t index = _slots.size();
    addSlot(code, KIND_TEXT).text = boost::make_shared<StringDocumentTypeProperty<false>>(
        counted(index, [this, index, value]() {
            _slots[index].text->assign(value);
            return true;
        }));
    return *this;
}

FakeDocumentType& FakeDocumentType::computedText(char code,
                                                 const std::function<std::string()>& compute) {
    const std::size_t index = _slots.size();
    addSlot(code, KIND_TEXT).text = boost::make_shared<StringDocumentTypeProperty<false>>(
        counted(index, [this, index, compute]() {
            // The function runs at the fetch and not here, so a test can tell from the count
            // whether an expensive value was asked for.
            _slots[index].text->assign(compute());
            return true;
        }));
    return *this;
}

FakeDocumentType& FakeDocumentType::nullText(char code) {
    const std::size_t index = _slots.size();
    // The callback passes on what notApplicable returns, as the absent case of textList does.
    addSlot(code, KIND_TEXT).text = boost::make_shared<StringDocumentTypeProperty<false>>(
        counted(index, [this, index]() { return notApplicable(_slots[index].text); }));
    return *this;
}

FakeDocumentType& FakeDocumentType::fetchedText(
    char code, const std::function<bool(const StringDocumentTypeProperty<false>::Ptr&)>& fetch) {
    const std::size_t index = _slots.size();
    addSlot(code, KIND_TEXT).text = boost::make_shared<StringDocumentTypeProperty<false>>(
        counted(index, [this, index, fetch]() { return fetch(_slots[index].text); }));
    return *this;
}

FakeDocumentType& FakeDocumentType::textList(char code, const std::vector<std::string>& values,
                                             bool present) {
    const std::size_t index = _slots.size();
    addSlot(code, KIND_TEXT_LIST).list = boost::make_shared<StringListDocumentTypeProperty<true>>(
        counted(index, [this, index, values, present]() {
            if (!present) {
                return notApplicable(_slots[index].list);
            }
            // Each fetch builds a new list from the captured values. Present with no values gives
            // an empty list, which is different from the null one above.
            common::Vector<std::string>::Ptr list =
                boost::make_shared<common::Vector<std::string>>();
            list->assign(values.begin(), values.end());
            *_slots[index].list = list;
            return true;
        }));
    return *this;
}

FakeDocumentType& FakeDocumentType::number(char code, unsigned long long value) {
    const std::size_t index = _slots.size();
    addSlot(code, KIND_NUMBER).number =
        boost::make_shared<UInt64DocumentTypeProperty<true>>(counted(index, [this, index, value]() {
            *_slots[index].number = value;
            return true;
        }));
    return *this;
}

// The first slot with the code answers. A code added twice therefore shows only the count of its
// first slot here, while totalFetches adds up both. An unknown code gives 0, the same as a
// property never fetched.
unsigned FakeDocumentType::fetches(char code) const {
    for (const Slot& slot : _slots) {
        if (slot.code == code) {
            return slot.fetches;
        }
    }
    return 0;
}

unsigned FakeDocumentType::totalFetches() const {
    unsigned total = 0;
    for (const Slot& slot : _slots) {
        total += slot.fetches;
    }
    return total;
}

std::string FakeDocumentType::toStr() const {
    return "FakeDocumentType: " + _name;
}

uint16_t FakeDocumentType::numProperties() const {
    return static_cast<uint16_t>(_slots.size());
}

// Slots and counters are left out, so an object that goes through this and fromJson comes back
// with its name and no properties.
Poco::JSON::Object::Ptr FakeDocumentType::serialize() {
    Poco::JSON::Object::Ptr json = new Poco::JSON::Object();
    json->set("name", _name);
    return json;
}

FakeDocumentType::Ptr FakeDocumentType::fromJson(Poco::JSON::Object::Ptr& json) {
    return boost::make_shared<FakeDocumentType>(json->getValue<std::string>("name"));
}

void FakeDocumentType::evaluate(EvaluationContext::Ptr /*context*/,
                                OpenIocIndicator::Ptr& indicator) {
    // Counted before the check for fields, so an evaluation with an empty indicator shows in the
    // count too.
    ++_evaluations;
    if (indicator->numFields() == 0) {
        return;
    }
    // One running count for the whole indicator: every slot's call gets the same variable, and
    // recordHit receives what it holds at the end.
    int satisfied = 0;
    for (const Slot& slot : _slots) {
        bool holds = false;
        switch (slot.kind) {
            case KIND_TEXT:
                holds =
                    allTermsHold<StringIndicatorItem>(*indicator, slot.code, slot.text, satisfied);
                break;
            case KIND_TEXT_LIST:
                holds =
                    allTermsHold<StringIndicatorItem>(*indicator, slot.code, slot.list, satisfied);
                break;
            case KIND_NUMBER:
                holds = allTermsHold<UInt64IndicatorItem>(*indicator, slot.code, slot.number,
                                                          satisfied);
                break;
        }
        // Leaving here skips both the remaining slots and the hit. With slots a, b and c and a
        // false term on b, the property of c is not touched and its fetch count stays as it was.
        if (!holds) {
            return;
        }
    }
    recordHit(*this, indicator, satisfied);
}

OpenIocIndicator::Ptr makeIndicator(const IndicatorSpec& spec) {
    OpenIocIndicator::Ptr indicator = boost::make_shared<OpenIocIndicator>(spec.id);
    // Fields go in as the description lists them, and a code given twice is added twice.
    for (const FieldSpec& field : spec.fields) {
        indicator->addField(
            boost::make_shared<OpenIocField>(field.code, field.condition, field.needle));
    }
    return indicator;
}

OpenIocIndicator::List::Ptr makeIndicators(const std::vector<IndicatorSpec>& specs) {
    OpenIocIndicator::List::Ptr indicators = boost::make_shared<OpenIocIndicator::List>();
    for (const IndicatorSpec& spec : specs) {
        indicators->push_back(makeIndicator(spec));
    }
    return indicators;
}

EvaluationContext::Ptr makeContext(const common::Clock::Ptr& clock,
                                   const std::string& stopOnFirstHit) {
    EvaluationContext::Ptr context =
        boost::make_shared<EvaluationContext>(true, "", "", "1", clock);
    // An absent feature and one set to "0" are different cases: "0" is not empty, so the feature
    // is set with that value.
    if (!stopOnFirstHit.empty()) {
        context->setFeature(boost::make_shared<features::StopOnFirstHitFeature>(
            boost::make_shared<features::Feature>(features::Feature_StopOnFirstHit,
                                                  stopOnFirstHit)));
    }
    return context;
}

std::vector<std::string> resultLinesOf(const OpenIocIndicator& indicator) {
    std::vector<std::string> lines;
    // A copy: held here for the loop.
    const IndicatorResult::List::Ptr results = indicator.results();
    for (const IndicatorResult::Ptr& result : *results) {
        lines.push_back(result->resultString());
    }
    return lines;
}

std::vector<std::string> linesAfterEvaluating(ADocumentType& object,
                                              const std::vector<FieldSpec>& fields) {
    // A fresh indicator for each call keeps lines of earlier evaluations out of the result. The
    // object is the caller's, so its counters go on rising over repeated calls.
    OpenIocIndicator::Ptr indicator = makeIndicator({"aaaaaaaa", fields});
    evaluateIndicatorAgainstObject(object, makeContext(), indicator);
    return resultLinesOf(*indicator);
}

}  // namespace testing
}  // namespace zelvor

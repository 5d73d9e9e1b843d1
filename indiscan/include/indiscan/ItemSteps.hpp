#pragma once

// An item's evaluation order, declared once as a table of steps (codes,
// property, term kind). `evaluate`, the property count, the existence check,
// the platform's binding and the tests' fetch-order checks all walk it:
//
//   const ItemSteps<PortItem>& PortItem::steps() {  // in PortItem.cpp
//       static const ItemSteps<PortItem> table(
//           {termStep<UIntIndicatorItem>('1', "LocalPort", &PortItem::LocalPort),
//            recordStep("A2", "Handles", &PortItem::Handles, "No handle terms", "Handle terms"),
//            propertyStep("0", "Text", &PortItem::Text, &PortItem::textHolds),  // own test
//            customStep<PortItem>("", &knownValuesHold)},  // reads no property of its own
//           ItemEnd{"Adding PortItem HIT: ", {false, "One or more terms not implemented"}});
//       return table;
//   }
//   numProperties() returns steps().numProperties(); evaluate(c, i) calls
//   steps().evaluate(*this, c, i); the platform body binds every fetch with
//   steps().bindProperties(*this, [this](const ItemStep<PortItem>& s) { ... }).

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <indiscan/DocumentTypeProperty.hpp>
#include <indiscan/EvaluationContext.hpp>
#include <indiscan/OpenIocIndicator.hpp>
#include <indiscan/TermSteps.hpp>

#include "Conversions.hpp"
#include "Exception.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// What a step sees of the evaluation of one object against one indicator.
// `satisfied` counts the terms that held so far.
struct StepRun {
    const EvaluationContext::Ptr& context;
    OpenIocIndicator::Ptr& indicator;
    const OpenIocIndicator& terms;
    int satisfied;
};

// One step of an item's evaluation order: the field codes it tests and the
// property it reads (none for steps that read no property of their own).
template <class Object>
struct ItemStep {
    // Whether every term of the step holds; adds those that held to the count.
    typedef std::function<bool(Object&, StepRun&)> Test;

    std::string codes;
    const char* property;
    Test holds;

    // The property's operations, empty for a step without property.
    std::function<bool(const Object&)> exists;
    std::function<void(Object&, const fetch_property_callback_t&)> bind;
    // The fetch of a property without meaning on this platform: null.
    std::function<bool(Object&)> notApplicable;
    // Sets the value from text as a term's needle reads it; for scripted
    // objects in tests. Raises for properties of records or lists.
    std::function<void(Object&, const std::string&)> assignText;
};

namespace detail {

template <class Value>
Value valueFromText(const std::string& text, const char* name) {
    if constexpr (std::is_same<Value, std::string>::value) {
        return text;
    } else if constexpr (std::is_same<Value, bool>::value) {
        return common::string_to_bool(text);
    } else if constexpr (std::is_same<Value, unsigned int>::value) {
        return common::string_to_uint(text);
    } else if constexpr (std::is_same<Value, unsigned long>::value) {
        return common::string_to_ulong(text);
    } else if constexpr (std::is_same<Value, unsigned long long>::value) {
        return common::string_to_uint64(text);
    } else {
        throw common::Exception(std::string("No text form for ") + name);
    }
}

}  // namespace detail

// A step on a property whose terms the item tests itself: codes it tests,
// the property, and the test (which fetches the property when it needs it).
template <class Object, class Property>
ItemStep<Object> propertyStep(std::string codes, const char* name,
                              boost::shared_ptr<Property> Object::*member,
                              typename ItemStep<Object>::Test holds) {
    ItemStep<Object> step;
    step.codes = std::move(codes);
    step.property = name;
    step.holds = std::move(holds);
    step.exists = [member](const Object& object) { return static_cast<bool>(object.*member); };
    step.bind = [member](Object& object, const fetch_property_callback_t& fetch) {
        object.*member = boost::make_shared<Property>(fetch);
    };
    step.notApplicable = [member](Object& object) { return sensor::notApplicable(object.*member); };
    step.assignText = [member, name](Object& object, const std::string& text) {
        *(object.*member) = detail::valueFromText<typename Property::value_type>(text, name);
    };
    return step;
}

// A property no term reads: counted, bound and checked like the others.
template <class Object, class Property>
ItemStep<Object> untestedProperty(const char* name, boost::shared_ptr<Property> Object::*member) {
    return propertyStep(std::string(), name, member, [](Object&, StepRun&) { return true; });
}

// The common step: every term of one code, in input order, as an Item
// against the property (allTermsHold).
template <class Item, class Object, class Property>
ItemStep<Object> termStep(char code, const char* name,
                          boost::shared_ptr<Property> Object::*member) {
    return propertyStep(
        std::string(1, code), name, member, [code, member](Object& object, StepRun& run) {
            return allTermsHold<Item>(run.terms, code, object.*member, run.satisfied);
        });
}

// A step that reads no property of its own (a comparison against values
// another step owns, say): it fetches nothing through the table.
template <class Object>
ItemStep<Object> customStep(std::string codes, typename ItemStep<Object>::Test holds) {
    ItemStep<Object> step;
    step.codes = std::move(codes);
    step.property = nullptr;
    step.holds = std::move(holds);
    return step;
}

// A record step: the terms of the given codes, in that order, must all hold
// for one and the same record of the list. They are counted as satisfied
// when the step starts; a step without such terms holds and fetches nothing.
// A null list holds for no term. A message the records leave is passed to
// the indicator, and the step fails.
template <class ListProperty>
bool someRecordHolds(StepRun& run, const std::string& codes,
                     const boost::shared_ptr<ListProperty>& list, const char* noTerms,
                     const char* someTerms) {
    // Most indicators have no record terms: decide that before building
    // anything, since every object that got this far comes through here.
    const OpenIocIndicator::FieldDictionary& fields = run.terms.fields();
    OpenIocIndicator::Ptr recordTerms;
    for (char code : codes) {
        const OpenIocIndicator::FieldDictionary::const_iterator found = fields.find(code);
        if (found == fields.end()) {
            continue;
        }
        if (!recordTerms) {
            recordTerms = boost::make_shared<OpenIocIndicator>(run.terms.indicatorId());
        }
        recordTerms->addFields(*found->second);
    }
    if (!recordTerms || recordTerms->numFields() == 0) {
        LOG_TRACE(noTerms);
        return true;
    }
    run.satisfied += recordTerms->numFields();
    LOG_DEBUG(someTerms);
    list->maybeFetch();
    BOOST_ASSERT(list->isSet());
    if (list->isNull()) {
        return false;
    }
    if (list->value()) {
        for (const auto& record : *list->value()) {
            record->evaluate(run.context, recordTerms);
            if (recordTerms->hasHit()) {
                break;
            }
        }
    }
    if (recordTerms->hasMessage()) {
        run.indicator->addMessageResult(recordTerms->message());
        return false;
    }
    return recordTerms->hasHit();
}

template <class Object, class ListProperty>
ItemStep<Object> recordStep(std::string codes, const char* name,
                            boost::shared_ptr<ListProperty> Object::*member, const char* noTerms,
                            const char* someTerms) {
    const std::string recordCodes = codes;
    return propertyStep(std::move(codes), name, member,
                        [recordCodes, member, noTerms, someTerms](Object& object, StepRun& run) {
                            return someRecordHolds(run, recordCodes, object.*member, noTerms,
                                                   someTerms);
                        });
}

// How an evaluation ends once every step held.
struct ItemEnd {
    const char* hitLog = nullptr;  // logged at trace level before the hit text
    TermsNotImplemented unknownTerms = kInternalTermsNotImplemented;
    // Whether an indicator without terms matches every object.
    bool hitWithoutTerms = false;
};

// An item's steps in evaluation order, and what walks them.
template <class Object>
class ItemSteps {
public:
    typedef ItemStep<Object> Step;
    typedef std::function<fetch_property_callback_t(const Step& step)> CallbackFor;

    explicit ItemSteps(std::vector<Step> steps, ItemEnd end = ItemEnd())
        : _steps(std::move(steps)), _end(end) {
        std::set<std::string> seen;
        for (const Step& step : _steps) {
            if (step.property != nullptr && seen.insert(step.property).second) {
                _properties.push_back(&step);
            }
        }
    }

    ItemSteps(const ItemSteps&) = delete;
    ItemSteps& operator=(const ItemSteps&) = delete;

    const std::vector<Step>& steps() const { return _steps; }
    // The steps that name a property, one per property, in evaluation order.
    const std::vector<const Step*>& properties() const { return _properties; }
    uint16_t numProperties() const { return static_cast<uint16_t>(_properties.size()); }

    // The step of the named property; raises when the table has none.
    const Step& property(const std::string& name) const {
        for (const Step* step : _properties) {
            if (name == step->property) {
                return *step;
            }
        }
        throw common::Exception("No step reads " + name);
    }

    bool allPropertiesExist(const Object& object) const {
        for (const Step* step : _properties) {
            if (!step->exists(object)) {
                return false;
            }
        }
        return true;
    }

    // Gives every property its object, fetched through the callback that
    // callbackFor returns for its step.
    void bindProperties(Object& object, const CallbackFor& callbackFor) const {
        for (const Step* step : _properties) {
            step->bind(object, callbackFor(*step));
        }
    }

    // Every step must hold, in order; the first that does not ends the
    // evaluation without a hit or a message, so later properties are never
    // fetched.
    // Whether the object was a hit.
    bool evaluate(Object& object, const EvaluationContext::Ptr& context,
                  OpenIocIndicator::Ptr& indicator) const {
        const OpenIocIndicator& terms = *indicator;
        if (terms.fields().empty() && !_end.hitWithoutTerms) {
            return false;
        }
        StepRun run{context, indicator, terms, 0};
        for (const Step& step : _steps) {
            if (!step.holds(object, run)) {
                return false;
            }
        }
        recordHit(object, indicator, run.satisfied, _end.hitLog, _end.unknownTerms);
        return true;
    }

private:
    const std::vector<Step> _steps;
    const ItemEnd _end;
    std::vector<const Step*> _properties;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

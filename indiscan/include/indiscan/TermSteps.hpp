#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include <indiscan/DocumentTypes.hpp>
#include <indiscan/EvaluationExceptions.hpp>
#include <indiscan/IndicatorItem.hpp>
#include <indiscan/OpenIocIndicator.hpp>

#include "Exception.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// One step of an object's evaluation: every term of one code, in input
// order, as an Item (built from the field and `extra`) against the property.
// False at the first term that does not hold; counts the terms that hold.
template <class Item, class Property, class... Extra>
bool allTermsHold(const OpenIocIndicator& indicator, char code,
                  const boost::shared_ptr<Property>& property, int& satisfied,
                  const Extra&... extra) {
    // Looked up rather than getFieldList: no empty list is made for every code
    // an indicator does not use, on every object evaluated.
    const OpenIocField::List* const fields = indicator.fieldsOf(code);
    if (fields == nullptr) {
        return true;
    }
    // The indicator holds the terms and the object the property for the whole
    // step, so the items get pointers that share no ownership (aliasing an
    // empty pointer): copying them then costs no atomic count update, which
    // would otherwise be most of the cost of one term.
    const boost::shared_ptr<Property> unownedProperty(boost::shared_ptr<Property>(),
                                                      property.get());
    for (const OpenIocField::Ptr& field : *fields) {
        bool holds;
        if constexpr (sizeof...(Extra) == 0) {
            // Made from the term alone: the term keeps one item of the class.
            // Called by its own class, the item is exactly that class.
            holds = keptItemFor<Item>(field).Item::evaluate(unownedProperty);
        } else {
            // Items that take something of the object are made per object.
            const OpenIocField::Ptr unownedTerm(OpenIocField::Ptr(), field.get());
            holds = Item(unownedTerm, extra...).evaluate(unownedProperty);
        }
        if (!holds) {
            return false;
        }
        ++satisfied;
    }
    return true;
}

// What an object raises when a term's code names none of its properties:
// a fatal evaluation error that ends the indicator, or (fatal false) a plain
// common::Exception, a warning after which the indicator is tried on the next
// object.
struct TermsNotImplemented {
    bool fatal;
    const char* text;
};
constexpr TermsNotImplemented kInternalTermsNotImplemented{
    true, "Internal Error: One or more terms not implemented"};

// The end of an object's evaluation once every step held: a term that no
// step tested (its code names no property of the object) is an error, as
// `unknown` says; otherwise the object is a hit, named by its text. With a
// log text, the hit is logged at trace level after it.
inline void recordHit(const ADocumentType& object, OpenIocIndicator::Ptr& indicator, int satisfied,
                      const char* logText = nullptr,
                      const TermsNotImplemented& unknown = kInternalTermsNotImplemented) {
    if (satisfied != indicator->numFields()) {
        if (unknown.fatal) {
            throw FatalEvaluationException(unknown.text);
        }
        throw common::Exception(unknown.text);
    }
    const std::string text = object.toStr();
    indicator->addHitResult(text);
    if (logText != nullptr) {
        LOG_TRACE(logText << text);
    }
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

/*
 * Holds the property model of processes and their handles and tests indicator terms against it.
 * One static step table ties each term code and property name to a member of the process item;
 * evaluation, property counting and the binding of fetches by name all go through it. The
 * constructor fills only the identity and the handles property, so the remaining properties must
 * get their objects before anything reads them. Handles are evaluated by their own short chain of
 * checks, outside the table.
 */
#include "items/process/ProcessItem.hpp"

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>

#include <indiscan/EvaluationExceptions.hpp>
#include <indiscan/IndicatorItem.hpp>
#include <indiscan/ItemSteps.hpp>
#include <indiscan/TermSteps.hpp>

#include "Exception.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// Processes and handles name an unknown code without the "Internal Error: "
// of other items.
const TermsNotImplemented kTermsNotImplemented{true, "One or more terms not implemented"};

}  // namespace

// ---------------------------------------------------------------------------
// Handles

ProcessHandleDocumentType::ProcessHandleDocumentType(const std::string& type,
                                                     const std::string& name)
    : Name(boost::make_shared<UTF8StringDocumentTypeProperty<false>>(name)),
      Type(boost::make_shared<UTF8StringDocumentTypeProperty<false>>(type)) {}

ProcessHandleDocumentType::~ProcessHandleDocumentType() = default;

std::string ProcessHandleDocumentType::toStr() const {
    return "ProcessHandle: " + Name->value() + " (" + Type->value() + ")";
}

uint16_t ProcessHandleDocumentType::numProperties() const {
    return 2;
}

Poco::JSON::Object::Ptr ProcessHandleDocumentType::serialize() {
    throw common::Exception("serialize not implemented");
}

// Name terms are tried first, and && skips the Type terms once one of them fails. The same counter
// goes through both calls and on to recordHit(), which is reached only when both hold.
void ProcessHandleDocumentType::evaluate(EvaluationContext::Ptr /*context*/,
                                         OpenIocIndicator::Ptr& indicator) {
    int satisfied = 0;
    if (allTermsHold<StringIndicatorItem>(*indicator, 'A', Name, satisfied) &&
        allTermsHold<StringIndicatorItem>(*indicator, '2', Type, satisfied)) {
        recordHit(*this, indicator, satisfied, nullptr, kTermsNotImplemented);
    }
}

ProcessHandleProperty::ProcessHandleProperty(const fetch_property_callback_t& fetch)
    : DocumentTypeProperty<ProcessHandleDocumentType::List::Ptr>(fetch) {}

// ---------------------------------------------------------------------------
// The process item

const ItemSteps<ProcessItem>& ProcessItem::steps() {
    typedef ProcessItem P;
    // Built at the first call and then shared by all items: it holds pointers to members, not
    // values. The names are also the keys bindFetch() looks up, so renaming one means changing its
    // callers, and adding a step breaks the asserts that expect 8.
    static const ItemSteps<ProcessItem> table(
        {termStep<UIntIndicatorItem>('1', "PID", &P::PID),
         termStep<UIntIndicatorItem>('6', "ParentPID", &P::ParentPID),
         termStep<StringIndicatorItem>('3', "Name", &P::Name),
         termStep<StringIndicatorItem>('4', "Path", &P::Path),
         termStep<StringIndicatorItem>('5', "Arguments", &P::Arguments),
         termStep<UInt64IndicatorItem>('7', "KernelTime", &P::KernelTime),
         termStep<UInt64IndicatorItem>('8', "UserTime", &P::UserTime),
         recordStep("A2", "Handles", &P::Handles, "No handles items to evaluate",
                    "We have handle related items to evaluate")},
        ItemEnd{nullptr, kTermsNotImplemented, /*hitWithoutTerms=*/true});
    return table;
}

// Path, Arguments, KernelTime and UserTime stay empty pointers here, so using them before they are
// bound would dereference null.
ProcessItem::ProcessItem(const std::string& source, unsigned int pid, const std::string& name,
                         unsigned int parentPid, const fetch_property_callback_t& handlesFetch)
    : PID(boost::make_shared<UIntDocumentTypeProperty<true>>(pid)),
      Name(boost::make_shared<Text>(name)),
      ParentPID(boost::make_shared<UIntDocumentTypeProperty<true>>(parentPid)),
      Handles(boost::make_shared<ProcessHandleProperty>(handlesFetch)),
      _source(source) {}

ProcessItem::~ProcessItem() = default;

bool ProcessItem::allPropertiesExist() const {
    return steps().allPropertiesExist(*this);
}

void ProcessItem::bindFetch(const std::string& property, const fetch_property_callback_t& fetch) {
    steps().property(property).bind(*this, fetch);
}

// Each bind comes before its setNull(), because that call goes through a pointer the constructor
// left empty.
void ProcessItem::bindTimesAsNull() {
    bindFetch("KernelTime", &fail_fetch);
    KernelTime->setNull();
    bindFetch("UserTime", &fail_fetch);
    UserTime->setNull();
    BOOST_ASSERT(KernelTime->isNull());
    BOOST_ASSERT(UserTime->isNull());
}

std::string ProcessItem::toStr() const {
    BOOST_ASSERT(8 == (*this).numProperties());
    std::string text = "ProcessItem: [" + _source + "] " + Name->value() + " (" +
                       std::to_string(PID->value()) + ") ";
    // The order matters: isSet() is asked first, so a path not yet settled is neither tested for
    // null nor read. Without a path, pid 7 named "a" from "live" gives "ProcessItem: [live] a (7)
    // ", trailing blank included.
    if (Path->isSet() && !Path->isNull()) {
        text += Path->value();
    }
    return text;
}

uint16_t ProcessItem::numProperties() const {
    return steps().numProperties();
}

Poco::JSON::Object::Ptr ProcessItem::serialize() {
    throw common::Exception("serialize not implemented");
}

void ProcessItem::evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) {
    // Eight is the seven single-term steps plus the one for handles, which counts once although it
    // takes two codes.
    BOOST_ASSERT(8 == (*this).numProperties());
    steps().evaluate(*this, context, indicator);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

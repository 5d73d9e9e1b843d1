#include "items/process/ProcessItem.hpp"

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>

#include <indiscan/EvaluationExceptions.hpp>
#include <indiscan/IndicatorItem.hpp>
#include <indiscan/TermSteps.hpp>

#include "Exception.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// Processes and handles name an unknown code without the "Internal Error: "
// of other items.
void recordProcessHit(const ADocumentType& object, OpenIocIndicator::Ptr& indicator,
                      int satisfied) {
    if (satisfied != indicator->numFields()) {
        throw FatalEvaluationException("One or more terms not implemented");
    }
    indicator->addHitResult(object.toStr());
}

// The handle step: every handle term ('A' names, then '2' types) must hold
// for one and the same handle. Adds the number of handle terms to
// `satisfied`; true when there are none. Null handles satisfy no term.
bool someHandleHolds(ProcessItem& item, const EvaluationContext::Ptr& context,
                     OpenIocIndicator::Ptr& indicator, int& satisfied) {
    const OpenIocIndicator::FieldDictionary& fields = indicator->fields();
    OpenIocIndicator::Ptr handleTerms;
    for (char code : {'A', '2'}) {
        const OpenIocIndicator::FieldDictionary::const_iterator found = fields.find(code);
        if (found == fields.end()) {
            continue;
        }
        if (!handleTerms) {
            handleTerms = boost::make_shared<OpenIocIndicator>(indicator->indicatorId());
        }
        handleTerms->addFields(*found->second);
    }
    if (!handleTerms || handleTerms->numFields() == 0) {
        LOG_TRACE("No handles items to evaluate");
        return true;
    }
    satisfied += handleTerms->numFields();
    LOG_DEBUG("We have handle related items to evaluate");
    item.Handles->maybeFetch();
    BOOST_ASSERT(item.Handles->isSet());
    if (item.Handles->isNull() || !item.Handles->value()) {
        return false;
    }
    for (const ProcessHandleDocumentType::Ptr& handle : *item.Handles->value()) {
        handle->evaluate(context, handleTerms);
        if (handleTerms->hasHit()) {
            break;
        }
    }
    if (handleTerms->hasMessage()) {
        indicator->addMessageResult(handleTerms->message());
        return false;
    }
    return handleTerms->hasHit();
}

}  // namespace

const std::vector<ProcessItem::Step>& ProcessItem::steps() {
    typedef ProcessItem P;
    static const std::vector<Step> table = {
        {'1', "PID",
         [](P& p, const EvaluationContext::Ptr&, OpenIocIndicator::Ptr& i, int& s) {
             return allTermsHold<UIntIndicatorItem>(*i, '1', p.PID, s);
         }},
        {'6', "ParentPID",
         [](P& p, const EvaluationContext::Ptr&, OpenIocIndicator::Ptr& i, int& s) {
             return allTermsHold<UIntIndicatorItem>(*i, '6', p.ParentPID, s);
         }},
        {'3', "Name",
         [](P& p, const EvaluationContext::Ptr&, OpenIocIndicator::Ptr& i, int& s) {
             return allTermsHold<StringIndicatorItem>(*i, '3', p.Name, s);
         }},
        {'4', "Path",
         [](P& p, const EvaluationContext::Ptr&, OpenIocIndicator::Ptr& i, int& s) {
             return allTermsHold<StringIndicatorItem>(*i, '4', p.Path, s);
         }},
        {'5', "Arguments",
         [](P& p, const EvaluationContext::Ptr&, OpenIocIndicator::Ptr& i, int& s) {
             return allTermsHold<StringIndicatorItem>(*i, '5', p.Arguments, s);
         }},
        {'7', "KernelTime",
         [](P& p, const EvaluationContext::Ptr&, OpenIocIndicator::Ptr& i, int& s) {
             return allTermsHold<UInt64IndicatorItem>(*i, '7', p.KernelTime, s);
         }},
        {'8', "UserTime",
         [](P& p, const EvaluationContext::Ptr&, OpenIocIndicator::Ptr& i, int& s) {
             return allTermsHold<UInt64IndicatorItem>(*i, '8', p.UserTime, s);
         }},
        {'A', "Handles", &someHandleHolds},
    };
    return table;
}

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

void ProcessHandleDocumentType::evaluate(EvaluationContext::Ptr /*context*/,
                                         OpenIocIndicator::Ptr& indicator) {
    int satisfied = 0;
    if (allTermsHold<StringIndicatorItem>(*indicator, 'A', Name, satisfied) &&
        allTermsHold<StringIndicatorItem>(*indicator, '2', Type, satisfied)) {
        recordProcessHit(*this, indicator, satisfied);
    }
}

ProcessHandleProperty::ProcessHandleProperty(const fetch_property_callback_t& fetch)
    : DocumentTypeProperty<ProcessHandleDocumentType::List::Ptr>(fetch) {}

// ---------------------------------------------------------------------------
// The process item

ProcessItem::ProcessItem(const std::string& source, unsigned int pid, const std::string& name,
                         unsigned int parentPid, const fetch_property_callback_t& handlesFetch)
    : PID(boost::make_shared<UIntDocumentTypeProperty<true>>(pid)),
      Name(boost::make_shared<Text>(name)),
      ParentPID(boost::make_shared<UIntDocumentTypeProperty<true>>(parentPid)),
      Handles(boost::make_shared<ProcessHandleProperty>(handlesFetch)),
      _source(source) {}

ProcessItem::~ProcessItem() = default;

bool ProcessItem::allPropertiesExist() const {
    return PID && Name && ParentPID && Path && Arguments && KernelTime && UserTime && Handles;
}

std::string ProcessItem::toStr() const {
    BOOST_ASSERT(8 == (*this).numProperties());
    std::string text = "ProcessItem: [" + _source + "] " + Name->value() + " (" +
                       std::to_string(PID->value()) + ") ";
    if (Path->isSet() && !Path->isNull()) {
        text += Path->value();
    }
    return text;
}

uint16_t ProcessItem::numProperties() const {
    return 8;
}

Poco::JSON::Object::Ptr ProcessItem::serialize() {
    throw common::Exception("serialize not implemented");
}

void ProcessItem::evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) {
    BOOST_ASSERT(8 == (*this).numProperties());
    int satisfied = 0;
    for (const Step& step : steps()) {
        if (!step.holds(*this, context, indicator, satisfied)) {
            return;
        }
    }
    recordProcessHit(*this, indicator, satisfied);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

/*
 * Evaluates indicators against one freshly made SystemInfoItem per call, wrapped in a
 * single-element list so that the shared evaluation loop can draw it from a generator.
 */
#include "items/systeminfo/SystemInfoItemHandler.hpp"

#include <boost/make_shared.hpp>

#include "items/systeminfo/SystemInfoItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

SystemInfoItemHandler::SystemInfoItemHandler() : OpenIocHandler("SystemInfoItem") {}

SystemInfoItemHandler::~SystemInfoItemHandler() = default;

void SystemInfoItemHandler::evaluate(const EvaluationContext::Ptr& context,
                                     const OpenIocIndicator::List::Ptr& indicators) {
    typedef VectorBackedDocumentTypeGenerator<SystemInfoItem> Generator;
    const Generator::List::Ptr items = boost::make_shared<Generator::List>();
    items->push_back(SystemInfoItem::make());
    Generator generator(items);
    // The lambda borrows the local generator by reference, so it must not be kept beyond this
    // call.
    evaluateIndicatorsAgainstObjects<SystemInfoItem>(
        context, indicators, [&generator]() { return generator.nextItem(); });
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

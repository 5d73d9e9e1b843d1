/*
 * Reduces the fetch callback of a property to a plain function pointer and a context pointer. A
 * callback that is fail_fetch itself needs no allocation, any other is copied to the heap and
 * called through callHeld. The shared fetchers that raise live here too.
 */
#include <indiscan/DocumentTypeProperty.hpp>

#include <cstdlib>

#include <indiscan/EvaluationExceptions.hpp>

#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

bool fail_fetch() {
    BOOST_ASSERT_MSG(false,
                     "Evaluation failed because no fetch callback provided on optional property");
    std::abort();  // the assertion handler does not return
}

namespace {

bool callFail(void*) {
    return fail_fetch();
}

}  // namespace

PropertyFetch::PropertyFetch(const fetch_property_callback_t& fetch) {
    const auto* const function = fetch.target<bool (*)()>();
    // Matches only when fail_fetch was stored as a bare function pointer; a lambda around it takes
    // the heap branch.
    if (function && *function == &fail_fetch) {
        _call = &callFail;
        _context = nullptr;
    } else {
        _call = &callHeld;
        _context = new fetch_property_callback_t(fetch);
    }
}

PropertyFetch::~PropertyFetch() {
    if (_call == &callHeld) {
        delete static_cast<fetch_property_callback_t*>(_context);
    }
}

PropertyFetch::Binding PropertyFetch::never() {
    return Binding{&callFail, nullptr};
}

bool PropertyFetch::callHeld(void* held) {
    return (*static_cast<const fetch_property_callback_t*>(held))();
}

bool throwNotYetImplementedFor(const std::string& name) {
    LOG_INFO("Throwing IndicatorItemNotYetImplemented for: " << name);
    throw IndicatorItemNotYetImplemented(name);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

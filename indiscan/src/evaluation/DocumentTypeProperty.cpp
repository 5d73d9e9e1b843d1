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

bool throwNotYetImplementedFor(const std::string& name) {
    LOG_INFO("Throwing IndicatorItemNotYetImplemented for: " << name);
    throw IndicatorItemNotYetImplemented(name);
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

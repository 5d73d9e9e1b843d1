/*
 * Runs the probe in two passes through the same method. The foreground pass works out a time limit
 * and submits the question as a job, which ends by throwing, so the loop over the indicators is
 * left to the background pass. There, waits and sleeps hold the run up before the hits of the same
 * indicator are recorded.
 */
#include "background/BackgroundProbeHandler.hpp"

#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <thread>

#include "Conversions.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

typedef std::chrono::steady_clock SteadyClock;

// Looks every 10 ms, and a lookup error counts as not there yet. Running out of time is no error:
// the caller goes on as if the file had come.
void waitForFile(const std::string& path) {
    const SteadyClock::time_point end =
        SteadyClock::now() + std::chrono::seconds(BackgroundProbeHandler::kMaxWaitSeconds);
    boost::system::error_code ec;
    while (!boost::filesystem::exists(path, ec) && SteadyClock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

BackgroundProbeHandler::BackgroundProbeHandler() : OpenIocHandler("BackgroundProbe") {}

BackgroundProbeHandler::~BackgroundProbeHandler() = default;

void BackgroundProbeHandler::evaluate(const EvaluationContext::Ptr& context,
                                      const OpenIocIndicator::List::Ptr& indicators) {
    if (!context->isBackground()) {
        unsigned int timeout = kDefaultTimeoutSeconds;
        if (!indicators->empty()) {
            const OpenIocField::List::Ptr limits = indicators->front()->getFieldList('t');
            if (!limits->empty()) {
                timeout = common::string_to_uint(limits->front()->needle());
            }
        }
        submitSelfBackground(context, timeout, kExpireSeconds, documentType());
    }
    for (const OpenIocIndicator::Ptr& indicator : *indicators) {
        const OpenIocField::List::Ptr waits = indicator->getFieldList('w');
        // The limit starts anew for each file, so two files that never appear take about 240
        // seconds.
        for (const OpenIocField::Ptr& field : *waits) {
            waitForFile(field->needle());
        }
        const OpenIocField::List::Ptr sleeps = indicator->getFieldList('s');
        for (const OpenIocField::Ptr& field : *sleeps) {
            std::this_thread::sleep_for(
                std::chrono::seconds(common::string_to_uint(field->needle())));
        }
        const OpenIocField::List::Ptr hits = indicator->getFieldList('h');
        for (const OpenIocField::Ptr& field : *hits) {
            indicator->addHitResult(field->needle());
        }
    }
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

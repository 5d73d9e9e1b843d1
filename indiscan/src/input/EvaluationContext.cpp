/*
 * Keeps the unparsed request text and work hash of one evaluation, with a clock that stamps its
 * start and decides when its end time has come.
 */
#include <indiscan/EvaluationContext.hpp>

#include <boost/assert.hpp>

namespace zelvor {
namespace indiscan {
namespace sensor {

EvaluationContext::EvaluationContext(bool background, const std::string& features,
                                     const std::string& input, const std::string& workHash,
                                     const common::Clock::Ptr& clock)
    : _background(background),
      _clock(clock),
      _startTime(clock->now()),
      _endTime(0),
      _input(input),
      _features(features),
      _workHash(workHash) {}

bool EvaluationContext::isEndTime() const {
    // Zero means no limit; otherwise the end second itself already counts as reached.
    return _endTime != 0 && _clock->now() >= _endTime;
}

const std::string& EvaluationContext::workHash() const {
    BOOST_ASSERT_MSG(!_workHash.empty(),
                     "no work hash set. This should never happen outside of test");
    return _workHash;
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

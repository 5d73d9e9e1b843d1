#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <functional>

#include <indiscan/OpenIocIndicator.hpp>

#include "Containers.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// The candidates of one indicator from two sources, the first's before the
// second's. Each source is asked once, the second only when the core loop
// wants more candidates after the first's; what a source returns is not
// looked at (a failing source has told the indicator itself).
template <class T>
class SourcesInOrder {
public:
    typedef common::Vector<boost::shared_ptr<T>> List;
    typedef std::function<bool(OpenIocIndicator::Ptr& indicator, typename List::Ptr& out)> Source;

    SourcesInOrder(const OpenIocIndicator::Ptr& indicator, const Source& first,
                   const Source& second)
        : _indicator(indicator), _sources{first, second}, _positions{0, 0} {}

    // The next candidate, or empty when both sources are used up.
    boost::shared_ptr<T> nextItem() {
        for (int i = 0; i < 2; ++i) {
            if (!_lists[i]) {
                _lists[i] = boost::make_shared<List>();
                _sources[i](_indicator, _lists[i]);
            }
            if (_positions[i] < _lists[i]->size()) {
                return (*_lists[i])[_positions[i]++];
            }
        }
        return boost::shared_ptr<T>();
    }

private:
    OpenIocIndicator::Ptr _indicator;
    Source _sources[2];
    typename List::Ptr _lists[2];
    std::size_t _positions[2];
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include <indiscan/OpenIocIndicator.hpp>

#include "Containers.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// The SID text (S-1-5-...) of a local account; raises any std::exception
// when the name does not resolve. Only a platform with a registry has one;
// elsewhere reaching it is an internal error.
std::string resolve_username_to_sid(const std::string& userName);

namespace registryitem {

// Where a registry walk starts: a key of a hive, and whether the walk goes
// below it. A key path is kept without leading or trailing backslashes.
class RegistrySearchStartingPoint {
public:
    typedef boost::shared_ptr<RegistrySearchStartingPoint> Ptr;
    typedef common::Vector<Ptr> List;
    // Resolves a user name to a SID text; the planner's seam for tests.
    typedef std::function<std::string(const std::string&)> UsernameResolver;

    RegistrySearchStartingPoint(uint32_t hive, const std::string& keyPath, bool recursive);

    uint32_t hive() const { return _hive; }
    const std::string& keyPath() const { return _keyPath; }
    bool recursive() const { return _recursive; }

    // "<RegistrySearchStartingPoint: 0x80000002\software recursive: 1>"; logs only.
    std::string toStr() const;

    // Whether a walk from here meets the other point's key: same hive, and
    // the other's path is this path or (when this walk is recursive) starts
    // with it as a text prefix. Prefixes are texts here on purpose: a
    // "contains" key-path term is planned as a key prefix.
    bool contains(const RegistrySearchStartingPoint& other) const;

    // Whether a recursive walk from here also walks the other (recursive)
    // point, by whole path components: software\foo walks
    // software\foo\bar, never software\foobar.
    bool walksOver(const RegistrySearchStartingPoint& other) const;

    // Non-recursive points as given, in order; then the recursive points that
    // no earlier-kept recursive point walks over, in order.
    static List::Ptr prioritizeAndReduce(const List::Ptr& points);

    // The start point from which the indicator is evaluated below the
    // potential start point (a hive root), or an empty pointer when it has
    // none there. Raises for a hive name it does not know, a path without a
    // hive, and a negated user-name term.
    static Ptr maybeCreateFor(const OpenIocIndicator::Ptr& indicator,
                              const RegistrySearchStartingPoint& potential,
                              const UsernameResolver& resolveUsername = &resolve_username_to_sid);

private:
    uint32_t _hive;
    std::string _keyPath;
    bool _recursive;
};

}  // namespace registryitem
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

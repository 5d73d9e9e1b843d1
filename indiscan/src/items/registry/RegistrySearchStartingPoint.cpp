/*
 * Plans where a registry walk starts for one indicator and thins out lists of such starts.
 * maybeCreateFor begins with a copy of the potential start point and applies the user-name, hive,
 * path and key-path terms in that fixed order. An empty pointer means that the indicator has no
 * start under this root, while an exception means that a term could not be planned.
 * prioritizeAndReduce takes finished points and drops recursive ones that another recursive walk
 * covers. Narrowing compares paths with contains, a text prefix test, whereas the reduction uses
 * walksOver, which respects key boundaries.
 */
#include "items/registry/RegistrySearchStartingPoint.hpp"

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <exception>
#include <sstream>
#include <vector>

#include <indiscan/EvaluationExceptions.hpp>
#include <indiscan/IndicatorItem.hpp>
#include <indiscan/RegistryItem.hpp>

#include "Exception.hpp"
#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {
namespace registryitem {

namespace {

// Lowers A to Z and leaves other bytes alone, so the result does not depend on the locale. Key
// paths that differ in the case of a non-ASCII letter therefore compare as different.
std::string lowerCopy(const std::string& text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

// compare clips its range at the end of the text, so a text shorter than the prefix gives false
// and does not raise. An empty prefix matches any text, which lets a recursive hive root contain
// every key of its hive.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool isSearchCode(char code) {
    return code == REGISTRYITEM_TAG_PATH || code == REGISTRYITEM_TAG_KEYPATH ||
           code == REGISTRYITEM_TAG_HIVE || code == REGISTRYITEM_TAG_USERNAME;
}

bool hasNonSearchFields(const OpenIocIndicator& indicator) {
    for (const auto& entry : indicator.fields()) {
        const char code = entry.first;
        if (code >= '0' && code <= '9' && !isSearchCode(code) && !entry.second->empty()) {
            return true;
        }
    }
    return false;
}

// The reference points into the indicator, or to one shared empty list when the code is absent, so
// callers can loop without a null check. It must not outlive the indicator's own list.
const OpenIocField::List& fieldsOf(const OpenIocIndicator& indicator, char code) {
    static const OpenIocField::List none;
    const auto found = indicator.fields().find(code);
    return found == indicator.fields().end() ? none : *found->second;
}

// The planner's result while the terms narrow it.
class Narrowing {
public:
    explicit Narrowing(const RegistrySearchStartingPoint& potential)
        : _result(boost::make_shared<RegistrySearchStartingPoint>(potential)) {}

    const RegistrySearchStartingPoint::Ptr& result() const { return _result; }

    // A term the walk must satisfy: the result narrows to the candidate, or
    // there is no start point when the result does not reach it.
    bool include(const RegistrySearchStartingPoint::Ptr& candidate) {
        if (!_result->contains(*candidate)) {
            LOG_TRACE("No starting point because " << _result->toStr() << " does not contain "
                                                   << candidate->toStr());
            return false;
        }
        // The candidate replaces the result whole, recursive flag included; nothing is merged. A
        // recursive software followed by software\vendor leaves software\vendor, and a later
        // software is then refused because the result no longer contains it. The order of terms
        // therefore matters.
        _result = candidate;
        LOG_TRACE("Reduced result down to: " << _result->toStr());
        return true;
    }

    // A term that excludes the candidate's key: no start point when the
    // result lies wholly inside it.
    bool exclude(const RegistrySearchStartingPoint::Ptr& candidate) {
        if (_result->contains(*candidate)) {
            LOG_TRACE("No starting point because " << _result->toStr() << " contains "
                                                   << candidate->toStr());
            return false;
        }
        return true;
    }

private:
    RegistrySearchStartingPoint::Ptr _result;
};

}  // namespace

RegistrySearchStartingPoint::RegistrySearchStartingPoint(uint32_t hive, const std::string& keyPath,
                                                         bool recursive)
    : _hive(hive), _keyPath(keyPath), _recursive(recursive) {
    sanitize_keypath(_keyPath);
}

std::string RegistrySearchStartingPoint::toStr() const {
    std::ostringstream text;
    text << "<RegistrySearchStartingPoint: 0x" << std::hex << _hive << "\\" << _keyPath
         << " recursive: " << (_recursive ? 1 : 0) << ">";
    return text.str();
}

bool RegistrySearchStartingPoint::contains(const RegistrySearchStartingPoint& other) const {
    if (_hive != other._hive) {
        return false;
    }
    const std::string mine = lowerCopy(_keyPath);
    const std::string theirs = lowerCopy(other._keyPath);
    if (!startsWith(theirs, mine)) {
        return false;
    }
    // After the prefix test, equal lengths mean equal paths, and a walk meets its own key whether
    // or not it is recursive. A longer path, such as software\vendor seen from software, needs the
    // recursive flag.
    if (mine.size() == theirs.size()) {
        return true;
    }
    return _recursive;
}

bool RegistrySearchStartingPoint::walksOver(const RegistrySearchStartingPoint& other) const {
    if (_hive != other._hive || !_recursive) {
        return false;
    }
    const std::string mine = lowerCopy(_keyPath);
    const std::string theirs = lowerCopy(other._keyPath);
    // An empty path needs its own test, because the appended backslash would make it a prefix that
    // no stored path has. For software\foo the prefix is software\foo\, which software\foo\bar has
    // and software\foobar lacks.
    return mine.empty() || mine == theirs || startsWith(theirs, mine + "\\");
}

// The input list stays as it is, and the result shares its point objects. Non-recursive points
// skip the reduction even when they are duplicates or lie below a recursive point, and they come
// first in the result.
RegistrySearchStartingPoint::List::Ptr RegistrySearchStartingPoint::prioritizeAndReduce(
    const List::Ptr& points) {
    LOG_TRACE("Start the prioritization and reduction of starting points");
    const List::Ptr result = boost::make_shared<List>();
    List recursive;
    for (const Ptr& point : *points) {
        if (point->recursive()) {
            recursive.push_back(point);
        } else {
            LOG_TRACE("Starting poing is non-recursive. Keeping it as-is" << point->toStr());
            result->push_back(point);
        }
    }
    BOOST_ASSERT_MSG(points->size() == result->size() + recursive.size(),
                     "items->size() == (result->size()) + (recursive->size())");

    // Points are marked by index and not erased, so the input order survives and the indexes stay
    // valid inside the nested loops.
    std::vector<bool> kept(recursive.size(), true);
    bool dropped = true;
    // A repeat follows a pass that cleared at least one mark, and marks are never set again, so
    // the loop must end.
    while (dropped) {
        dropped = false;
        for (std::size_t a = 0; a < recursive.size(); ++a) {
            for (std::size_t b = 0; b < recursive.size() && kept[a]; ++b) {
                // A point is not compared with itself, since walksOver is true for equal paths. Of
                // two equal points the first drops the second, which is then no longer kept and
                // cannot drop the first.
                if (a == b || !kept[b] || !recursive[a]->walksOver(*recursive[b])) {
                    continue;
                }
                LOG_TRACE("Starting point " << recursive[b]->toStr() << " is superceded by "
                                            << recursive[a]->toStr());
                kept[b] = false;
                dropped = true;
            }
        }
    }
    for (std::size_t i = 0; i < recursive.size(); ++i) {
        if (kept[i]) {
            LOG_TRACE("Starting point " << recursive[i]->toStr()
                                        << " retained after reduction strategy");
            result->push_back(recursive[i]);
        }
    }
    return result;
}

RegistrySearchStartingPoint::Ptr RegistrySearchStartingPoint::maybeCreateFor(
    const OpenIocIndicator::Ptr& indicator, const RegistrySearchStartingPoint& potential,
    const UsernameResolver& resolveUsername) {
    LOG_TRACE("Attempting to create starting point for indicator "
              << indicator->toStr() << " within potential starting point " << potential.toStr());
    // This becomes the recursive flag of the user-name and "contains" candidates below. With only
    // search fields the walk stops at the named key; any other non-empty digit-coded field makes
    // it go deeper.
    const bool nonSearch = hasNonSearchFields(*indicator);
    LOG_DEBUG("Indicator " << indicator->toStr()
                           << " has non-search fields: " << (nonSearch ? 1 : 0));
    Narrowing narrowing(potential);

    const OpenIocField::List& users = fieldsOf(*indicator, REGISTRYITEM_TAG_USERNAME);
    if (!users.empty() && potential.hive() != HIVE_HKEY_USERS) {
        LOG_TRACE("No starting point becasue the indicator uses usernames");
        return Ptr();
    }
    // With the check above, this ties user-name terms to HKEY_USERS in both directions. Both
    // return before any lookup or hive parsing, so an unknown hive name below HKEY_USERS without a
    // user gives an empty pointer and does not raise.
    if (users.empty() && potential.hive() == HIVE_HKEY_USERS) {
        LOG_TRACE("No starting point on HKU because no fields specified on username");
        return Ptr();
    }
    for (const OpenIocField::Ptr& field : users) {
        std::string sid;
        try {
            sid = resolveUsername(field->needle());
        } catch (const std::exception&) {
            LOG_INFO("Username did not resolve to sid. No starting point for this indicator");
            return Ptr();
        }
        const Ptr candidate =
            boost::make_shared<RegistrySearchStartingPoint>(HIVE_HKEY_USERS, sid, nonSearch);
        // Comes after the lookup, so a negated name that does not resolve has already ended in an
        // empty pointer, and one that resolves raises here.
        if (field->condition() == CONDITION_IS_NOT ||
            field->condition() == CONDITION_DOES_NOT_CONTAIN) {
            throw IndicatorItemNotYetImplemented(
                "Negative condition on username is not yet supported");
        }
        // Two different users cannot both hold, since neither SID path contains the other. The
        // same user named twice passes, because equal paths contain each other.
        if (!narrowing.include(candidate)) {
            return Ptr();
        }
    }

    for (const OpenIocField::Ptr& field : fieldsOf(*indicator, REGISTRYITEM_TAG_HIVE)) {
        // Resolved before the condition is looked at, so an unknown hive name raises under any
        // condition. Hive terms are compared with the root and leave the narrowed result alone.
        const uint32_t hive = RegistryItemLookups::resolveHiveLookup(field->needle());
        bool fits = true;
        switch (field->condition()) {
            case CONDITION_IS:
            case CONDITION_CONTAINS:
                fits = potential.hive() == hive;
                break;
            case CONDITION_IS_NOT:
            case CONDITION_DOES_NOT_CONTAIN:
                fits = potential.hive() != hive;
                break;
            default:
                break;  // the term itself reports the condition when evaluated
        }
        if (!fits) {
            LOG_TRACE("No starting point because of hive mismatch");
            return Ptr();
        }
    }

    for (const OpenIocField::Ptr& field : fieldsOf(*indicator, REGISTRYITEM_TAG_PATH)) {
        const std::string needle = lowerCopy(field->needle());
        // Splits at the first backslash: hklm\software gives hklm and software, while \software
        // gives an empty hive part. Without a backslash the whole needle is the hive and the key
        // part is empty.
        const std::string::size_type slash = needle.find('\\');
        const std::string hivePart = needle.substr(0, slash);
        const std::string keyPart =
            slash == std::string::npos ? std::string() : needle.substr(slash + 1);
        LOG_TRACE("Path Field parsed candidate hive as: " << hivePart);
        LOG_TRACE("Path Field parsed candidate keypath as: " << keyPart);
        const char condition = field->condition();
        if (hivePart.empty() && condition == CONDITION_IS) {
            throw common::Exception("Path requires a valid hive is specified");
        }
        if (hivePart.empty() && condition == CONDITION_IS_NOT) {
            throw common::Exception("Path requires a valid hive");
        }
        const uint32_t hive =
            hivePart.empty() ? potential.hive() : RegistryItemLookups::resolveHiveLookup(hivePart);
        bool kept = true;
        switch (condition) {
            case CONDITION_IS:
                // A path in another hive needs no check of its own, because contains is false
                // across hives and the term then ends the planning.
                kept = narrowing.include(
                    boost::make_shared<RegistrySearchStartingPoint>(hive, keyPart, false));
                break;
            case CONDITION_CONTAINS:
                kept = narrowing.include(
                    boost::make_shared<RegistrySearchStartingPoint>(hive, keyPart, nonSearch));
                break;
            // A negated path holds only outside the path's hive, so a walk
            // inside the excluded key can never hit.
            case CONDITION_IS_NOT:
                kept = narrowing.exclude(
                    boost::make_shared<RegistrySearchStartingPoint>(hive, keyPart, false));
                break;
            case CONDITION_DOES_NOT_CONTAIN:
                kept = narrowing.exclude(
                    boost::make_shared<RegistrySearchStartingPoint>(hive, keyPart, nonSearch));
                break;
            default:
                break;  // the term itself reports the condition when evaluated
        }
        if (!kept) {
            return Ptr();
        }
    }

    // Key-path terms carry no hive, so they take the root's. They come last and are measured
    // against whatever user-name and path terms have left.
    for (const OpenIocField::Ptr& field : fieldsOf(*indicator, REGISTRYITEM_TAG_KEYPATH)) {
        const std::string keyPath = lowerCopy(field->needle());
        bool kept = true;
        switch (field->condition()) {
            case CONDITION_IS:
                kept = narrowing.include(boost::make_shared<RegistrySearchStartingPoint>(
                    potential.hive(), keyPath, false));
                break;
            case CONDITION_CONTAINS:
                kept = narrowing.include(boost::make_shared<RegistrySearchStartingPoint>(
                    potential.hive(), keyPath, nonSearch));
                break;
            default:
                // A negated key path holds for every other key of the walk, so
                // it never removes a start point; it only does not narrow it.
                break;
        }
        if (!kept) {
            return Ptr();
        }
    }

    // An indicator whose terms narrowed nothing arrives here with the copy of the potential point,
    // so the whole root is walked.
    LOG_TRACE("Resulting starting point is: " << narrowing.result()->toStr());
    return narrowing.result();
}

}  // namespace registryitem
}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

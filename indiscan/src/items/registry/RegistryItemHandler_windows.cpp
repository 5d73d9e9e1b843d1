// The registry search of Windows: planned under four hive roots in the
// background run, each start point walked key by key.
// The walk's header first: it brings the platform's header after the item's.
#include "items/registry/RegistryWalk_windows.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <locale>
#include <sstream>

#include "Exception.hpp"
#include "Logging.hpp"
#include "WideText.hpp"
#include "WindowsErrorException.hpp"
#include "WindowsWMI.hpp"
#include "items/registry/RegistryItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, in the native 64-bit view also
// from the 32-bit program.
const REGSAM kWalkAccess = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_WOW64_64KEY;
// Both limits go along with the job that the foreground run submits; the search itself does not
// check them.
const unsigned int kJobTimeoutSeconds = 120;
const unsigned int kResultExpireSeconds = 680;

// HKEY_CURRENT_USER is never searched: users are reached below HKEY_USERS.
const uint32_t kHiveRoots[] = {
    registryitem::HIVE_HKEY_USERS,
    registryitem::HIVE_HKEY_LOCAL_MACHINE,
    registryitem::HIVE_HKEY_CLASSES_ROOT,
    registryitem::HIVE_HKEY_CURRENT_CONFIG,
};

// Handles appear as plain addresses in the trace line, so that a parent and the key opened below
// it can be matched in the log.
std::string pointerText(const void* value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Gives lower-case digits without prefix or padding, so the caller writes the "0x" itself:
// 0x80000002 becomes "80000002".
std::string hexText(uint32_t value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

// The step through LONG extends the sign. In a 64-bit program 0x80000002 becomes
// 0xFFFFFFFF80000002, the value the platform defines for HKEY_LOCAL_MACHINE; widening the unsigned
// number directly would leave the upper half zero and name no root.
HKEY rootKey(uint32_t hive) {
    return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(hive)));
}

}  // namespace

// Opens name below parent and prepares the buffers for the walk, or throws. The name is relative
// to parent, while keyPath is counted from the hive root and serves the items and messages; for a
// start point the two are the same path. Callers catch the exception and go on without this key.
RegistrySubKeyInfo::RegistrySubKeyInfo(uint32_t hive, const std::string& keyPath, HKEY parent,
                                       const std::wstring& name)
    : hive(hive), keyPath(keyPath) {
    HKEY opened = nullptr;
    const LSTATUS status = RegOpenKeyExW(parent, name.c_str(), 0, kWalkAccess, &opened);
    if (status != ERROR_SUCCESS) {
        throw common::WindowsErrorException(
            "Failed to open registry hive=0x" + hexText(hive) + " subkey=" + keyPath,
            static_cast<DWORD>(status));
    }
    LOG_TRACE("Opened reg key " << pointerText(parent) << " " << common::utf16_to_utf8(name)
                                << " with handle: " << pointerText(opened));
    // Ownership passes here, before the query that may throw, so a failed query still closes the
    // key.
    _key = boost::make_shared<common::WindowsRegistryHandle>(opened);
    // The maximum lengths of names are in characters without the terminating NUL, that of value
    // data is in bytes. They describe the key at this moment and can be outdated by the time it is
    // walked.
    const LSTATUS queried = RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &dwSubKeys,
                                             &dwMaxSubKeyLen, &dwMaxClassLen, &dwValues,
                                             &dwMaxValueNameLen, &dwMaxValueLen, nullptr, nullptr);
    if (queried != ERROR_SUCCESS) {
        throw common::WindowsErrorException("Failed to get registry info",
                                            static_cast<DWORD>(queried));
    }
    // One extra element makes room for the NUL that the enumeration writes after a name, and keeps
    // each buffer from being empty. Widening before the addition keeps a length of 0xFFFFFFFF from
    // wrapping to 0 in the 64-bit program.
    subKeyBuf.resize(static_cast<std::size_t>(dwMaxSubKeyLen) + 1);
    valueBuf.resize(static_cast<std::size_t>(dwMaxValueLen) + 1);
    valueNameBuf.resize(static_cast<std::size_t>(dwMaxValueNameLen) + 1);
}

RegistryGeneratorState::RegistryGeneratorState(const RegistrySubKeyInfo::Ptr& key, bool recursive)
    : currentSubKey(key), recursive(recursive) {}

// Gives one item per call and keeps its place between calls: first the key's values, then
// everything below each sub-key, and last the key itself. A key A with values v1 and v2 and a
// sub-key B holding w gives v1, v2, w, B, A, then null on every later call.
RegistryItem::Ptr RegistryGeneratorState::nextItem() {
    BOOST_ASSERT_MSG(currentSubKey, "currentSubKey");
    if (done) {
        return nullptr;
    }
    if (childNode) {
        // An open child is drained before this key moves on, so a call passes down the chain of
        // open keys to the deepest one. Null from the child means its own key item has already
        // been given.
        if (RegistryItem::Ptr item = childNode->nextItem()) {
            return item;
        }
        childNode.reset();  // closes the sub-key
        BOOST_ASSERT_MSG(NULL == childNode, "NULL == childNode");
    }
    RegistrySubKeyInfo& key = *currentSubKey;
    while (valueIndex < key.dwValues) {
        // The index moves on before the call, so a value that fails is skipped and not tried again
        // for ever.
        const DWORD index = valueIndex++;
        try {
            // In and out: set afresh for every call.
            DWORD nameLength = static_cast<DWORD>(key.valueNameBuf.size());
            DWORD dataLength = static_cast<DWORD>(key.valueBuf.size());
            DWORD type = 0;
            const LSTATUS status =
                RegEnumValueW(key.key(), index, key.valueNameBuf.data(), &nameLength, nullptr,
                              &type, key.valueBuf.data(), &dataLength);
            // A value that has grown beyond the buffer or vanished since the key was opened also
            // ends up here; the catch below logs it and the loop takes the next index.
            if (status != ERROR_SUCCESS) {
                throw common::WindowsErrorException(
                    "Failed to enumerate value " + std::to_string(index),
                    static_cast<DWORD>(status));
            }
            BOOST_ASSERT_MSG(dataLength <= key.valueBuf.size(),
                             "dwValueLen <= currentSubKey->valueBuf.size()");
            // The returned length leaves out the NUL. The name must be cut by it, since the buffer
            // is reused and may still hold the rest of a longer name.
            const std::string name = common::utf16_to_utf8(
                std::wstring(key.valueNameBuf.data(),
                             std::min<std::size_t>(nameLength, key.valueNameBuf.size())));
            // A value item reports 0 for both counts; only the key's own item carries the real
            // ones.
            return RegistryItem::make(key.valueBuf.data(), dataLength, name, key.keyPath, type,
                                      key.hive, 0, 0);
        } catch (const std::exception& e) {
            LOG_INFO("Failed to enumerate value. Skipping this one. Error=" << e.what());
        }
    }
    // Without recursion no sub-key is opened, yet the key item at the end still reports how many
    // there are.
    while (recursive && subKeyIndex < key.dwSubKeys) {
        const DWORD index = subKeyIndex++;
        try {
            DWORD nameLength = static_cast<DWORD>(key.subKeyBuf.size());
            const LSTATUS status = RegEnumKeyExW(key.key(), index, key.subKeyBuf.data(),
                                                 &nameLength, nullptr, nullptr, nullptr, nullptr);
            if (status != ERROR_SUCCESS) {
                throw common::WindowsErrorException("Failed to enumerate sub keys",
                                                    static_cast<DWORD>(status));
            }
            BOOST_ASSERT_MSG(nameLength <= key.dwMaxSubKeyLen,
                             "dwSubKeyLen <= currentSubKey->dwMaxSubKeyLen");
            const std::wstring name(key.subKeyBuf.data(), nameLength);
            const std::string utf8Name = common::utf16_to_utf8(name);
            // Directly below a hive root the path is empty, and joining it would give "\\Software"
            // instead of "Software".
            const std::string childPath =
                key.keyPath.empty() ? utf8Name : key.keyPath + "\\" + utf8Name;
            // The child is opened by its short name relative to this key, whose handle therefore
            // has to stay open. If the open fails, childNode stays null and the sub-key yields no
            // items, not even its own.
            childNode = boost::make_shared<RegistryGeneratorState>(
                boost::make_shared<RegistrySubKeyInfo>(key.hive, childPath, key.key(), name),
                /*recursive=*/true);
            // Re-enters this same state: the values are used up by now, so the call goes straight
            // to the new child, which has at least its own key item to give.
            return nextItem();
        } catch (const std::exception& e) {
            LOG_INFO("Failed to open candidate subkey. Skipping this one. Error=" << e.what());
        }
    }
    // Set before the item is returned, so the key is reported once. Its item has no data, an empty
    // name and type 0, which sets it apart from a value.
    done = true;
    return RegistryItem::make(nullptr, 0, "", key.keyPath, 0, key.hive, key.dwSubKeys,
                              key.dwValues);
}

// A start point that cannot be opened, for instance because the key does not exist on this host,
// is no error for the question: the generator just stays without a state.
RegistryItemGenerator::RegistryItemGenerator(
    const registryitem::RegistrySearchStartingPoint& start) {
    try {
        const std::wstring path = common::utf8_to_utf16(start.keyPath());
        const auto key = boost::make_shared<RegistrySubKeyInfo>(start.hive(), start.keyPath(),
                                                                rootKey(start.hive()), path);
        _state = boost::make_shared<RegistryGeneratorState>(key, start.recursive());
        LOG_DEBUG("Created generator for search path: " << start.toStr());
    } catch (const std::exception& e) {
        LOG_INFO("Failed to open starting point subkey "
                 << start.toStr() << ". No items will be generated. Error=" << e.what());
        _state.reset();
    }
}

// Null is the end of the items, so a generator without a state looks like an empty key range and
// the search goes on to the next start point.
RegistryItem::Ptr RegistryItemGenerator::nextItem() {
    return _state ? _state->nextItem() : nullptr;
}

void RegistryItemHandler::evaluate(const EvaluationContext::Ptr& context,
                                   const OpenIocIndicator::List::Ptr& indicators) {
    using registryitem::RegistrySearchStartingPoint;
    // Checked before the run is told apart, so a question without indicators never queues a job.
    if (indicators->empty()) {
        return;
    }
    // The foreground run leaves here by an exception from submitSelfBackground; the walk below
    // belongs to the background run alone.
    if (!context->isBackground()) {
        submitSelfBackground(context, kJobTimeoutSeconds, kResultExpireSeconds, "RegistryItem");
        BOOST_ASSERT_MSG(false, "unreachable. submitSelfBackground should throw");
    }
    BOOST_ASSERT_MSG(context->isBackground(), "context->isBackground()");
    for (const uint32_t hive : kHiveRoots) {
        // The empty path with recursion stands for the whole hive, the widest start point. Each
        // indicator may narrow it to its own part.
        const RegistrySearchStartingPoint potential(hive, "", /*recursive=*/true);
        const auto points = boost::make_shared<RegistrySearchStartingPoint::List>();
        const auto applicable = boost::make_shared<OpenIocIndicator::List>();
        for (const OpenIocIndicator::Ptr& indicator : *indicators) {
            // Null means that the indicator gives no start point in this hive; it is then left out
            // of the evaluation here but is asked again for the next hive.
            if (const RegistrySearchStartingPoint::Ptr point =
                    RegistrySearchStartingPoint::maybeCreateFor(indicator, potential)) {
                points->push_back(point);
                applicable->push_back(indicator);
            }
        }
        if (applicable->empty()) {
            LOG_TRACE("No indicators applicable to starting point " << potential.toStr());
            continue;
        }
        const RegistrySearchStartingPoint::List::Ptr reduced =
            RegistrySearchStartingPoint::prioritizeAndReduce(points);
        // The reduced points are no longer paired with the indicators by index, so all applicable
        // indicators are evaluated at each point.
        for (const RegistrySearchStartingPoint::Ptr& point : *reduced) {
            // The lambda holds the generator by reference and must not outlive this loop step;
            // each point gets a fresh walk.
            RegistryItemGenerator generator(*point);
            evaluateIndicatorsAgainstObjects<RegistryItem>(
                context, applicable, [&generator]() { return generator.nextItem(); });
        }
    }
}

std::string resolve_username_to_sid(const std::string& userName) {
    // "name", "\\name" (the backslash is part of the name) or "domain\\name".
    const std::size_t slash = userName.find('\\');
    std::string domain;
    std::string name = userName;
    // Refuses an empty text and one whose first backslash is its last character, such as
    // "domain\\", which leaves no name to look for.
    if (userName.empty() || (slash != std::string::npos && slash + 1 == userName.size())) {
        throw common::Exception("Malformed username");
    }
    // Only the first backslash splits: "HOST\\bob" gives domain "HOST" and name "bob". With a
    // leading backslash the domain stays empty and the whole text is the name.
    if (slash != std::string::npos && slash != 0) {
        domain = userName.substr(0, slash);
        name = userName.substr(slash + 1);
    }
    LOG_TRACE("domain: " << domain);
    LOG_TRACE("name: " << name);
    // Account names on the platform compare without regard to case.
    const auto same = [](const std::string& a, const std::string& b) {
        return boost::algorithm::iequals(a, b, std::locale::classic());
    };
    std::string sid;
    // The filter keeps the query to accounts of this machine; without it WMI would also list those
    // of the domain.
    common::forEachWMIObject(
        "SELECT Domain, Name, SID FROM Win32_UserAccount WHERE LocalAccount=TRUE",
        [&](IWbemClassObject* account) {
            const std::string accountDomain = common::getWMIStringProperty(account, L"Domain");
            const std::string accountName = common::getWMIStringProperty(account, L"Name");
            LOG_TRACE("Local account for " << accountDomain << "\\" << accountName << " found");
            // The domain counts only if one was given, so a bare "bob" matches by name alone.
            if ((!domain.empty() && !same(domain, accountDomain)) || !same(name, accountName)) {
                return;
            }
            sid = common::getWMIStringProperty(account, L"SID");  // the last match wins
        });
    // No matching account and a match with an empty SID end alike, in the exception.
    if (sid.empty()) {
        throw common::Exception("Failed to resolve username '" + userName +
                                "' on the local system");
    }
    LOG_DEBUG("Resolved '" << userName << "' to sid: " << sid);
    return sid;
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

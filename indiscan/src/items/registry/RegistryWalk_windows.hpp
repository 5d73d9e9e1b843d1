#pragma once
// The walk of the registry below one start point: each key's values, then
// the walk of each sub-key, then the key itself, produced one item at a
// time. One key is open per level of the walk.

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include <indiscan/RegistryItem.hpp>

#include "items/registry/RegistrySearchStartingPoint.hpp"

// After the item's value types: the platform defines their names as macros.
#include <windows.h>

#include "WindowsHandles.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// One opened key, with its counts and enumeration buffers sized from them.
class RegistrySubKeyInfo {
public:
    typedef boost::shared_ptr<RegistrySubKeyInfo> Ptr;

    // Opens `name` below `parent` (the 64-bit view) and queries it; throws
    // WindowsErrorException.
    RegistrySubKeyInfo(uint32_t hive, const std::string& keyPath, HKEY parent,
                       const std::wstring& name);

    HKEY key() const { return _key->get(); }

    common::WindowsRegistryHandle::Ptr _key;
    DWORD dwSubKeys = 0;
    DWORD dwMaxSubKeyLen = 0;  // characters
    DWORD dwMaxClassLen = 0;
    DWORD dwValues = 0;
    DWORD dwMaxValueNameLen = 0;  // characters
    DWORD dwMaxValueLen = 0;      // bytes
    std::vector<WCHAR> subKeyBuf;
    std::vector<unsigned char> valueBuf;
    std::vector<WCHAR> valueNameBuf;
    uint32_t hive;
    std::string keyPath;  // below the hive, without leading or trailing backslash
};

// The walk of one key.
class RegistryGeneratorState {
public:
    typedef boost::shared_ptr<RegistryGeneratorState> Ptr;

    RegistryGeneratorState(const RegistrySubKeyInfo::Ptr& key, bool recursive);
    // The next item; an empty pointer once the key's own item was given.
    RegistryItem::Ptr nextItem();

private:
    RegistrySubKeyInfo::Ptr currentSubKey;
    DWORD subKeyIndex = 0;
    DWORD valueIndex = 0;
    Ptr childNode;
    bool recursive;
    bool done = false;
};

// The walk from one start point; a start key that cannot be opened yields
// nothing.
class RegistryItemGenerator {
public:
    typedef boost::shared_ptr<RegistryItemGenerator> Ptr;

    explicit RegistryItemGenerator(const registryitem::RegistrySearchStartingPoint& start);
    RegistryItem::Ptr nextItem();

private:
    RegistryGeneratorState::Ptr _state;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

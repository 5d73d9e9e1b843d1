#pragma once
// The registry: keys under the predefined roots, with typed values, both in
// the order they were made (the order the enumeration calls give). Names
// compare without regard to case and keep the spelling they were made with.
// Part of the description.

#include <map>
#include <string>
#include <vector>

#include "Area.hpp"
#include "Resources.hpp"
#include "zwin/registry.h"

namespace zelvor {
namespace platform {
namespace sim {

class Registry : public Area {
public:
    struct Value {
        std::wstring name;
        DWORD type;
        std::string bytes;  // as the platform stores them: UTF-16LE for texts
    };
    class Key {
    public:
        Key& sz(const std::string& name, const std::string& utf8Text);  // with its NUL
        Key& value(const std::string& name, DWORD type, const std::string& bytes);
        Key& dword(const std::string& name, DWORD value);

        const Value* find(const std::string& name) const;
        const Value* find(const std::wstring& name) const;
        const std::vector<Value>& values() const { return _values; }
        // The names of the sub-keys.
        const std::vector<std::wstring>& subKeys() const { return _subKeys; }

    private:
        friend class Registry;
        std::vector<Value> _values;
        std::vector<std::wstring> _subKeys;
    };

    Registry();

    // The key and every key above it, made where missing.
    Key& key(HKEY root, const std::string& path);
    // By the case-folded full path ("HKLM\\SOFTWARE\\..."); the predefined
    // roots always exist.
    Key* findFolded(const std::wstring& path);

    static std::string rootName(HKEY root);  // "HKLM" and the like; "" for none

    const char* section() const override { return "registry"; }
    void reset() override;
    void save(boost::property_tree::ptree& out) const override;
    void load(const boost::property_tree::ptree& in) override;

private:
    Key& keyFromRoot(const std::string& rootName, const std::wstring& path);
    void saveKey(boost::property_tree::ptree& out, const std::wstring& folded,
                 const std::wstring& spelled) const;

    std::map<std::wstring, Key> _keys;  // by folded "root\path"
};

// An open key: its folded full path.
struct KeyObject : Resources::Object {
    std::wstring path;
};

}  // namespace sim
}  // namespace platform
}  // namespace zelvor

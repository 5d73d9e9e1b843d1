/*
 * Keeps registry keys in one flat map from case-folded full path to Key, while each Key lists its
 * sub-keys by the spelling they were made with. Creation goes through keyFromRoot, which records a
 * missing component both in its parent's list and in the map, so the two stay in step. Saving
 * walks those lists down from the roots, and loading feeds the entries back through keyFromRoot
 * and Key::value. Loading adds to what is already there, so a reset has to come first when just
 * the described keys are wanted.
 */
#include "Registry.hpp"

#include <boost/property_tree/ptree.hpp>
#include <cstdio>
#include <stdexcept>

#include "Text.hpp"

namespace zelvor {
namespace platform {
namespace sim {

namespace {

struct RootName {
    HKEY root;
    const char* shortName;
    const char* longName;
};

const RootName kRoots[] = {
    {HKEY_LOCAL_MACHINE, "HKLM", "HKEY_LOCAL_MACHINE"},
    {HKEY_CURRENT_USER, "HKCU", "HKEY_CURRENT_USER"},
    {HKEY_USERS, "HKU", "HKEY_USERS"},
    {HKEY_CLASSES_ROOT, "HKCR", "HKEY_CLASSES_ROOT"},
    {HKEY_CURRENT_CONFIG, "HKCC", "HKEY_CURRENT_CONFIG"},
};

struct TypeName {
    DWORD type;
    const char* name;
};

const TypeName kTypes[] = {
    {REG_NONE, "REG_NONE"},     {REG_SZ, "REG_SZ"},       {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"}, {REG_DWORD, "REG_DWORD"}, {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_QWORD, "REG_QWORD"},
};

// A type outside the table is written as its decimal number, which typeNamed reads back: 8 becomes
// "8" and then 8 again.
std::string typeName(DWORD type) {
    for (const TypeName& t : kTypes) {
        if (t.type == type) {
            return t.name;
        }
    }
    return std::to_string(type);
}

DWORD typeNamed(const std::string& name) {
    for (const TypeName& t : kTypes) {
        if (name == t.name) {
            return t.type;
        }
    }
    // Base 0 lets a description give the number in decimal or as 0x hexadecimal. Text that is
    // neither a known name nor a number makes std::stoul throw.
    return static_cast<DWORD>(std::stoul(name, nullptr, 0));
}

// The text a string value holds when its bytes are exactly that text and
// one NUL; false for anything else (kept as hex).
bool plainText(const Registry::Value& value, std::string& text) {
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) {
        return false;
    }
    std::wstring units = from_utf16le(value.bytes.data(), value.bytes.size());
    // The shortest value that passes is a lone NUL, which is the empty text; a value with no bytes
    // at all has no NUL and is refused.
    if (value.bytes.size() % 2 != 0 || units.empty() || units.back() != L'\0') {
        return false;
    }
    units.pop_back();
    if (units.find(L'\0') != std::wstring::npos) {
        return false;
    }
    text = narrow(units);
    // The round trip refuses units that the narrow form cannot carry, since saving them as text
    // would change the bytes. By now text is already overwritten, so callers may use it only after
    // a true result.
    return widen(text) == units;
}

// Little-endian, as the platform stores a REG_DWORD.
std::string dwordBytes(DWORD value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return bytes;
}

// Splits at backslashes and drops empty parts, so "A\\\\B\\" and "A\\B" name the same key, and an
// empty path gives no parts, which leaves keyFromRoot at the root itself.
std::vector<std::wstring> components(const std::wstring& path) {
    std::vector<std::wstring> out;
    size_t start = 0;
    // The start may equal the size after a trailing backslash; substr then gives an empty part,
    // find gives npos and the loop ends.
    while (start <= path.size()) {
        const size_t end = path.find(L'\\', start);
        const std::wstring part =
            path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!part.empty()) {
            out.push_back(part);
        }
        if (end == std::wstring::npos) {
            break;
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

Registry::Registry() {
    reset();
}

std::string Registry::rootName(HKEY root) {
    for (const RootName& r : kRoots) {
        if (r.root == root) {
            return r.shortName;
        }
    }
    return "";
}

Registry::Key& Registry::key(HKEY root, const std::string& path) {
    const std::string name = rootName(root);
    if (name.empty()) {
        throw std::invalid_argument("not a predefined registry root");
    }
    return keyFromRoot(name, widen(path));
}

// The name must be the short form such as "HKLM", because reset makes the roots under it; at()
// throws for anything else. For "A\\B" under HKLM the walk looks up HKLM\A and then HKLM\A\B, both
// folded.
Registry::Key& Registry::keyFromRoot(const std::string& rootName, const std::wstring& path) {
    std::wstring folded = fold(widen(rootName));
    Key* key = &_keys.at(folded);
    for (const std::wstring& part : components(path)) {
        folded += L"\\" + fold(part);
        const auto found = _keys.find(folded);
        if (found != _keys.end()) {
            key = &found->second;
            continue;
        }
        // The parent is updated before key moves on to the child. Inserting into a std::map leaves
        // references to other elements valid, so key and the references handed out earlier survive
        // the growth.
        key->_subKeys.push_back(part);
        key = &_keys[folded];
    }
    return *key;
}

// The path is looked up as given, so the caller has to fold it first, in the form keyFromRoot
// builds.
Registry::Key* Registry::findFolded(const std::wstring& path) {
    const auto it = _keys.find(path);
    return it == _keys.end() ? nullptr : &it->second;
}

const Registry::Value* Registry::Key::find(const std::string& name) const {
    return find(widen(name));
}

const Registry::Value* Registry::Key::find(const std::wstring& name) const {
    const std::wstring folded = fold(name);
    for (const Value& value : _values) {
        if (fold(value.name) == folded) {
            return &value;
        }
    }
    return nullptr;
}

Registry::Key& Registry::Key::value(const std::string& name, DWORD type, const std::string& bytes) {
    const std::wstring wide = widen(name);
    const std::wstring folded = fold(wide);
    for (Value& value : _values) {
        if (fold(value.name) == folded) {
            // The spelling of the name is replaced together with type and bytes; just the position
            // in the list is kept.
            value = Value{wide, type, bytes};  // keeps its place
            return *this;
        }
    }
    _values.push_back(Value{wide, type, bytes});
    return *this;
}

Registry::Key& Registry::Key::sz(const std::string& name, const std::string& utf8Text) {
    // The NUL is appended as a unit of its own, so it counts in the stored size: "ab" takes 6
    // bytes.
    return value(name, REG_SZ, utf16le(widen(utf8Text) + L'\0'));
}

Registry::Key& Registry::Key::dword(const std::string& name, DWORD value) {
    // The parameter hides the method of the same name, hence the explicit this.
    return this->value(name, REG_DWORD, dwordBytes(value));
}

// Clearing destroys the Key objects, so references and pointers from key or findFolded must not be
// used afterwards. The roots are made again at once because keyFromRoot and save look them up with
// at().
void Registry::reset() {
    _keys.clear();
    for (const RootName& r : kRoots) {
        _keys[fold(widen(r.shortName))];
    }
}

// Every key below the roots, parents before their sub-keys and sub-keys in
// their order, so loading the list makes them in the same order.
void Registry::save(boost::property_tree::ptree& out) const {
    for (const RootName& r : kRoots) {
        const std::wstring root = widen(r.shortName);
        for (const std::wstring& sub : _keys.at(fold(root))._subKeys) {
            saveKey(out, fold(root) + L"\\" + fold(sub), root + L"\\" + sub);
        }
    }
}

// Carries the path in two forms: the folded one finds the key in the map, the spelled one goes
// into the output. The entry is written before the recursion, which puts parents first.
void Registry::saveKey(boost::property_tree::ptree& out, const std::wstring& folded,
                       const std::wstring& spelled) const {
    const Key& key = _keys.at(folded);
    boost::property_tree::ptree entry;
    entry.put("key", narrow(spelled));
    boost::property_tree::ptree values;
    for (const Value& value : key._values) {
        boost::property_tree::ptree v;
        v.put("name", narrow(value.name));
        v.put("type", typeName(value.type));
        std::string text;
        if (plainText(value, text)) {
            v.put("text", text);
        } else if (value.type == REG_DWORD && value.bytes.size() == 4) {
            DWORD number = 0;
            // Starts at the highest byte: 04 03 02 01 builds up to 0x01020304, the reverse of
            // dwordBytes.
            for (int i = 3; i >= 0; --i) {
                number = (number << 8) | static_cast<unsigned char>(value.bytes[i]);
            }
            v.put("dword", number);
        } else {
            v.put("hex", hex_of(value.bytes));
        }
        values.push_back(std::make_pair("", v));
    }
    if (!values.empty()) {
        entry.add_child("values", values);
    }
    out.push_back(std::make_pair("", entry));
    for (const std::wstring& sub : key._subKeys) {
        saveKey(out, folded + L"\\" + fold(sub), spelled + L"\\" + sub);
    }
}

void Registry::load(const boost::property_tree::ptree& in) {
    for (const auto& item : in) {
        const boost::property_tree::ptree& entry = item.second;
        const std::string path = entry.get<std::string>("key");
        const std::string rootText = path.substr(0, path.find('\\'));
        const RootName* root = nullptr;
        for (const RootName& r : kRoots) {
            // The root has to be spelled exactly as in the table, in its short or long form; the
            // rest of the path may use any case.
            if (rootText == r.shortName || rootText == r.longName) {
                root = &r;
            }
        }
        if (root == nullptr) {
            throw std::invalid_argument("a registry key under no predefined root: " + path);
        }
        const size_t slash = path.find('\\');
        // A path without a backslash names the root itself. The key is made even when the entry
        // has no values, so empty keys survive a save and load.
        Key& key = keyFromRoot(root->shortName,
                               slash == std::string::npos ? L"" : widen(path.substr(slash + 1)));
        const auto values = entry.get_child_optional("values");
        // The conditional yields a temporary tree, a copy or an empty one, and the range-for keeps
        // it alive until the loop ends.
        for (const auto& valueItem : values ? *values : boost::property_tree::ptree()) {
            const boost::property_tree::ptree& v = valueItem.second;
            const std::string name = v.get<std::string>("name", "");
            const DWORD type = typeNamed(v.get<std::string>("type", "REG_SZ"));
            // The first of text, dword and hex that is present decides the bytes, while the type
            // is taken as described, so text may also fill a value of another type.
            if (const auto text = v.get_optional<std::string>("text")) {
                key.value(name, type, utf16le(widen(*text) + L'\0'));
            } else if (const auto number = v.get_optional<DWORD>("dword")) {
                key.value(name, type, dwordBytes(*number));
            } else {
                key.value(name, type, bytes_of_hex(v.get<std::string>("hex", "")));
            }
        }
    }
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor

#pragma once

#include <boost/assert.hpp>
#include <boost/shared_ptr.hpp>
#include <functional>
#include <string>
#include <utility>

#include "Containers.hpp"
#include "Conversions.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// Settles its property (to a value or to null) when called, or raises. The
// result tells whether the value was obtained without error; nobody relies on
// it but the callback's own tests.
typedef std::function<bool()> fetch_property_callback_t;

// The callback of a property that was given its value when it was built: it
// is never meant to run, so running it is an internal error.
[[noreturn]] bool fail_fetch();

// The callback of a property this build cannot obtain. Leaves the property
// unset, so every later fetch raises again.
[[noreturn]] bool throwNotYetImplementedFor(const std::string& name);

// The callback of a property without meaning for this object on this
// platform: null, so every term on it is false.
template <typename Property>
bool notApplicable(const boost::shared_ptr<Property>& property) {
    property->setNull();
    return true;
}

// How a property obtains its value the first time it is read: a plain
// function of a context pointer, held in two words (objects made by the ten
// thousand bind their properties so), or any callback, kept on the heap.
class PropertyFetch {
public:
    typedef bool (*Call)(void* context);
    // The cheap form: `call(context)`.
    struct Binding {
        Call call;
        void* context;
    };

    explicit PropertyFetch(Binding binding) noexcept
        : _call(binding.call), _context(binding.context) {}
    // fail_fetch is held as cheaply; any other callback is copied to the heap.
    explicit PropertyFetch(const fetch_property_callback_t& fetch);
    PropertyFetch(const PropertyFetch&) = delete;
    PropertyFetch& operator=(const PropertyFetch&) = delete;
    ~PropertyFetch();

    bool operator()() const { return _call(_context); }

    // The binding of fail_fetch.
    static Binding never();

private:
    static bool callHeld(void* held);

    Call _call;
    void* _context;
};

// A property that lives inside a block holding several of an object's
// properties, and keeps the whole block alive: objects made by the
// thousand take one allocation for all their properties instead of one each.
template <class Block, class Property>
boost::shared_ptr<Property> propertyIn(const boost::shared_ptr<Block>& block, Property& property) {
    return boost::shared_ptr<Property>(block, &property);
}

// One typed property of a candidate object: unset, set to a value, or null.
// Expensive values are obtained through the fetch callback the first time a
// term reads the property, and never again: null is a settled state too.
// Readers call maybeFetch(), then isNull(), then value() only when not null.
template <typename _StoredType>
class DocumentTypeProperty {
public:
    typedef boost::shared_ptr<DocumentTypeProperty> Ptr;
    typedef _StoredType value_type;

    explicit DocumentTypeProperty(const fetch_property_callback_t& fetch)
        : _isNull(false), _isSet(false), _value(), _fetch(fetch) {}
    explicit DocumentTypeProperty(PropertyFetch::Binding fetch)
        : _isNull(false), _isSet(false), _value(), _fetch(fetch) {}

    explicit DocumentTypeProperty(const _StoredType& value)
        : _isNull(false), _isSet(false), _value(), _fetch(PropertyFetch::never()) {
        // Not through the virtual assignment: a subclass is not built yet.
        DocumentTypeProperty::operator=(value);
        BOOST_ASSERT(_isSet);
    }

    DocumentTypeProperty(const DocumentTypeProperty&) = delete;
    DocumentTypeProperty& operator=(const DocumentTypeProperty&) = delete;
    virtual ~DocumentTypeProperty() = default;

    // Virtual so that an assignment through the base applies the rules of
    // the string properties.
    virtual DocumentTypeProperty& operator=(const _StoredType& value) {
        _value = value;
        _isSet = true;
        _isNull = false;
        return *this;
    }

    void setNull() {
        _isNull = true;
        _isSet = true;
    }

    bool isSet() const { return _isSet; }
    bool isNull() const { return _isNull; }

    // Runs the fetch callback unless the property is settled. An exception of
    // the callback passes through and leaves the property unset.
    void maybeFetch() {
        if (_isSet) {
            return;
        }
        _fetch();
        BOOST_ASSERT_MSG(_isSet, "Fetch callback did not set (or set null) the expected property");
    }

    const _StoredType& value() const {
        BOOST_ASSERT_MSG(_isSet,
                         "Attempt to fetch unset value. Perhaps call maybeFetch() followed by "
                         "isSet() and isNull()?");
        BOOST_ASSERT_MSG(!_isNull, "Attempt to fetch null value. Call isNull first.");
        return _value;
    }

protected:
    bool _isNull;
    bool _isSet;
    _StoredType _value;
    PropertyFetch _fetch;
};

// Text. With _EmptyIsNull an empty text means "no value"; without it the
// empty text is a value like any other.
template <bool _EmptyIsNull>
class StringDocumentTypeProperty : public DocumentTypeProperty<std::string> {
public:
    typedef boost::shared_ptr<StringDocumentTypeProperty> Ptr;

    explicit StringDocumentTypeProperty(const fetch_property_callback_t& fetch)
        : DocumentTypeProperty<std::string>(fetch) {}
    explicit StringDocumentTypeProperty(PropertyFetch::Binding fetch)
        : DocumentTypeProperty<std::string>(fetch) {}
    explicit StringDocumentTypeProperty(const std::string& value)
        : DocumentTypeProperty<std::string>(&fail_fetch) {
        assign(value);
        BOOST_ASSERT(_isSet);
    }
    explicit StringDocumentTypeProperty(const char* value)
        : DocumentTypeProperty<std::string>(&fail_fetch) {
        assign(value);
        BOOST_ASSERT(_isSet);
    }

    StringDocumentTypeProperty& operator=(const std::string& value) override {
        assign(value);
        return *this;
    }

    void assign(const std::string& value) {
        if (_EmptyIsNull && value.empty()) {
            setNull();
        } else {
            DocumentTypeProperty<std::string>::operator=(value);
        }
    }
    void assign(const char* value) { assign(std::string(value)); }
    // Takes the text's buffer instead of copying it.
    void assign(std::string&& value) {
        if (_EmptyIsNull && value.empty()) {
            setNull();
        } else {
            _value = std::move(value);
            _isSet = true;
            _isNull = false;
        }
    }
};

// Text known to be UTF-8; behaves as StringDocumentTypeProperty.
template <bool _EmptyIsNull>
class UTF8StringDocumentTypeProperty : public StringDocumentTypeProperty<_EmptyIsNull> {
public:
    typedef boost::shared_ptr<UTF8StringDocumentTypeProperty> Ptr;

    explicit UTF8StringDocumentTypeProperty(const fetch_property_callback_t& fetch)
        : StringDocumentTypeProperty<_EmptyIsNull>(fetch) {}
    explicit UTF8StringDocumentTypeProperty(PropertyFetch::Binding fetch)
        : StringDocumentTypeProperty<_EmptyIsNull>(fetch) {}
    explicit UTF8StringDocumentTypeProperty(const std::string& value)
        : StringDocumentTypeProperty<_EmptyIsNull>(value) {}
    explicit UTF8StringDocumentTypeProperty(const char* value)
        : StringDocumentTypeProperty<_EmptyIsNull>(value) {}

    UTF8StringDocumentTypeProperty& operator=(const std::string& value) override {
        this->assign(value);
        return *this;
    }
};

// Unsigned 32 bits. Text is read as a signed long and cut to 32 bits, so
// tools that print -1 for "none" give 4294967295. An empty text is null.
template <bool _EmptyIsNull>
class UIntDocumentTypeProperty : public DocumentTypeProperty<unsigned int> {
    static_assert(_EmptyIsNull, "only the empty-is-null variant exists");

public:
    typedef boost::shared_ptr<UIntDocumentTypeProperty> Ptr;

    explicit UIntDocumentTypeProperty(const fetch_property_callback_t& fetch)
        : DocumentTypeProperty<unsigned int>(fetch) {}
    explicit UIntDocumentTypeProperty(PropertyFetch::Binding fetch)
        : DocumentTypeProperty<unsigned int>(fetch) {}
    explicit UIntDocumentTypeProperty(unsigned int value)
        : DocumentTypeProperty<unsigned int>(value) {}
    explicit UIntDocumentTypeProperty(const std::string& value)
        : DocumentTypeProperty<unsigned int>(&fail_fetch) {
        assign(value);
    }
    explicit UIntDocumentTypeProperty(const char* value)
        : DocumentTypeProperty<unsigned int>(&fail_fetch) {
        assign(std::string(value));
    }

    using DocumentTypeProperty<unsigned int>::operator=;

    // A text that does not convert raises and leaves the property as it was.
    void assign(const std::string& value) {
        if (value.empty()) {
            setNull();
        } else {
            DocumentTypeProperty<unsigned int>::operator=(
                static_cast<unsigned int>(common::string_to_long(value)));
        }
    }
};

template <bool _EmptyIsNull>
class ULongDocumentTypeProperty : public DocumentTypeProperty<unsigned long> {
    static_assert(_EmptyIsNull, "only the empty-is-null variant exists");

public:
    typedef boost::shared_ptr<ULongDocumentTypeProperty> Ptr;

    explicit ULongDocumentTypeProperty(const fetch_property_callback_t& fetch)
        : DocumentTypeProperty<unsigned long>(fetch) {}
    explicit ULongDocumentTypeProperty(PropertyFetch::Binding fetch)
        : DocumentTypeProperty<unsigned long>(fetch) {}
    explicit ULongDocumentTypeProperty(const char* value)
        : DocumentTypeProperty<unsigned long>(&fail_fetch) {
        assign(std::string(value));
    }

    using DocumentTypeProperty<unsigned long>::operator=;

    // A text that does not convert raises and leaves the property as it was.
    void assign(const std::string& value) {
        if (value.empty()) {
            setNull();
        } else {
            DocumentTypeProperty<unsigned long>::operator=(common::string_to_ulong(value));
        }
    }
};

template <bool _EmptyIsNull>
class UInt64DocumentTypeProperty : public DocumentTypeProperty<unsigned long long> {
    static_assert(_EmptyIsNull, "only the empty-is-null variant exists");

public:
    typedef boost::shared_ptr<UInt64DocumentTypeProperty> Ptr;

    explicit UInt64DocumentTypeProperty(const fetch_property_callback_t& fetch)
        : DocumentTypeProperty<unsigned long long>(fetch) {}
    explicit UInt64DocumentTypeProperty(PropertyFetch::Binding fetch)
        : DocumentTypeProperty<unsigned long long>(fetch) {}

    using DocumentTypeProperty<unsigned long long>::operator=;
};

template <bool _EmptyIsNull>
class BoolDocumentTypeProperty : public DocumentTypeProperty<bool> {
    static_assert(_EmptyIsNull, "only the empty-is-null variant exists");

public:
    typedef boost::shared_ptr<BoolDocumentTypeProperty> Ptr;

    explicit BoolDocumentTypeProperty(const fetch_property_callback_t& fetch)
        : DocumentTypeProperty<bool>(fetch) {}
    explicit BoolDocumentTypeProperty(PropertyFetch::Binding fetch)
        : DocumentTypeProperty<bool>(fetch) {}

    using DocumentTypeProperty<bool>::operator=;
};

// A list of texts. Null means the object has no such list; a set list may be
// empty.
template <bool _EmptyIsNull>
class StringListDocumentTypeProperty
    : public DocumentTypeProperty<common::Vector<std::string>::Ptr> {
    static_assert(_EmptyIsNull, "only the empty-is-null variant exists");

public:
    typedef boost::shared_ptr<StringListDocumentTypeProperty> Ptr;

    explicit StringListDocumentTypeProperty(const fetch_property_callback_t& fetch)
        : DocumentTypeProperty<common::Vector<std::string>::Ptr>(fetch) {}
    explicit StringListDocumentTypeProperty(PropertyFetch::Binding fetch)
        : DocumentTypeProperty<common::Vector<std::string>::Ptr>(fetch) {}

    using DocumentTypeProperty<common::Vector<std::string>::Ptr>::operator=;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

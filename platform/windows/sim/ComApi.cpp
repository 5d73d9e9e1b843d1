// COM and WMI of the simulated host: COM strings, VARIANT values, COM set-up
// on the thread, and the WMI locator, services, enumerator and class
// objects over the WMI area. Every COM object and COM string is a resource
// of the ledger; every call is logged and reached by the planted rules.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SimInternal.hpp"
#include "Wql.hpp"

using namespace zelvor::platform::sim;

const IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const CLSID CLSID_WbemLocator = {
    0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const IID IID_IWbemLocator = {
    0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const IID IID_IWbemServices = {
    0x9556DC99, 0x828C, 0x11CF, {0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7}};
const IID IID_IEnumWbemClassObject = {
    0x027947E1, 0xD731, 0x11CE, {0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
const IID IID_IWbemClassObject = {
    0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

namespace {

std::string guidText(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

std::string textOf(const OLECHAR* text) {
    return text == nullptr ? "null" : narrow(text);
}

// A COM string's memory: the byte count, the units, a NUL.
struct ComStringBlock : Resources::Object {
    // The count in front leaves out the NUL and takes two bytes a unit: "abc" stores 6, which
    // SysStringLen halves to 3.
    explicit ComStringBlock(const std::wstring& units)
        : memory(static_cast<char*>(
              std::malloc(sizeof(DWORD) + (units.size() + 1) * sizeof(OLECHAR)))) {
        const DWORD bytes = static_cast<DWORD>(units.size() * 2);
        std::memcpy(memory, &bytes, sizeof bytes);
        std::memcpy(text(), units.c_str(), (units.size() + 1) * sizeof(OLECHAR));
    }
    ~ComStringBlock() override { std::free(memory); }
    // Callers hold the address just past the count, and that address is also the ledger's key, so
    // SysFreeString can look it up as given.
    BSTR text() const { return reinterpret_cast<BSTR>(memory + sizeof(DWORD)); }
    char* memory;
};

BSTR newComString(const std::wstring& units) {
    auto block = std::make_shared<ComStringBlock>(units);
    host().resources.openAt(value_of(block->text()), HandleKind::ComString, narrow(units), block);
    return block->text();
}

// The reference counting of every COM object of the host: the ledger holds
// the object and one reference per AddRef, and ends it at the last Release.
template <class Interface>
class ComObject : public Interface, public Resources::Object {
public:
    explicit ComObject(const IID& iid, const char* name) : _iid(iid), _name(name) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        const Entered call = host().enter("QueryInterface", {_name, guidText(riid)});
        if (call.stops()) {
            return call.status<HRESULT>();
        }
        if (ppvObject == nullptr) {
            return E_POINTER;
        }
        *ppvObject = nullptr;
        if (riid != _iid && riid != IID_IUnknown) {
            return E_NOINTERFACE;
        }
        // The pointer handed out carries its own reference, which the caller must give back with
        // Release.
        host().resources.reference(handle());
        *ppvObject = static_cast<Interface*>(this);
        return S_OK;
    }
    // The count lives in the ledger, not in the object. The call is logged, but a rule cannot stop
    // it, as the result of enter is dropped; Release works the same way.
    ULONG STDMETHODCALLTYPE AddRef() override {
        host().enter("AddRef", {_name, Host::hex(static_cast<Interface*>(this))});
        host().resources.reference(handle());
        return host().resources.find(handle())->references;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        host().enter("Release", {_name, Host::hex(static_cast<Interface*>(this))});
        const ULONG_PTR value = handle();
        const Resources::Entry* entry = host().resources.find(value, HandleKind::ComObject);
        if (entry == nullptr) {
            return 0;  // released once too often: the ledger has nothing left to give
        }
        // Worked out before the release, since that may destroy this object and its entry. After
        // the release just the local values are used.
        const ULONG left = entry->references - 1;
        host().resources.release(value, "Release");  // may end this object
        return left;
    }

    // The interface pointer, registered in the ledger.
    template <class Made>
    static Interface* open(std::shared_ptr<Made> made, const std::string& what) {
        host().resources.openAt(made->handle(), HandleKind::ComObject,
                                std::string(made->_name) + " " + what, made);
        return made.get();
    }

    // The class has two bases, so the address of the Interface part need not equal that of the
    // Resources::Object part. The cast makes the key the same pointer the caller holds.
    ULONG_PTR handle() const { return value_of(static_cast<const Interface*>(this)); }

private:
    const IID _iid;
    const char* const _name;
};

// One row of a query's result. It keeps its own copy of the selection, so it can outlive the
// enumerator that made it, and Get builds a fresh VARIANT from that copy for the caller.
class ClassObject : public ComObject<IWbemClassObject> {
public:
    explicit ClassObject(Wmi::Selected selected)
        : ComObject(IID_IWbemClassObject, "IWbemClassObject"), _selected(std::move(selected)) {}

    HRESULT STDMETHODCALLTYPE Get(LPCWSTR wszName, LONG lFlags, VARIANT* pVal, CIMTYPE* pType,
                                  LONG* plFlavor) override {
        const Entered call = host().enter("IWbemClassObject::Get", {textOf(wszName)});
        if (call.stops()) {
            return call.status<HRESULT>();
        }
        if (wszName == nullptr || lFlags != 0) {
            return WBEM_E_INVALID_PARAMETER;
        }
        const std::string& className = _selected.object.className();
        const Wmi::Property* property = Wmi::property(className, narrow(wszName));
        // A property the class has but the query did not select counts as not found, just like an
        // unknown one. The test uses the name as the class declares it, not as the caller wrote
        // it.
        if (property == nullptr || !selected(property->name)) {
            return WBEM_E_NOT_FOUND;
        }
        // The three outputs are optional and independent, so a caller can ask for the type without
        // getting a value to clear.
        if (pType != nullptr) {
            *pType = property->type;
        }
        if (plFlavor != nullptr) {
            *plFlavor = 0;
        }
        if (pVal != nullptr) {
            deliver(*property, pVal);
        }
        return call.result(WBEM_S_NO_ERROR);
    }

private:
    bool selected(const std::string& name) const {
        for (const std::string& column : _selected.columns) {
            if (column == name) {
                return true;
            }
        }
        return false;
    }

    void deliver(const Wmi::Property& property, VARIANT* out) const {
        const boost::optional<std::string> value = _selected.object.value(property.name);
        // VT_NULL goes in first and the real type last, so a number that fails to convert and
        // throws leaves a VARIANT in which VariantClear has nothing to free.
        out->vt = VT_NULL;
        if (!value) {
            return;
        }
        const VARTYPE type = delivered_type(property.type);
        switch (type) {
            case VT_BSTR:
                out->bstrVal = newComString(widen(*value));
                break;
            case VT_BOOL:
                out->boolVal = *value == "TRUE" ? VARIANT_TRUE : VARIANT_FALSE;
                break;
            case VT_UI1:
                out->bVal = static_cast<BYTE>(std::stoul(*value));
                break;
            case VT_I2:
                out->iVal = static_cast<short>(std::stol(*value));
                break;
            // Takes the types not named above, as 32 bits: 4294967295 is read as a 64-bit number,
            // becomes the DWORD 0xFFFFFFFF and lands in lVal as -1, which a cast back to DWORD
            // undoes.
            default:
                // uint32 travels in the bits of a LONG.
                out->lVal = static_cast<LONG>(static_cast<DWORD>(std::stoll(*value)));
        }
        out->vt = type;
    }

    const Wmi::Selected _selected;
};

// Hands out the rows of one query in order. They are fixed at construction and the position only
// moves forward, so a second pass needs a new query.
class Enumerator : public ComObject<IEnumWbemClassObject> {
public:
    explicit Enumerator(std::vector<Wmi::Selected> objects)
        : ComObject(IID_IEnumWbemClassObject, "IEnumWbemClassObject"),
          _objects(std::move(objects)) {}

    HRESULT STDMETHODCALLTYPE Next(LONG lTimeout, ULONG uCount, IWbemClassObject** apObjects,
                                   ULONG* puReturned) override {
        const Entered call = host().enter("IEnumWbemClassObject::Next",
                                          {std::to_string(lTimeout), std::to_string(uCount)});
        if (puReturned != nullptr) {
            *puReturned = 0;
        }
        if (call.stops()) {
            return call.status<HRESULT>();
        }
        // WBEM_INFINITE is the unsigned 0xFFFFFFFF, which as a LONG is -1, the one negative
        // time-out accepted. The rows are ready beforehand, so no time-out leads to a wait.
        if (apObjects == nullptr || puReturned == nullptr ||
            (lTimeout < 0 && lTimeout != static_cast<LONG>(WBEM_INFINITE))) {
            return WBEM_E_INVALID_PARAMETER;
        }
        ULONG returned = 0;
        // With three rows and uCount 2, the first call gives two and WBEM_S_NO_ERROR, the second
        // gives one and WBEM_S_FALSE, and later ones give none and WBEM_S_FALSE. Each object
        // placed in the array is a new resource the caller must Release.
        while (returned < uCount && _next < _objects.size()) {
            apObjects[returned++] = ClassObject::open(
                std::make_shared<ClassObject>(_objects[_next]), _objects[_next].object.className());
            ++_next;
        }
        *puReturned = returned;
        return call.result(returned == uCount ? WBEM_S_NO_ERROR : WBEM_S_FALSE);
    }

private:
    const std::vector<Wmi::Selected> _objects;
    size_t _next = 0;
};

class Services : public ComObject<IWbemServices> {
public:
    Services() : ComObject(IID_IWbemServices, "IWbemServices") {}

    HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR strQueryLanguage, const BSTR strQuery,
                                        LONG lFlags, IWbemContext* /*pCtx*/,
                                        IEnumWbemClassObject** ppEnum) override {
        const Entered call =
            host().enter("IWbemServices::ExecQuery", {textOf(strQueryLanguage), textOf(strQuery)});
        // Cleared early, so the caller finds null after a failure, a thrown WqlError included.
        if (ppEnum != nullptr) {
            *ppEnum = nullptr;
        }
        if (call.stops()) {
            return call.status<HRESULT>();
        }
        // The two known flags together are 0x30; another bit set makes the call invalid. Neither
        // flag changes the result, as the rows are selected before the call returns.
        if (ppEnum == nullptr || strQueryLanguage == nullptr || strQuery == nullptr ||
            (lFlags & ~(WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY)) != 0) {
            return WBEM_E_INVALID_PARAMETER;
        }
        if (foldNarrow(narrow(strQueryLanguage)) != "wql") {
            return WBEM_E_INVALID_QUERY_TYPE;
        }
        // Parsing and selecting are both inside the try, so a WqlError from either becomes the
        // returned status and does not cross the COM interface as an exception.
        try {
            const WqlQuery query = parse_wql(narrow(strQuery));
            *ppEnum = Enumerator::open(std::make_shared<Enumerator>(host().wmi.select(query)),
                                       query.className);
        } catch (const WqlError& error) {
            return error.status;
        }
        return call.result(WBEM_S_NO_ERROR);
    }
};

// The start of the chain: CoCreateInstance gives a Locator, ConnectServer a Services, ExecQuery an
// Enumerator and Next the ClassObjects. Each is counted separately, so an earlier one may be
// released while a later one is in use.
class Locator : public ComObject<IWbemLocator> {
public:
    Locator() : ComObject(IID_IWbemLocator, "IWbemLocator") {}

    HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR strNetworkResource, const BSTR /*strUser*/,
                                            const BSTR /*strPassword*/, const BSTR /*strLocale*/,
                                            LONG /*lSecurityFlags*/, const BSTR /*strAuthority*/,
                                            IWbemContext* /*pCtx*/,
                                            IWbemServices** ppNamespace) override {
        const Entered call =
            host().enter("IWbemLocator::ConnectServer", {textOf(strNetworkResource)});
        if (ppNamespace != nullptr) {
            *ppNamespace = nullptr;
        }
        if (call.stops()) {
            return call.status<HRESULT>();
        }
        if (ppNamespace == nullptr || strNetworkResource == nullptr) {
            return WBEM_E_INVALID_PARAMETER;
        }
        // Case is folded before the comparison, and the namespace may come with or without the
        // local machine's prefix. User, password and locale have no effect.
        const std::string resource = foldNarrow(narrow(strNetworkResource));
        if (resource != "root\\cimv2" && resource != "\\\\.\\root\\cimv2") {
            return WBEM_E_INVALID_NAMESPACE;
        }
        *ppNamespace = Services::open(std::make_shared<Services>(), "ROOT\\CIMV2");
        return call.result(WBEM_S_NO_ERROR);
    }
};

}  // namespace

BSTR WINAPI SysAllocString(const OLECHAR* psz) {
    const Entered call = host().enter("SysAllocString", {textOf(psz)});
    if (call.stops() || psz == nullptr) {
        return nullptr;
    }
    return newComString(psz);
}

void WINAPI SysFreeString(BSTR bstrString) {
    if (bstrString == nullptr) {
        return;
    }
    // The text is logged before the release, while its memory still exists. A null string returns
    // earlier and leaves no line in the log.
    host().enter("SysFreeString", {textOf(bstrString)});
    // One that is not open is left alone (the platform's heap would be
    // damaged); the ledger's leak report shows what stayed open.
    host().resources.release(value_of(bstrString), "SysFreeString");
}

UINT WINAPI SysStringLen(BSTR pbstr) {
    if (pbstr == nullptr) {
        return 0;
    }
    DWORD bytes = 0;
    // Reads the byte count stored in front of the units instead of looking for a NUL, so a NUL
    // inside the string would not shorten the result.
    std::memcpy(&bytes, reinterpret_cast<const char*>(pbstr) - sizeof(DWORD), sizeof bytes);
    return bytes / 2;
}

void WINAPI VariantInit(VARIANTARG* pvarg) {
    host().enter("VariantInit", {});
    // The value part is left as it was, so calling this on a VARIANT that still owns a string or
    // object loses it; VariantClear is for that.
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

HRESULT WINAPI VariantClear(VARIANTARG* pvarg) {
    const Entered call =
        host().enter("VariantClear", {pvarg == nullptr ? "null" : std::to_string(pvarg->vt)});
    if (call.stops()) {
        return call.status<HRESULT>();
    }
    if (pvarg == nullptr) {
        return E_INVALIDARG;
    }
    if (pvarg->vt == VT_BSTR) {
        SysFreeString(pvarg->bstrVal);
    } else if (pvarg->vt == VT_UNKNOWN && pvarg->punkVal != nullptr) {
        pvarg->punkVal->Release();
    }
    // Once the type is VT_EMPTY, a second clear finds nothing to free.
    pvarg->vt = VT_EMPTY;
    return call.result(S_OK);
}

HRESULT WINAPI CoInitialize(LPVOID /*pvReserved*/) {
    const Entered call = host().enter("CoInitialize", {});
    if (call.stops()) {
        return call.status<HRESULT>();
    }
    Wmi::State& state = host().wmi.state;
    // S_FALSE, for COM already set up, is a success code too, so callers must test with SUCCEEDED
    // or FAILED and not compare with S_OK.
    const HRESULT status = state.comInitialised ? S_FALSE : S_OK;
    state.comInitialised = true;
    return call.result(status);
}

void WINAPI CoUninitialize() {
    host().enter("CoUninitialize", {});
    // The security flag stays set, so a later CoInitializeSecurity still gets RPC_E_TOO_LATE even
    // after COM is set up anew.
    host().wmi.state.comInitialised = false;
}

HRESULT WINAPI CoInitializeSecurity(PSECURITY_DESCRIPTOR /*pSecDesc*/, LONG cAuthSvc,
                                    SOLE_AUTHENTICATION_SERVICE* /*asAuthSvc*/,
                                    void* /*pReserved1*/, DWORD dwAuthnLevel, DWORD dwImpLevel,
                                    void* /*pAuthList*/, DWORD dwCapabilities,
                                    void* /*pReserved3*/) {
    const Entered call = host().enter("CoInitializeSecurity",
                                      {std::to_string(cAuthSvc), std::to_string(dwAuthnLevel),
                                       std::to_string(dwImpLevel), std::to_string(dwCapabilities)});
    if (call.stops()) {
        return call.status<HRESULT>();
    }
    Wmi::State& state = host().wmi.state;
    // COM must be set up first, and security can be set once; a refused or stopped call does not
    // use up that one chance.
    if (!state.comInitialised) {
        return CO_E_NOTINITIALIZED;
    }
    if (state.securityInitialised) {
        return RPC_E_TOO_LATE;
    }
    state.securityInitialised = true;
    return call.result(S_OK);
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID* ppv) {
    const Entered call = host().enter("CoCreateInstance", {guidText(rclsid), guidText(riid)});
    if (ppv != nullptr) {
        *ppv = nullptr;
    }
    if (call.stops()) {
        return call.status<HRESULT>();
    }
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (!host().wmi.state.comInitialised) {
        return CO_E_NOTINITIALIZED;
    }
    if (pUnkOuter != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    // The locator is the one class that can be created, and the context must include the
    // in-process bit; other bits beside it are ignored.
    if (rclsid != CLSID_WbemLocator || (dwClsContext & CLSCTX_INPROC_SERVER) == 0) {
        return REGDB_E_CLASSNOTREG;
    }
    if (riid != IID_IWbemLocator && riid != IID_IUnknown) {
        return E_NOINTERFACE;
    }
    *ppv = Locator::open(std::make_shared<Locator>(), "");
    return call.result(S_OK);
}

HRESULT WINAPI CoSetProxyBlanket(IUnknown* pProxy, DWORD dwAuthnSvc, DWORD dwAuthzSvc,
                                 OLECHAR* /*pServerPrincName*/, DWORD dwAuthnLevel,
                                 DWORD dwImpLevel, RPC_AUTH_IDENTITY_HANDLE /*pAuthInfo*/,
                                 DWORD dwCapabilities) {
    const Entered call = host().enter(
        "CoSetProxyBlanket",
        {Host::hex(pProxy), std::to_string(dwAuthnSvc), std::to_string(dwAuthzSvc),
         std::to_string(dwAuthnLevel), std::to_string(dwImpLevel), std::to_string(dwCapabilities)});
    if (call.stops()) {
        return call.status<HRESULT>();
    }
    if (pProxy == nullptr) {
        return E_INVALIDARG;
    }
    // The settings are logged but not stored, so they have no effect on later calls through the
    // proxy.
    return call.result(S_OK);
}

// The add-on's face to the script host: the Ostrel class, whose objects make
// the NTLM negotiate (type 1) and authenticate (type 3) tokens of the user
// the host runs as.
#include <nan.h>

#include <stdexcept>
#include <string>

#include "SecurityInterface.hpp"

namespace zelvor {
namespace ostrel {

namespace {

class Ostrel : public Nan::ObjectWrap {
public:
    static NAN_MODULE_INIT(Init);

private:
    static NAN_METHOD(New);
    static NAN_METHOD(CreateType1Message);
    static NAN_METHOD(CreateType3Message);

    // The token `make` writes, as a new Buffer; or what went wrong, thrown
    // to the script.
    template <class Make>
    static void answer(const Nan::FunctionCallbackInfo<v8::Value>& info, Make make);

    NtlmExchange _exchange;
};

// Throws what went wrong to the script: an Error with the security
// interface's text, a RangeError for a challenge too long to pass on.
void throwToScript(const std::exception& e) {
    if (const auto* failure = dynamic_cast<const SecurityError*>(&e)) {
        const std::u16string& text = failure->text();
        Nan::ThrowError(
            Nan::New(reinterpret_cast<const uint16_t*>(text.data()), static_cast<int>(text.size()))
                .ToLocalChecked());
    } else if (dynamic_cast<const std::length_error*>(&e) != nullptr) {
        Nan::ThrowRangeError(e.what());
    } else {
        Nan::ThrowError(e.what());
    }
}

NAN_MODULE_INIT(Ostrel::Init) {
    // The class is there whether or not the security interface loads.
    const v8::Local<v8::FunctionTemplate> constructor = Nan::New<v8::FunctionTemplate>(New);
    constructor->SetClassName(Nan::New("Ostrel").ToLocalChecked());
    constructor->InstanceTemplate()->SetInternalFieldCount(1);
    // Each method carries the constructor's signature: the host refuses a
    // receiver that is no Ostrel before the method runs.
    Nan::SetPrototypeMethod(constructor, "createType1Message", CreateType1Message);
    Nan::SetPrototypeMethod(constructor, "createType3Message", CreateType3Message);
    Nan::Set(target, Nan::New("Ostrel").ToLocalChecked(),
             Nan::GetFunction(constructor).ToLocalChecked());

    // Pending when the initialisation returns, an error fails the host's
    // loading of the module.
    try {
        load_security_interface();
    } catch (const std::exception& e) {
        throwToScript(e);
    }
}

NAN_METHOD(Ostrel::New) {
    if (!info.IsConstructCall()) {
        Nan::ThrowTypeError("Class constructor Ostrel cannot be invoked without 'new'");
        return;
    }
    // Wrapped first: from here the script object owns the native one, and
    // collecting it releases whatever the native one holds.
    auto* self = new Ostrel();
    self->Wrap(info.This());
    try {
        self->_exchange.acquireCredentials();
    } catch (const std::exception& e) {
        throwToScript(e);
        return;
    }
    info.GetReturnValue().Set(info.This());
}

NAN_METHOD(Ostrel::CreateType1Message) {
    Ostrel* self = Nan::ObjectWrap::Unwrap<Ostrel>(info.Holder());
    answer(info, [self](TokenBuffer& token) { return self->_exchange.createType1(token); });
}

NAN_METHOD(Ostrel::CreateType3Message) {
    Ostrel* self = Nan::ObjectWrap::Unwrap<Ostrel>(info.Holder());
    if (info.Length() < 1 || !node::Buffer::HasInstance(info[0])) {
        Nan::ThrowTypeError("Must pass a Buffer as the first argument");
        return;
    }
    const auto* challenge = reinterpret_cast<const unsigned char*>(node::Buffer::Data(info[0]));
    const size_t length = node::Buffer::Length(info[0]);
    answer(info, [self, challenge, length](TokenBuffer& token) {
        return self->_exchange.createType3(challenge, length, token);
    });
}

template <class Make>
void Ostrel::answer(const Nan::FunctionCallbackInfo<v8::Value>& info, Make make) {
    // On the stack: the one copy of the token goes into the Buffer.
    TokenBuffer token;
    size_t length = 0;
    try {
        length = make(token);
    } catch (const std::exception& e) {
        throwToScript(e);
        return;
    }
    v8::Local<v8::Object> buffer;
    if (Nan::CopyBuffer(reinterpret_cast<const char*>(token.data()), static_cast<uint32_t>(length))
            .ToLocal(&buffer)) {
        info.GetReturnValue().Set(buffer);
    }
}

// The host's registration entry, in the form the host calls.
void registerModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> /*module*/,
                    void* /*priv*/) {
    Ostrel::Init(exports);
}

}  // namespace

}  // namespace ostrel
}  // namespace zelvor

NODE_MODULE(NODE_GYP_MODULE_NAME, zelvor::ostrel::registerModule)

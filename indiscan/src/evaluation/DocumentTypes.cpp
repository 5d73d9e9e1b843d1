#include <indiscan/DocumentTypes.hpp>

#include <Poco/JSON/ParseHandler.h>

#include <exception>
#include <functional>
#include <typeinfo>

#include <indiscan/EvaluationExceptions.hpp>

#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

ADocumentType::~ADocumentType() = default;

void ADocumentType::writeJson(std::ostream& out) {
    const Poco::JSON::Object::Ptr json = serialize();
    BOOST_ASSERT(json);
    json->stringify(out, 0);
}

void evaluateIndicatorAgainstObject(ADocumentType& object, const EvaluationContext::Ptr& context,
                                    OpenIocIndicator::Ptr& indicator) {
    try {
        if (context->isEndTime()) {
            throw EvaluationTimeoutException();
        }
        // The caller holds the context for the whole loop: the object gets a
        // pointer that shares no ownership, so no atomic count update is paid
        // on every object for every indicator.
        object.evaluate(EvaluationContext::Ptr(EvaluationContext::Ptr(), context.get()), indicator);
    } catch (const IndicatorItemNotYetImplemented& e) {
        LOG_INFO("Caught NotYetImplemneted error: " << e.what());
        indicator->addMessageResult(SEVERITY_UNSUPPORTED, e.what());
        indicator->markDone();
    } catch (const EvaluationException& e) {
        LOG_INFO("Caught EvaluationException error: " << e.what());
        indicator->addMessageResult(e.severity(), e.what());
        if (e.isTerminal()) {
            indicator->markDone();
        }
    } catch (const std::exception& e) {
        // A bad needle or one unreadable object: the indicator stays open for
        // the objects that follow.
        LOG_ERROR("Caught unexpected evaluation error on indicator '" << indicator->indicatorId()
                                                                      << "' : " << e.what());
        indicator->addMessageResult(SEVERITY_WARNING, e.what());
    }
}

JsonArrayWriter::JsonArrayWriter(std::ostream& out) : _out(out) {
    _out << '[';
}

void JsonArrayWriter::add(ADocumentType& object) {
    if (!_first) {
        _out << ',';
    }
    _first = false;
    object.writeJson(_out);
}

void JsonArrayWriter::finish() {
    _out << ']';
}

namespace {

// Builds the elements of a top-level array one at a time with the library's
// own tree builder, and hands each on once it is complete. Anything else at
// the top is built whole, so the caller can say what it was.
class ArrayElementHandler : public Poco::JSON::Handler {
public:
    explicit ArrayElementHandler(const std::function<void(Poco::JSON::Object::Ptr&)>& each)
        : _each(each) {}

    void reset() override {
        _depth = 0;
        _topIsArray = false;
        _element.reset();
        _failure = nullptr;
        _top.empty();
    }

    void startObject() override {
        ++_depth;
        _element.startObject();
    }
    void endObject() override {
        --_depth;
        _element.endObject();
        elementMayBeComplete();
    }
    void startArray() override {
        if (_depth++ == 0) {
            _topIsArray = true;
            return;
        }
        _element.startArray();
    }
    void endArray() override {
        if (--_depth == 0 && _topIsArray) {
            return;
        }
        _element.endArray();
        elementMayBeComplete();
    }
    void key(const std::string& k) override { _element.key(k); }
    void null() override {
        if (_depth == 0) {
            _top.empty();
        } else if (_topIsArray && _depth == 1) {
            hand(Poco::Dynamic::Var());
        } else {
            _element.null();
        }
    }
    void value(int v) override { scalar(v); }
    void value(unsigned v) override { scalar(v); }
    void value(Poco::Int64 v) override { scalar(v); }
    void value(Poco::UInt64 v) override { scalar(v); }
    void value(const std::string& v) override { scalar(v); }
    void value(double v) override { scalar(v); }
    void value(bool v) override { scalar(v); }

    bool topIsArray() const { return _topIsArray; }
    // What an element or `each` raised, if anything.
    std::exception_ptr failure() const { return _failure; }
    Poco::Dynamic::Var asVar() const override { return _top.isEmpty() ? _element.asVar() : _top; }

private:
    // The tree builder takes no value outside a container: the top and the
    // elements of the top array are handled here.
    template <class Value>
    void scalar(const Value& v) {
        if (_depth == 0) {
            _top = v;
        } else if (_topIsArray && _depth == 1) {
            hand(Poco::Dynamic::Var(v));
        } else {
            _element.value(v);
        }
    }

    void elementMayBeComplete() {
        if (!_topIsArray || _depth != 1) {
            return;
        }
        const Poco::Dynamic::Var element = _element.asVar();
        _element.reset();
        hand(element);
    }

    void hand(const Poco::Dynamic::Var& element) {
        try {
            // Raises the library's bad cast for an element that is no object.
            Poco::JSON::Object::Ptr object = element.extract<Poco::JSON::Object::Ptr>();
            _each(object);
        } catch (...) {
            // The parser would turn it into its own error: kept, and the
            // parse is ended.
            _failure = std::current_exception();
            throw;
        }
    }

    const std::function<void(Poco::JSON::Object::Ptr&)>& _each;
    Poco::JSON::ParseHandler _element;
    int _depth = 0;
    bool _topIsArray = false;
    std::exception_ptr _failure;
    Poco::Dynamic::Var _top;  // a value that stands alone at the top
};

}  // namespace

void readJsonObjectArray(std::istream& in,
                         const std::function<void(Poco::JSON::Object::Ptr&)>& each) {
    const Poco::SharedPtr<ArrayElementHandler> handler(new ArrayElementHandler(each));
    Poco::JSON::Parser parser(handler);
    Poco::Dynamic::Var parsed;
    try {
        parsed = parser.parse(in);
    } catch (...) {
        if (handler->failure()) {
            std::rethrow_exception(handler->failure());
        }
        throw;
    }
    if (!handler->topIsArray()) {
        throw common::Exception(std::string("Expected array during deserialize, not: ") +
                                parsed.type().name());
    }
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <typeinfo>

#include <indiscan/EvaluationContext.hpp>
#include <indiscan/OpenIocIndicator.hpp>

#include "Containers.hpp"
#include "Exception.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// The base of every candidate object (file, process, port ...). Its data are
// typed, lazily fetched properties (DocumentTypeProperty.hpp).
class ADocumentType {
public:
    virtual ~ADocumentType();

    // One line naming the object; the text of its hits.
    virtual std::string toStr() const = 0;
    // How many properties the class defines.
    virtual uint16_t numProperties() const = 0;
    // The object's JSON form; classes without one raise "serialize not
    // implemented".
    virtual Poco::JSON::Object::Ptr serialize() = 0;
    // The same JSON form written as text, as serialize() stringified would
    // be. Classes made by the ten thousand write it directly.
    virtual void writeJson(std::ostream& out);
    // Tests the indicator's terms against this object and records a hit on
    // the indicator. Terms that cannot be evaluated raise.
    virtual void evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) = 0;
};

// Hands out the next candidate object, or an empty pointer when there is none.
template <typename T>
using DocumentTypeGenerator = std::function<boost::shared_ptr<T>()>;

// Builds one object from its JSON form.
template <typename T>
using DocumentTypeFactory = std::function<boost::shared_ptr<T>(Poco::JSON::Object::Ptr&)>;

// A generator over a list prepared in advance.
template <typename T>
class VectorBackedDocumentTypeGenerator {
public:
    typedef boost::shared_ptr<VectorBackedDocumentTypeGenerator> Ptr;
    typedef common::Vector<boost::shared_ptr<T>> List;

    explicit VectorBackedDocumentTypeGenerator(const typename List::Ptr& list)
        : _index(0), _list(list) {
        BOOST_ASSERT(_list);
    }
    virtual ~VectorBackedDocumentTypeGenerator() = default;

    virtual boost::shared_ptr<T> nextItem() {
        if (_index < _list->size()) {
            return (*_list)[_index++];
        }
        return boost::shared_ptr<T>();
    }

private:
    std::size_t _index;
    typename List::Ptr _list;
};

// Evaluates one open indicator against one object and turns whatever the
// evaluation raises into the indicator's message (the timeout included, once
// the context's end time has passed). Only exceptions outside the standard
// hierarchy pass through.
void evaluateIndicatorAgainstObject(ADocumentType& object, const EvaluationContext::Ptr& context,
                                    OpenIocIndicator::Ptr& indicator);

// The core loop: every object of the generator against every indicator that is
// not done yet. An indicator is done after a terminal evaluation error, a term
// that is not implemented, or (unless the question turns it off) its first hit.
// Objects are asked for one at a time, and no more once every indicator is
// done; errors of the generator itself pass through.
template <typename T>
void evaluateIndicatorsAgainstObjects(EvaluationContext::Ptr context,
                                      const OpenIocIndicator::List::Ptr& indicators,
                                      DocumentTypeGenerator<T> generator) {
    const features::StopOnFirstHitFeature::Ptr stopFeature = context->stopOnFirstHit();
    const bool stopOnFirstHit = !stopFeature || stopFeature->value();

    boost::shared_ptr<T> object = generator();
    while (object) {
        bool allDone = true;
        for (OpenIocIndicator::Ptr& indicator : *indicators) {
            if (indicator->isMarkedDone()) {
                continue;
            }
            evaluateIndicatorAgainstObject(*object, context, indicator);
            if (stopOnFirstHit && indicator->hasHit()) {
                indicator->markDone();
            }
            allDone = allDone && indicator->isMarkedDone();
        }
        if (allDone) {
            break;
        }
        object.reset();  // hold one object at a time
        object = generator();
    }
}

// Writes JSON objects as one compact JSON array, each as soon as it is
// made: sets of tens of thousands of objects are never held as one tree.
class JsonArrayWriter {
public:
    explicit JsonArrayWriter(std::ostream& out);
    void add(ADocumentType& object);
    // Closes the array.
    void finish();

private:
    std::ostream& _out;
    bool _first = true;
};

// Reads one JSON array of objects, handing each element to `each` as soon as
// it is complete, so the whole array is never held as one tree. A text that
// is not an array raises; JSON syntax errors and elements that are not
// objects raise the JSON library's errors (perhaps after earlier elements
// were handed out); errors of `each` pass through.
void readJsonObjectArray(std::istream& in,
                         const std::function<void(Poco::JSON::Object::Ptr&)>& each);

// Writes the objects as one compact JSON array.
template <typename T>
void serializeObjects(const typename common::Vector<boost::shared_ptr<T>>::Ptr& objects,
                      std::ostream& out) {
    JsonArrayWriter array(out);
    for (const boost::shared_ptr<T>& object : *objects) {
        array.add(static_cast<ADocumentType&>(*object));
    }
    array.finish();
}

// Reads one JSON array of objects. A text that is not an array raises; JSON
// syntax errors and elements that are not objects raise the JSON library's
// errors; errors of the factory pass through.
template <typename T>
typename common::Vector<boost::shared_ptr<T>>::Ptr deserializeObjects(
    DocumentTypeFactory<T> factory, std::istream& in) {
    typename common::Vector<boost::shared_ptr<T>>::Ptr objects =
        boost::make_shared<common::Vector<boost::shared_ptr<T>>>();
    readJsonObjectArray(in, [&objects, &factory](Poco::JSON::Object::Ptr& json) {
        objects->push_back(factory(json));
    });
    return objects;
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

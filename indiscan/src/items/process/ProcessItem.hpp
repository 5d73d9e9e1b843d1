#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include <indiscan/DocumentTypeProperty.hpp>
#include <indiscan/DocumentTypes.hpp>
#include <indiscan/EvaluationContext.hpp>
#include <indiscan/ItemSteps.hpp>
#include <indiscan/OpenIocIndicator.hpp>

#include "Containers.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// One open handle of a process (a file, a socket, a key ...), as the listing
// tool prints it. Both properties are set when the record is made and never
// null.
class ProcessHandleDocumentType : public ADocumentType {
public:
    typedef boost::shared_ptr<ProcessHandleDocumentType> Ptr;
    typedef common::Vector<Ptr> List;

    // Note the order: the type comes first.
    ProcessHandleDocumentType(const std::string& type, const std::string& name);
    ~ProcessHandleDocumentType() override;

    // "ProcessHandle: <name> (<type>)".
    std::string toStr() const override;
    uint16_t numProperties() const override;
    // Raises: handles are never written as JSON.
    Poco::JSON::Object::Ptr serialize() override;
    // Code 'A' terms against Name, then code '2' terms against Type.
    void evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) override;

    UTF8StringDocumentTypeProperty<false>::Ptr Name;  // A
    UTF8StringDocumentTypeProperty<false>::Ptr Type;  // 2
};

// The handles of one process: a list, or null when the listing tool did not
// list the process (or the item comes from a record without handles).
class ProcessHandleProperty : public DocumentTypeProperty<ProcessHandleDocumentType::List::Ptr> {
public:
    typedef boost::shared_ptr<ProcessHandleProperty> Ptr;

    explicit ProcessHandleProperty(const fetch_property_callback_t& fetch);

    using DocumentTypeProperty<ProcessHandleDocumentType::List::Ptr>::operator=;
};

// One process: running now (source "live") or recorded by the trace module
// (source "trace"). This class holds the property model, the term
// evaluation and the hit text; the platform subclass that make() builds
// binds the fetch of the path and the arguments, and whoever lists the
// processes fills the CPU times.
class ProcessItem : public ADocumentType {
public:
    typedef boost::shared_ptr<ProcessItem> Ptr;
    typedef common::Vector<Ptr> List;
    typedef UTF8StringDocumentTypeProperty<true> NullableText;  // empty text is null
    typedef UTF8StringDocumentTypeProperty<false> Text;         // empty text is a value
    // CPU times are 64 bits on every build: milliseconds on Linux, 100 ns
    // units on Windows.
    typedef UInt64DocumentTypeProperty<true> CpuTime;

    // The platform's item (LinuxProcessItem on Linux). The handles fetch is
    // shared by every item of one listing; a maker that always assigns
    // Handles passes fail_fetch.
    static Ptr make(const std::string& source, unsigned int pid, const std::string& name,
                    unsigned int parentPid, const fetch_property_callback_t& handlesFetch);

    ~ProcessItem() override;

    // "ProcessItem: [<source>] <name> (<pid>) " and the path when a term (or
    // the maker) already settled it to a value. Fetches nothing.
    std::string toStr() const override;
    uint16_t numProperties() const override;
    // Raises: processes are never written as JSON.
    Poco::JSON::Object::Ptr serialize() override;
    // Every term must hold, taken code by code in a fixed order (the
    // cheapest first); the first false term ends the evaluation, so later
    // properties are never fetched. All handle terms must hold for one and
    // the same handle.
    void evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) override;

    const std::string& source() const { return _source; }

    // The evaluation order, one step per property, cheapest first; the
    // handle step takes the 'A' (name) and '2' (type) terms together.
    static const ItemSteps<ProcessItem>& steps();

    UIntDocumentTypeProperty<true>::Ptr PID;        // 1
    Text::Ptr Name;                                 // 3
    UIntDocumentTypeProperty<true>::Ptr ParentPID;  // 6
    NullableText::Ptr Path;                         // 4
    Text::Ptr Arguments;                            // 5
    CpuTime::Ptr KernelTime;                        // 7
    CpuTime::Ptr UserTime;                          // 8
    ProcessHandleProperty::Ptr Handles;             // A (name), 2 (type)

protected:
    // Path, Arguments, KernelTime and UserTime are left to the subclass,
    // which gives each its object.
    ProcessItem(const std::string& source, unsigned int pid, const std::string& name,
                unsigned int parentPid, const fetch_property_callback_t& handlesFetch);

    bool allPropertiesExist() const;

    // Binds the fetch of the named property, as the platform supplies it.
    void bindFetch(const std::string& property, const fetch_property_callback_t& fetch);
    // Gives KernelTime and UserTime null values that nothing fetches: a single
    // process has no times until a listing assigns them.
    void bindTimesAsNull();

private:
    std::string _source;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

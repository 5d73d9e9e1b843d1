#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include <indiscan/DocumentTypeProperty.hpp>
#include <indiscan/DocumentTypes.hpp>
#include <indiscan/EvaluationContext.hpp>
#include <indiscan/OpenIocIndicator.hpp>

namespace zelvor {
namespace indiscan {
namespace sensor {

template <class Object>
class ItemSteps;

// The computer itself: one object per evaluation. This class holds the
// property model, the term evaluation and the hit text; a platform subclass
// (made by make()) binds every property to the code that fills it, so nothing
// is read from the system until a term needs it.
class SystemInfoItem : public ADocumentType {
public:
    typedef boost::shared_ptr<SystemInfoItem> Ptr;
    typedef UTF8StringDocumentTypeProperty<true> NullableText;  // empty text is null
    typedef UTF8StringDocumentTypeProperty<false> Text;         // empty text is a value

    // What "uname -rs" is run as, and how long it may take before it is
    // ended and counted as failed.
    static const char* const kUnameCommand;
    static const unsigned int kUnameTimeoutSecs;

    // The platform's object (LinuxSystemInfoItem on Linux).
    static Ptr make();

    ~SystemInfoItem() override;

    // "SystemInfoItem: ", the operating system and, when known, one blank and
    // the build. Fetches nothing: what no term read is left out.
    std::string toStr() const override;
    uint16_t numProperties() const override;
    // Raises: these objects are never cached or written as JSON.
    Poco::JSON::Object::Ptr serialize() override;
    // Every term must hold. Codes are taken in the order of steps(),
    // cheapest and most selective (the operating system) first, and the
    // first false term ends the evaluation, so later properties are never
    // fetched.
    void evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) override;

    // The evaluation order: one step per property, with its code.
    static const ItemSteps<SystemInfoItem>& steps();

    // Sources of the Linux operating system text. Each raises
    // common::Exception when it has nothing to give.
    static std::string getUnixUnameRS(const std::string& command = kUnameCommand,
                                      unsigned int timeoutSecs = kUnameTimeoutSecs);
    // The release files' parsers, over their content, and the shells that
    // open the file at the path first (a missing file reads as empty).
    static std::string parseLsbRelease(std::istream& content);
    static std::string parseRedhatRelease(std::istream& content);
    static std::string parseEtcLsbRelease(const std::string& path);
    static std::string parseEtcRedhatRelease(const std::string& path);

    // The properties; their codes and kinds are in steps().
    NullableText::Ptr OS;                                 // B
    NullableText::Ptr PatchLevel;                         // C
    UInt64DocumentTypeProperty<true>::Ptr AvailPhysical;  // 0
    Text::Ptr BuildNumber;                                // 3
    NullableText::Ptr SystemDirectory;                    // 5
    NullableText::Ptr LocalDateTime;                      // 4
    NullableText::Ptr InstallDate;                        // 8
    Text::Ptr Organization;                               // F
    Text::Ptr RegisteredUser;                             // G
    UInt64DocumentTypeProperty<true>::Ptr TotalPhysical;  // J
    Text::Ptr Domain;                                     // 6
    NullableText::Ptr Hostname;                           // 7
    NullableText::Ptr BiosVersion;                        // 2
    NullableText::Ptr BiosSerial;                         // A
    NullableText::Ptr BiosDate;                           // 1
    UIntDocumentTypeProperty<true>::Ptr ProcessorType;    // E
    NullableText::Ptr Processor;                          // D
    NullableText::Ptr TimezoneDst;                        // H
    NullableText::Ptr TimezoneStd;                        // I

protected:
    // Leaves every property empty; the subclass's constructor gives each one.
    SystemInfoItem();

    // Gives every property its object, of the kind steps() says, fetched
    // through the callback that callbackFor returns for the property's name.
    void createProperties(
        const std::function<fetch_property_callback_t(const std::string& name)>& callbackFor);

    // Whether every property has been given its object.
    bool allPropertiesExist() const;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

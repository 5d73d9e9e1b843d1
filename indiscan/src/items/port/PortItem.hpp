#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include <indiscan/DocumentTypeProperty.hpp>
#include <indiscan/DocumentTypes.hpp>
#include <indiscan/EvaluationContext.hpp>
#include <indiscan/IndicatorItem.hpp>
#include <indiscan/ItemSteps.hpp>
#include <indiscan/OpenIocIndicator.hpp>

#include "Containers.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

class PortItem;

// Fills a port's Path and Process from its owning process; empty when the
// port's source names no way to find it.
typedef std::function<void(PortItem& item)> ProcessResolver;

// One network endpoint or connection: from the trace module's records
// (source "trace") or the port-listing tool (source "netstat"). The owning
// process's name and path are resolved only when a term needs them.
class PortItem : public ADocumentType {
public:
    typedef boost::shared_ptr<PortItem> Ptr;
    typedef common::Vector<Ptr> List;
    typedef StringDocumentTypeProperty<true> NullableText;  // empty text is null

    // Texts as the source gives them; empty ones are null. The pid, when
    // not empty, must be an unsigned decimal number.
    static Ptr make(const std::string& source, const std::string& protocol,
                    const std::string& localIP, const std::string& localPort,
                    const std::string& remoteIP, const std::string& remotePort,
                    const std::string& state, const std::string& pid,
                    const ProcessResolver& resolver = ProcessResolver());

    PortItem(const std::string& source, const std::string& protocol, const std::string& localIP,
             const std::string& localPort, const std::string& remoteIP,
             const std::string& remotePort, const std::string& state, const std::string& pid,
             const ProcessResolver& resolver);
    ~PortItem() override;

    // The fetch of Path and Process, both at once: through the resolver,
    // else both null (unless assigned). Returns true.
    bool maybeResolveProcessStuff(const ProcessResolver& resolver);

    // "PortItem: [<source>] <protocol> <local ip>:<port>", then the remote
    // end, the state, and " process: <name>" or else " pid:<pid>", each only
    // when known. Fetches nothing.
    std::string toStr() const override;
    uint16_t numProperties() const override;
    // Raises: ports are never written as JSON.
    Poco::JSON::Object::Ptr serialize() override;
    // Every term must hold, taken code by code in a fixed order; no term at
    // all gives no hit; a State term is not evaluated.
    void evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) override;

    static const ItemSteps<PortItem>& steps();

    const std::string& source() const { return _source; }

    NullableText::Ptr Path;                   // 8
    NullableText::Ptr Process;                // 7
    NullableText::Ptr Protocol;               // 0
    NullableText::Ptr LocalIP;                // 1
    NullableText::Ptr LocalPort;              // 2
    NullableText::Ptr RemoteIP;               // 3
    NullableText::Ptr RemotePort;             // 4
    NullableText::Ptr State;                  // 6, never evaluated
    UIntDocumentTypeProperty<true>::Ptr PID;  // 5

private:
    std::string _source;
    ProcessResolver _resolver;
};

// A protocol term: "tcp" and "udp" also match their versioned and upper-case
// forms (tcp6, TCP); "contains" means "is", "does not contain" "is not".
class NetworkProtocolIndicatorItem : public StringIndicatorItem {
public:
    explicit NetworkProtocolIndicatorItem(const OpenIocField::Ptr& field);

    bool evaluateAgainst(const std::string& value) override;
};

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

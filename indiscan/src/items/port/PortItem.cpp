/*
 * Holds one network port as nine nullable properties and tests it against an indicator's terms.
 * The constructor settles seven of them from the given texts and leaves Path and Process unset,
 * tied to one shared fetch that runs the port's resolver. A static table links terms to properties
 * and drives counting, checking and evaluation, so a new property needs a table row, a pointer set
 * in the constructor and a new count in the asserts. Protocol terms have their own comparison,
 * which folds names such as tcp6 into their family.
 */
#include "items/port/PortItem.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/assert.hpp>
#include <boost/make_shared.hpp>

#include <indiscan/TermSteps.hpp>

#include "Exception.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// Built on the first call and shared by all ports. The digits are the codes noted beside the
// fields in the header. State has no code but keeps its row, so it still counts among the nine
// properties.
const ItemSteps<PortItem>& PortItem::steps() {
    typedef PortItem P;
    static const ItemSteps<PortItem> table(
        {termStep<UIntIndicatorItem>('5', "PID", &P::PID),
         termStep<StringIndicatorItem>('7', "Process", &P::Process),
         termStep<StringIndicatorItem>('8', "Path", &P::Path),
         termStep<NetworkProtocolIndicatorItem>('0', "Protocol", &P::Protocol),
         termStep<StringIndicatorItem>('1', "LocalIP", &P::LocalIP),
         termStep<StringIndicatorItem>('2', "LocalPort", &P::LocalPort),
         termStep<StringIndicatorItem>('3', "RemoteIP", &P::RemoteIP),
         termStep<StringIndicatorItem>('4', "RemotePort", &P::RemotePort),
         // No term reads the state: a State term is left uncounted.
         untestedProperty("State", &P::State)},
        ItemEnd{});
    return table;
}

PortItem::Ptr PortItem::make(const std::string& source, const std::string& protocol,
                             const std::string& localIP, const std::string& localPort,
                             const std::string& remoteIP, const std::string& remotePort,
                             const std::string& state, const std::string& pid,
                             const ProcessResolver& resolver) {
    const Ptr item = boost::make_shared<PortItem>(source, protocol, localIP, localPort, remoteIP,
                                                  remotePort, state, pid, resolver);
    // Catches a table row whose pointer the constructor left empty, before a term reaches it.
    BOOST_ASSERT(steps().allPropertiesExist(*item));
    return item;
}

namespace {

// A port's properties in one block: thousands of ports are built per
// listing, and one allocation each is much cheaper than nine. The item's
// pointers share the block's ownership.
struct PortProperties {
    // Path and process take the fetch in place of a text, so they start unset while the others are
    // settled at once.
    PortProperties(const std::string& protocol, const std::string& localIP,
                   const std::string& localPort, const std::string& remoteIP,
                   const std::string& remotePort, const std::string& state, const std::string& pid,
                   PropertyFetch::Binding resolve)
        : protocol(protocol),
          localIP(localIP),
          localPort(localPort),
          remoteIP(remoteIP),
          remotePort(remotePort),
          state(state),
          pid(pid),
          path(resolve),
          process(resolve) {}

    PortItem::NullableText protocol, localIP, localPort, remoteIP, remotePort, state;
    UIntDocumentTypeProperty<true> pid;
    PortItem::NullableText path, process;
};

}  // namespace

PortItem::PortItem(const std::string& source, const std::string& protocol,
                   const std::string& localIP, const std::string& localPort,
                   const std::string& remoteIP, const std::string& remotePort,
                   const std::string& state, const std::string& pid,
                   const ProcessResolver& resolver)
    : _source(source), _resolver(resolver) {
    // One fetch for both: the first of them asked fills the other too. A
    // plain function of the item, so a listing of thousands of ports
    // allocates no callback.
    const PropertyFetch::Binding resolve{[](void* item) {
                                             // The address was stored from a PortItem pointer and
                                             // must be cast back to exactly that type. It does not
                                             // keep the port alive, so a fetch may run only while
                                             // the port exists.
                                             PortItem& port = *static_cast<PortItem*>(item);
                                             return port.maybeResolveProcessStuff(port._resolver);
                                         },
                                         this};
    const boost::shared_ptr<PortProperties> block = boost::make_shared<PortProperties>(
        protocol, localIP, localPort, remoteIP, remotePort, state, pid, resolve);
    Path = propertyIn(block, block->path);
    Process = propertyIn(block, block->process);
    Protocol = propertyIn(block, block->protocol);
    LocalIP = propertyIn(block, block->localIP);
    LocalPort = propertyIn(block, block->localPort);
    RemoteIP = propertyIn(block, block->remoteIP);
    RemotePort = propertyIn(block, block->remotePort);
    State = propertyIn(block, block->state);
    PID = propertyIn(block, block->pid);
}

PortItem::~PortItem() = default;

// A resolver must leave both properties set, and null counts as set. Without a resolver, only what
// is still unset becomes null, so a name or path assigned earlier survives.
bool PortItem::maybeResolveProcessStuff(const ProcessResolver& resolver) {
    if (resolver) {
        resolver(*this);
    } else {
        if (!Process->isSet()) {
            Process->setNull();
        }
        if (!Path->isSet()) {
            Path->setNull();
        }
    }
    BOOST_ASSERT_MSG(Path->isSet(), "maybeResolveProcessStuff should resolve Path");
    BOOST_ASSERT_MSG(Process->isSet(), "maybeResolveProcessStuff should resolve Process");
    return true;
}

namespace {

// Tests isSet before reading the value, so printing a port never starts the process lookup.
std::string textOf(const PortItem::NullableText::Ptr& property) {
    return property->isSet() && !property->isNull() ? property->value() : std::string();
}

bool known(const PortItem::NullableText::Ptr& property) {
    return property->isSet() && !property->isNull();
}

}  // namespace

// A netstat port with protocol udp, local IP *, local port 68, no remote end or state, and pid 812
// gives "PortItem: [netstat] udp *:68 pid:812". Once Process has been fetched as dhcpd, the end
// reads " process: dhcpd" instead.
std::string PortItem::toStr() const {
    BOOST_ASSERT(9 == (*this).numProperties());
    std::string text = "PortItem: [" + _source + "] " + textOf(Protocol) + " " + textOf(LocalIP) +
                       ":" + textOf(LocalPort);
    if (known(RemoteIP)) {
        text += " " + RemoteIP->value() + ":" + textOf(RemotePort);
    }
    if (known(State)) {
        text += " " + State->value();
    }
    if (known(Process)) {
        text += " process: " + Process->value();
    } else if (PID->isSet() && !PID->isNull()) {
        text += " pid:" + std::to_string(PID->value());
    }
    return text;
}

uint16_t PortItem::numProperties() const {
    return steps().numProperties();
}

Poco::JSON::Object::Ptr PortItem::serialize() {
    throw common::Exception("serialize not implemented");
}

void PortItem::evaluate(EvaluationContext::Ptr context, OpenIocIndicator::Ptr& indicator) {
    BOOST_ASSERT(9 == (*this).numProperties());
    steps().evaluate(*this, context, indicator);
}

NetworkProtocolIndicatorItem::NetworkProtocolIndicatorItem(const OpenIocField::Ptr& field)
    : StringIndicatorItem(field) {}

// Only a term that names the bare family is widened. For the term tcp, the value TCP6 is lowered
// to tcp6, cut to tcp and matches. For the term tcp6, the value TCP6 matches as tcp6, but tcp does
// not.
bool NetworkProtocolIndicatorItem::evaluateAgainst(const std::string& value) {
    const std::string& needle = StringIndicatorItem::value();
    std::string protocol = boost::algorithm::to_lower_copy(value);
    for (const char* family : {"tcp", "udp"}) {
        if (needle == family && boost::algorithm::starts_with(protocol, family)) {
            protocol = family;
        }
    }
    switch (_field->condition()) {
        case CONDITION_IS:
        case CONDITION_CONTAINS:
            return protocol == needle;
        // Any other condition is taken as "is not": with the term tcp, a tcp6 port gives false and
        // a udp port true.
        default:
            return protocol != needle;
    }
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

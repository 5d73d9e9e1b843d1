#include <windows.h>

#include <boost/assert.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <exception>

#include <indiscan/EvaluationExceptions.hpp>

#include "Exception.hpp"
#include "InstallationPaths.hpp"
#include "Logging.hpp"
#include "NotImplemented.hpp"
#include "SymantecEndpointEncryption.hpp"
#include "WindowsWMI.hpp"
#include "background/ToolRunners.hpp"
#include "items/process/ProcessItemHandler.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// The handle tool: its time limit, how long its output is kept in the job
// queue, and the age up to which a stored output is used again.
const unsigned int kHandleTimeoutSecs = 60;
const unsigned int kHandleExpireSecs = 900;
const unsigned int kHandleMaxAgeSecs = 60;
const char* const kHandleFile = "handle.exe";
// Started through the command interpreter, which reads "/" as a switch.
const char* const kHandleCommand = "Tools\\Vantro\\handle.exe";

// The handle tool is run only where it is allowed and known to be safe:
// the question may forbid outside tools, the disk-encryption product is
// known to clash with it, and it is unstable before Windows 7 (6.1).
void refuseHandleToolWhereUnsafe(const EvaluationContext& context) {
    if (const features::Enable3rdPartyFeature::Ptr thirdParty = context.enable3rdParty()) {
        if (!thirdParty->value()) {
            throw CannotEvaluateBecause("3rd party tools required to find handle information");
        }
    }
    if (common::SymantecEndpointEncryption::isInstalled(/*useCache=*/true)) {
        throw CannotEvaluateBecause("Unable to run handle.exe due to system compatability check");
    }
    const DWORD version = ::GetVersion();
    const unsigned int major = version & 0xFF;
    const unsigned int minor = (version >> 8) & 0xFF;
    if (major < 6 || (major == 6 && minor == 0)) {
        throw CannotEvaluateBecause(
            "Unable to run handle.exe. OS version is unstable with this tool");
    }
}

}  // namespace

void ProcessItemHandler::enumerateRunningProcesses(const EvaluationContext::Ptr& context,
                                                   const ProcessItem::List::Ptr& list) {
    const fetch_property_callback_t handles = handlesOfTheList(context, list);
    common::forEachWMIObject("SELECT * FROM Win32_Process", [&](IWbemClassObject* object) {
        const uint32_t pid = common::getWMIUInt32Property(object, L"ProcessId");
        const uint32_t parentPid = common::getWMIUInt32Property(object, L"ParentProcessId");
        const std::string name = common::getWMIStringProperty(object, L"Name");
        const ProcessItem::Ptr item = ProcessItem::make("live", pid, name, parentPid, handles);
        // No value reads as empty text: a null path, empty arguments.
        *item->Path = common::getWMIStringProperty(object, L"ExecutablePath");
        *item->Arguments = common::getWMIStringProperty(object, L"CommandLine");
        *item->KernelTime = common::getWMIUInt64Property(object, L"KernelModeTime");
        *item->UserTime = common::getWMIUInt64Property(object, L"UserModeTime");
        LOG_TRACE("WMI found process: " << item->toStr());
        list->push_back(item);
    });
}

void ProcessItemHandler::describeRunningProcesses(const EvaluationContext::Ptr& context,
                                                  const std::vector<unsigned int>& pids,
                                                  const ProcessItem::List::Ptr& list) {
    pickFromWholeTable(context, pids, list);
}

unsigned int ProcessItemHandler::lsofTimeLimit(const EvaluationContext& /*context*/) {
    common::not_implemented_on_this_platform("lsof");
}

bool ProcessItemHandler::fetchHandleDataFor(const EvaluationContext::Ptr& context,
                                            const ProcessItem::List::Ptr& processes) {
    refuseHandleToolWhereUnsafe(*context);
    // Opening the queue may fail on its own ("Jobs directory does not exist
    // at: ..."); that error is reported as it is.
    const pln::Pellrin::Ptr queue =
        boost::make_shared<pln::Pellrin>(common::InstallationPaths().tools().string(),
                                         /*createDirectories=*/false, context->clock());
    return fetchHandleDataFor(queue, context, processes);
}

bool ProcessItemHandler::fetchHandleDataFor(const pln::Pellrin::Ptr& queue,
                                            const EvaluationContext::Ptr& /*context*/,
                                            const ProcessItem::List::Ptr& processes) {
    // Asked first: the interpreter would only answer that it knows no such
    // command.
    boost::system::error_code ec;
    if (!boost::filesystem::is_regular_file(common::InstallationPaths().tools() / kHandleFile,
                                            ec)) {
        throw FatalEvaluationException(std::string(kHandleFile) + " was not found");
    }
    pln::PellrinJobResult::Ptr handle;
    try {
        handle = tools::execute_sysinternals_handle(queue, kHandleTimeoutSecs, kHandleExpireSecs,
                                                    kHandleMaxAgeSecs, kHandleCommand);
    } catch (const std::exception& error) {
        throw FatalEvaluationException(error.what());
    }
    BOOST_ASSERT_MSG(handle, "handleResult");
    // A failed run lists no handles: read as a listing, it would say that
    // no process holds any.
    if (handle->exitCode != 0) {
        throw FatalEvaluationException(std::string("Failed to execute ") + kHandleFile);
    }
    parseHandleDataFor(handle->stdOut, *processes);
    return true;
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor

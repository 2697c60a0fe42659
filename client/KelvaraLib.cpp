// The exports of the client library.

#include "KelvaraLib.h"

#include "BoundaryLists.h"
#include "CallbackTable.h"
#include "CommunicationHandle.h"
#include "EnvironmentSettings.h"
#include "ExportGuard.h"
#include "HandleRegistry.h"
#include "QueueText.h"
#include "common/Windows1250.h"
#include "kelvara/ClientError.h"

#include <type_traits>

using namespace kelvara;

// The exports have exactly the types that hosts bind them with.
static_assert(std::is_same_v<decltype(&createCommunicationHandle), TCreateCommunicationHandle>);
static_assert(std::is_same_v<decltype(&createCallbackHandle), TCreateCallbackHandle>);
static_assert(std::is_same_v<decltype(&getPat), TGetPat>);
static_assert(std::is_same_v<decltype(&findDevices), TFindDevices>);
static_assert(std::is_same_v<decltype(&setDevice), TSetDevice>);
static_assert(std::is_same_v<decltype(&startPingTimer), TStartPingTimer>);
static_assert(std::is_same_v<decltype(&stopPingTimer), TStopPingTimer>);
static_assert(std::is_same_v<decltype(&registerClient), TRegisterClient>);
static_assert(std::is_same_v<decltype(&unRegisterClient), TUnRegisterClient>);
static_assert(std::is_same_v<decltype(&setPatientsChangedCallback), TSetPatientsChangedCallback>);
static_assert(std::is_same_v<decltype(&setStateChangedCallback), TSetStateChangedCallback>);
static_assert(std::is_same_v<decltype(&setErrorCallback), TSetErrorCallback>);
static_assert(std::is_same_v<decltype(&setCallbackForComm), TSetCallbackForComm>);
static_assert(std::is_same_v<decltype(&freeStringArray), TFreeStringArray>);
static_assert(std::is_same_v<decltype(&freePatients), TFreePatients>);
static_assert(std::is_same_v<decltype(&deleteCallbackHandle), TDeleteCallbackHandle>);
static_assert(std::is_same_v<decltype(&deleteCommunicationHandle), TDeleteCommunicationHandle>);

namespace {

// A callback handle owns its table; tied communication handles hold shares of it.
struct CallbackHandle {
    // Each callback handle gets its own table when it is made, so a live callback handle never has
    // a null table.
    std::shared_ptr<CallbackTable> table = std::make_shared<CallbackTable>();
};

HandleRegistry<CommunicationHandle> &commHandles()
{
    // Never destroyed: hosts may call while the process ends.
    static auto *const kRegistry = new HandleRegistry<CommunicationHandle>;
    return *kRegistry;
}

HandleRegistry<CallbackHandle> &callbackHandles()
{
    // Leaked like the communication registry, for the same reason.
    static auto *const kRegistry = new HandleRegistry<CallbackHandle>;
    return *kRegistry;
}

// The live communication handle, whose tied table then takes the export's failures.
std::shared_ptr<CommunicationHandle> commHandle(void *handle, std::shared_ptr<const CallbackTable> &errorTable)
{
    // A null handle, one never created and one already deleted all end here as InvalidHandle,
    // which gives kKelvaraInvalidHandle with no callback.
    auto comm = commHandles().find(handle);
    if (!comm) {
        throw InvalidHandle();
    }
    // errorTable is set before anything else can fail, so every later failure of the export goes
    // to the table that is tied at this moment.
    errorTable = comm->tiedTable();
    return comm;
}

std::shared_ptr<CallbackHandle> callbackHandle(void *handle, std::shared_ptr<const CallbackTable> &errorTable)
{
    auto callbacks = callbackHandles().find(handle);
    if (!callbacks) {
        throw InvalidHandle();
    }
    // A callback export reports its own failures to the table it is changing.
    errorTable = callbacks->table;
    return callbacks;
}

// Called only after the handle lookup, so a null out-pointer is reported through the handle's
// error callback as InvalidArgument naming the parameter.
template <typename T> void requireOut(T *pointer, const char *name)
{
    if (pointer == nullptr) {
        throw ClientError(ErrorKind::InvalidArgument, std::string(name) + " is null.");
    }
}

std::string textIn(const char *ansi)
{
    // Host texts are taken as Windows-1250 and converted to UTF-8; a null pointer counts as an
    // empty text.
    return ansi == nullptr ? std::string() : windows1250ToUtf8(ansi);
}

} // namespace

extern "C" {

void *KELVARA_STDCALL createCommunicationHandle()
{
    try {
        // Any failure, out of memory included, yields a null handle instead of letting an
        // exception leave the export.
        return commHandles().add(std::make_shared<CommunicationHandle>());
    } catch (...) {
        return nullptr;
    }
}

void *KELVARA_STDCALL createCallbackHandle()
{
    try {
        return callbackHandles().add(std::make_shared<CallbackHandle>());
    } catch (...) {
        return nullptr;
    }
}

std::int32_t KELVARA_STDCALL getPat(void *AHandle, PPacientArray *APatients, std::int32_t *ACount)
{
    // The out-values are written whatever happens.
    if (APatients != nullptr) {
        *APatients = nullptr;
    }
    if (ACount != nullptr) {
        *ACount = 0;
    }
    // The array handed out here goes back through freePatients, which passes it to
    // takeBackPatients.
    return guardedExport([&](auto &errorTable) {
        const auto comm = commHandle(AHandle, errorTable);
        requireOut(APatients, "APatients");
        requireOut(ACount, "ACount");
        // The out-values are written only after handOutPatients returns, so a failure inside it
        // leaves them null and zero.
        std::int32_t count = 0;
        *APatients = handOutPatients(comm->client().patients(), count);
        *ACount = count;
    });
}

std::int32_t KELVARA_STDCALL findDevices(void *AHandle, PStringArray *AIDList, std::int32_t *Size)
{
    if (AIDList != nullptr) {
        *AIDList = nullptr;
    }
    if (Size != nullptr) {
        *Size = 0;
    }
    return guardedExport([&](auto &errorTable) {
        const auto comm = commHandle(AHandle, errorTable);
        requireOut(AIDList, "AIDList");
        requireOut(Size, "Size");
        // Settings are read again from the environment on every search, so a changed variable
        // takes effect at the next findDevices, and an invalid value fails the call with
        // InvalidSetting before any search.
        comm->client().setSettings(settingsFromEnvironment());
        std::vector<std::string> ids;
        // Only each found device's id is handed out, in the order that findDevices gives.
        for (const FoundDevice &device : comm->client().findDevices()) {
            ids.push_back(device.id);
        }
        std::int32_t count = 0;
        *AIDList = handOutTexts(ids, count);
        *Size = count;
    });
}

std::int32_t KELVARA_STDCALL setDevice(void *AHandle, char *AID)
{
    return guardedExport([&](auto &errorTable) {
        const auto comm = commHandle(AHandle, errorTable);
        // A null AID is passed on as an empty id.
        comm->client().setDevice(textIn(AID));
    });
}

std::int32_t KELVARA_STDCALL startPingTimer(void *AHandle)
{
    return guardedExport([&](auto &errorTable) { commHandle(AHandle, errorTable)->client().startPingTimer(); });
}

std::int32_t KELVARA_STDCALL stopPingTimer(void *AHandle)
{
    return guardedExport([&](auto &errorTable) { commHandle(AHandle, errorTable)->client().stopPingTimer(); });
}

std::int32_t KELVARA_STDCALL registerClient(void *AHandle, std::int32_t APort, char *AQueues)
{
    return guardedExport([&](auto &errorTable) {
        const auto comm = commHandle(AHandle, errorTable);
        // Port 0 passes this check. Checking the range before the cast keeps a value such as 70000
        // from wrapping to 4464.
        if (APort < 0 || APort > 65535) {
            throw ClientError(ErrorKind::InvalidArgument,
                "The notification port " + std::to_string(APort) + " is outside 0 to 65535.");
        }
        // The queue text is parsed before registering, so if parsing throws, the device is never
        // contacted.
        const std::vector<std::int32_t> queues = parseQueueText(textIn(AQueues));
        comm->client().registerClient(static_cast<std::uint16_t>(APort), queues);
    });
}

std::int32_t KELVARA_STDCALL unRegisterClient(void *AHandle)
{
    return guardedExport([&](auto &errorTable) { commHandle(AHandle, errorTable)->client().unregisterClient(); });
}

std::int32_t KELVARA_STDCALL setPatientsChangedCallback(
    void *AHandle, TStdcallCallback AOnChanged, void *ACustomPayload)
{
    return guardedExport([&](auto &errorTable) {
        // The table is shared with every communication handle tied to it, so all of them see the
        // new callback.
        callbackHandle(AHandle, errorTable)->table->setPatientsChanged(AOnChanged, ACustomPayload);
    });
}

std::int32_t KELVARA_STDCALL setStateChangedCallback(
    void *AHandle, TStdcallCallbackState AOnStateChanged, void *ACustomPayload)
{
    return guardedExport([&](auto &errorTable) {
        callbackHandle(AHandle, errorTable)->table->setStateChanged(AOnStateChanged, ACustomPayload);
    });
}

std::int32_t KELVARA_STDCALL setErrorCallback(void *AHandle, TStdcallCallbackError AOnError, void *ACustomPayload)
{
    return guardedExport(
        [&](auto &errorTable) { callbackHandle(AHandle, errorTable)->table->setError(AOnError, ACustomPayload); });
}

std::int32_t KELVARA_STDCALL setCallbackForComm(void *AHandle, void *ACallbackHandle)
{
    return guardedExport([&](auto &errorTable) {
        const auto comm = commHandle(AHandle, errorTable);
        // The callback handle's own table must not take this export's failures; they go to the
        // communication handle's tied table.
        std::shared_ptr<const CallbackTable> unused;
        comm->tie(callbackHandle(ACallbackHandle, unused)->table);
    });
}

void KELVARA_STDCALL freeStringArray(PStringArray *AStringArray, std::int32_t)
{
    // The library knows each list's size; the count is not needed.
    if (AStringArray == nullptr) {
        return;
    }
    // Unlike freePatients, this takes the address of the host's pointer and clears the pointer
    // after handing the list back.
    takeBackTexts(*AStringArray);
    *AStringArray = nullptr;
}

void KELVARA_STDCALL freePatients(PPacientArray APatients, std::int32_t)
{
    // The count is ignored here too; the pointer is handed back as it is.
    takeBackPatients(APatients);
}

std::int32_t KELVARA_STDCALL deleteCallbackHandle(void *AHandle)
{
    return guardedExport([&](auto &) {
        // Removing first means no later export can find the handle; exports already running keep
        // their own shares of the object.
        const auto callbacks = callbackHandles().remove(AHandle);
        if (!callbacks) {
            throw InvalidHandle();
        }
        // Empties the table in place, which communication handles tied to it still share.
        callbacks->table->clear();
    });
}

std::int32_t KELVARA_STDCALL deleteCommunicationHandle(void *AHandle)
{
    return guardedExport([&](auto &) {
        // The object is released only when the last running export that looked it up drops its
        // share.
        if (!commHandles().remove(AHandle)) {
            throw InvalidHandle();
        }
    });
}
}

/*
 * Forwards each of the library's entry points through bind, which resolves the named export from
 * the library named by DLL_NAME and calls it with the caller's arguments. The library is loaded
 * into DllHandle by the first binding that needs it, and later calls reuse that handle. No export
 * address is kept between calls. The wrappers add no checks of their own: handles, pointers and
 * counts reach the export exactly as given, and its result comes back as is.
 */
#include "KelvaraInterface.h"

namespace kelvara::demo {

WUHandle DllHandle = 0;

namespace {

// The address lives for this one call only, so every call looks its export up again.
template <typename TFunction> TFunction bind(const char16_t *exportName)
{
    void *proc = nullptr;
    // proc starts null, so WUGetProcAdressEx never skips the lookup. DllHandle is passed by
    // reference, so the first successful load is stored there and later calls skip WULoadLibrary.
    // A failure throws here, and neither the cast nor the export call is reached.
    WUGetProcAdressEx(exportName, proc, DLL_NAME, DllHandle);
    return reinterpret_cast<TFunction>(proc);
}

} // namespace

void *createCommunicationHandle()
{
    // The handle is opaque to this code; it is only handed back to the other bindings as their
    // first argument.
    return bind<TCreateCommunicationHandle>(u"createCommunicationHandle")();
}

void *createCallbackHandle()
{
    return bind<TCreateCallbackHandle>(u"createCallbackHandle")();
}

std::int32_t getPat(void *AHandle, PPacientArray *APatients, std::int32_t *ACount)
{
    return bind<TGetPat>(u"getPat")(AHandle, APatients, ACount);
}

std::int32_t findDevices(void *AHandle, PStringArray *AIDList, std::int32_t *Size)
{
    return bind<TFindDevices>(u"findDevices")(AHandle, AIDList, Size);
}

std::int32_t setDevice(void *AHandle, char *AID)
{
    return bind<TSetDevice>(u"setDevice")(AHandle, AID);
}

std::int32_t startPingTimer(void *AHandle)
{
    return bind<TStartPingTimer>(u"startPingTimer")(AHandle);
}

std::int32_t stopPingTimer(void *AHandle)
{
    return bind<TStopPingTimer>(u"stopPingTimer")(AHandle);
}

std::int32_t registerClient(void *AHandle, std::int32_t APort, char *AQueues)
{
    return bind<TRegisterClient>(u"registerClient")(AHandle, APort, AQueues);
}

std::int32_t unRegisterClient(void *AHandle)
{
    return bind<TUnRegisterClient>(u"unRegisterClient")(AHandle);
}

std::int32_t setPatientsChangedCallback(void *AHandle, TStdcallCallback AOnChanged, void *ACustomPayload)
{
    return bind<TSetPatientsChangedCallback>(u"setPatientsChangedCallback")(AHandle, AOnChanged, ACustomPayload);
}

std::int32_t setStateChangedCallback(void *AHandle, TStdcallCallbackState AOnStateChanged, void *ACustomPayload)
{
    return bind<TSetStateChangedCallback>(u"setStateChangedCallback")(AHandle, AOnStateChanged, ACustomPayload);
}

std::int32_t setErrorCallback(void *AHandle, TStdcallCallbackError AOnError, void *ACustomPayload)
{
    return bind<TSetErrorCallback>(u"setErrorCallback")(AHandle, AOnError, ACustomPayload);
}

std::int32_t setCallbackForComm(void *AHandle, void *ACallbackHandle)
{
    // The communication handle comes first and the callback handle second, the same order in which
    // the tests pair them.
    return bind<TSetCallbackForComm>(u"setCallbackForComm")(AHandle, ACallbackHandle);
}

void freeStringArray(PStringArray *AStringArray, std::int32_t ASize)
{
    // The export receives the address of the caller's variable, so it can reach the list through
    // it.
    bind<TFreeStringArray>(u"freeStringArray")(AStringArray, ASize);
}

void freePatients(PPacientArray APatients, std::int32_t ACount)
{
    bind<TFreePatients>(u"freePatients")(APatients, ACount);
}

std::int32_t deleteCallbackHandle(void *AHandle)
{
    return bind<TDeleteCallbackHandle>(u"deleteCallbackHandle")(AHandle);
}

std::int32_t deleteCommunicationHandle(void *AHandle)
{
    return bind<TDeleteCommunicationHandle>(u"deleteCommunicationHandle")(AHandle);
}

} // namespace kelvara::demo

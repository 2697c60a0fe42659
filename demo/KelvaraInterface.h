#pragma once

#include "KelvaraTypes.h"
#include "WinUtils.h"

#include <cstdint>

namespace kelvara::demo {

// Bindings to the exports of the client library, each with its export's name, parameters and
// result. Every call looks its export up again (the library is loaded once, by the first call)
// and returns the export's result unchanged. A loader failure throws the exception of
// WUCreateException; the export is then not called and no out-value is written.
// Main thread only: DllHandle has no lock.

#ifdef _WIN32
inline constexpr const char16_t *DLL_NAME = u"KelvaraLib.dll";
#else
inline constexpr const char16_t *DLL_NAME = u"libKelvaraLib.so";
#endif

// Set by the first successful load and never cleared: the library stays loaded until the process ends.
extern WUHandle DllHandle;

void *createCommunicationHandle();
void *createCallbackHandle();
std::int32_t getPat(void *AHandle, PPacientArray *APatients, std::int32_t *ACount);
std::int32_t findDevices(void *AHandle, PStringArray *AIDList, std::int32_t *Size);
std::int32_t setDevice(void *AHandle, char *AID);
std::int32_t startPingTimer(void *AHandle);
std::int32_t stopPingTimer(void *AHandle);
std::int32_t registerClient(void *AHandle, std::int32_t APort, char *AQueues);
std::int32_t unRegisterClient(void *AHandle);
std::int32_t setPatientsChangedCallback(void *AHandle, TStdcallCallback AOnChanged, void *ACustomPayload);
std::int32_t setStateChangedCallback(void *AHandle, TStdcallCallbackState AOnStateChanged, void *ACustomPayload);
std::int32_t setErrorCallback(void *AHandle, TStdcallCallbackError AOnError, void *ACustomPayload);
std::int32_t setCallbackForComm(void *AHandle, void *ACallbackHandle);
// Receives the address of the caller's list variable, not the list itself.
void freeStringArray(PStringArray *AStringArray, std::int32_t ASize);
// Receives the list itself.
void freePatients(PPacientArray APatients, std::int32_t ACount);
std::int32_t deleteCallbackHandle(void *AHandle);
std::int32_t deleteCommunicationHandle(void *AHandle);

} // namespace kelvara::demo

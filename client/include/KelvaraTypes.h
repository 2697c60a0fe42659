#pragma once

#include <cstdint>

// The records, arrays and callback types that cross the boundary of the client library, and a
// function-pointer type for each of its exports. Texts are NUL-terminated 8-bit texts in the
// system's ANSI code page; a null text reads as empty text.

// The library's calling convention: stdcall on 32-bit Windows, the platform's own elsewhere.
#if defined(_WIN32) && !defined(_WIN64)
#define KELVARA_STDCALL __stdcall
#else
#define KELVARA_STDCALL
#endif

// One patient as the library hands it out.
struct TPacient {
    std::int32_t id;
    char *registrace;
    char *odbaveni;
    char *titulPred;
    char *jmeno;
    char *prijmeni;
    char *titulZa;
    char *rc;
    char *zp;
    char *duvod;
    std::int32_t frontaId;
    std::int32_t stav;
    char *jazyk;
    std::int32_t karta;
};
static_assert(sizeof(void *) != 4 || sizeof(TPacient) == 56, "the library's patient record is 56 bytes");

using PPacient = TPacient *;

// Only entries 0 to count - 1 are valid; a count never exceeds kMaxListEntries.
inline constexpr int kMaxListEntries = 250000;
using TPacientArray = PPacient[kMaxListEntries];
using PPacientArray = TPacientArray *;
using TStringArray = char *[kMaxListEntries];
using PStringArray = TStringArray *;

using TStdcallCallback = void(KELVARA_STDCALL *)(void *ACustomPayload);
// `aUntil` is an OLE Automation date: days since 30 December 1899, the fraction the time of day.
using TStdcallCallbackState = void(KELVARA_STDCALL *)(void *ACustomPayload, std::int32_t aState, double aUntil);
using TStdcallCallbackError = void(KELVARA_STDCALL *)(void *ACustomPayload, char *AMessage);

using TCreateCommunicationHandle = void *(KELVARA_STDCALL *)();
using TCreateCallbackHandle = void *(KELVARA_STDCALL *)();
using TGetPat = std::int32_t(KELVARA_STDCALL *)(void *AHandle, PPacientArray *APatients, std::int32_t *ACount);
using TFindDevices = std::int32_t(KELVARA_STDCALL *)(void *AHandle, PStringArray *AIDList, std::int32_t *Size);
using TSetDevice = std::int32_t(KELVARA_STDCALL *)(void *AHandle, char *AID);
using TStartPingTimer = std::int32_t(KELVARA_STDCALL *)(void *AHandle);
using TStopPingTimer = std::int32_t(KELVARA_STDCALL *)(void *AHandle);
using TRegisterClient = std::int32_t(KELVARA_STDCALL *)(void *AHandle, std::int32_t APort, char *AQueues);
using TUnRegisterClient = std::int32_t(KELVARA_STDCALL *)(void *AHandle);
using TSetPatientsChangedCallback
    = std::int32_t(KELVARA_STDCALL *)(void *AHandle, TStdcallCallback AOnChanged, void *ACustomPayload);
using TSetStateChangedCallback
    = std::int32_t(KELVARA_STDCALL *)(void *AHandle, TStdcallCallbackState AOnStateChanged, void *ACustomPayload);
using TSetErrorCallback
    = std::int32_t(KELVARA_STDCALL *)(void *AHandle, TStdcallCallbackError AOnError, void *ACustomPayload);
using TSetCallbackForComm = std::int32_t(KELVARA_STDCALL *)(void *AHandle, void *ACallbackHandle);
using TFreeStringArray = void(KELVARA_STDCALL *)(PStringArray *AStringArray, std::int32_t ASize);
using TFreePatients = void(KELVARA_STDCALL *)(PPacientArray APatients, std::int32_t ACount);
using TDeleteCallbackHandle = std::int32_t(KELVARA_STDCALL *)(void *AHandle);
using TDeleteCommunicationHandle = std::int32_t(KELVARA_STDCALL *)(void *AHandle);

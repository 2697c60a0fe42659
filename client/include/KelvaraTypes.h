#pragma once

// The records, arrays and callback types that cross the boundary of the client library, and a
// function-pointer type for each of its exports. Texts are NUL-terminated 8-bit texts in the
// system's ANSI code page; a null text reads as empty text. The header is C (C99 or later) as well
// as C++, so that hosts in either language share one description of the boundary.

#include <stdint.h>

// The library's calling convention: stdcall on 32-bit Windows, the platform's own elsewhere.
#if defined(_WIN32) && !defined(_WIN64)
#define KELVARA_STDCALL __stdcall
#else
#define KELVARA_STDCALL
#endif

// A compile-time check in either language; C99 has no _Static_assert, so there an array of
// negative size stops the compilation instead.
#if defined(__cplusplus)
#define KELVARA_STATIC_ASSERT(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KELVARA_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
// __LINE__ has to expand before it is pasted into the name, which it makes unique, hence two steps.
#define KELVARA_STATIC_ASSERT_NAME(line) KELVARA_STATIC_ASSERT_PASTE(line)
#define KELVARA_STATIC_ASSERT_PASTE(line) kelvaraStaticAssert##line
#define KELVARA_STATIC_ASSERT(condition, message)                                                                      \
    typedef char KELVARA_STATIC_ASSERT_NAME(__LINE__)[(condition) ? 1 : -1]
#endif

// One patient as the library hands it out.
typedef struct TPacient {
    int32_t id;
    char *registrace;
    char *odbaveni;
    char *titulPred;
    char *jmeno;
    char *prijmeni;
    char *titulZa;
    char *rc;
    char *zp;
    char *duvod;
    int32_t frontaId;
    int32_t stav;
    char *jazyk;
    int32_t karta;
} TPacient;
KELVARA_STATIC_ASSERT(sizeof(void *) != 4 || sizeof(TPacient) == 56, "the library's patient record is 56 bytes");

typedef TPacient *PPacient;

// Only entries 0 to count - 1 are valid; a count never exceeds kMaxListEntries. An enumerator, so
// that C can size the array types with it.
enum KelvaraListLimit { kMaxListEntries = 250000 };
typedef PPacient TPacientArray[kMaxListEntries];
typedef TPacientArray *PPacientArray;
typedef char *TStringArray[kMaxListEntries];
typedef TStringArray *PStringArray;

typedef void(KELVARA_STDCALL *TStdcallCallback)(void *ACustomPayload);
// `aUntil` is an OLE Automation date: days since 30 December 1899, the fraction the time of day.
typedef void(KELVARA_STDCALL *TStdcallCallbackState)(void *ACustomPayload, int32_t aState, double aUntil);
typedef void(KELVARA_STDCALL *TStdcallCallbackError)(void *ACustomPayload, char *AMessage);

typedef void *(KELVARA_STDCALL *TCreateCommunicationHandle)(void);
typedef void *(KELVARA_STDCALL *TCreateCallbackHandle)(void);
typedef int32_t(KELVARA_STDCALL *TGetPat)(void *AHandle, PPacientArray *APatients, int32_t *ACount);
typedef int32_t(KELVARA_STDCALL *TFindDevices)(void *AHandle, PStringArray *AIDList, int32_t *Size);
typedef int32_t(KELVARA_STDCALL *TSetDevice)(void *AHandle, char *AID);
typedef int32_t(KELVARA_STDCALL *TStartPingTimer)(void *AHandle);
typedef int32_t(KELVARA_STDCALL *TStopPingTimer)(void *AHandle);
typedef int32_t(KELVARA_STDCALL *TRegisterClient)(void *AHandle, int32_t APort, char *AQueues);
typedef int32_t(KELVARA_STDCALL *TUnRegisterClient)(void *AHandle);
typedef int32_t(KELVARA_STDCALL *TSetPatientsChangedCallback)(
    void *AHandle, TStdcallCallback AOnChanged, void *ACustomPayload);
typedef int32_t(KELVARA_STDCALL *TSetStateChangedCallback)(
    void *AHandle, TStdcallCallbackState AOnStateChanged, void *ACustomPayload);
typedef int32_t(KELVARA_STDCALL *TSetErrorCallback)(
    void *AHandle, TStdcallCallbackError AOnError, void *ACustomPayload);
typedef int32_t(KELVARA_STDCALL *TSetCallbackForComm)(void *AHandle, void *ACallbackHandle);
typedef void(KELVARA_STDCALL *TFreeStringArray)(PStringArray *AStringArray, int32_t ASize);
typedef void(KELVARA_STDCALL *TFreePatients)(PPacientArray APatients, int32_t ACount);
typedef int32_t(KELVARA_STDCALL *TDeleteCallbackHandle)(void *AHandle);
typedef int32_t(KELVARA_STDCALL *TDeleteCommunicationHandle)(void *AHandle);

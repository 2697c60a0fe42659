#pragma once

// The C boundary of the client library (libKelvaraLib.so on Linux, KelvaraLib.dll on Windows):
// 17 exports with C linkage in the platform's calling convention (stdcall on 32-bit Windows, where
// they are exported under their plain names). The records, arrays and callback types are those of
// KelvaraTypes.h.
//
// Handles. createCommunicationHandle makes a communication handle: one client of one device.
// createCallbackHandle makes a callback handle: a set of three callbacks, each with its payload,
// which setCallbackForComm ties to a communication handle. A handle is valid from its create call
// until its delete call; a null, unknown or deleted handle gives kKelvaraInvalidHandle.
//
// Results. Every export but the create and free exports returns one of the codes of
// KelvaraResults.h. Every export catches every failure: none ever throws or ends the process. A
// failure with a message also goes to the error callback of the callback handle concerned (for a
// communication handle, the one tied to it), on the calling thread, before the export returns.
//
// Texts are NUL-terminated 8-bit texts in the system's ANSI code page (Windows-1250 on Linux); a
// character that the code page cannot hold arrives as "?". A null text reads as empty text.
//
// Settings. Devices are searched for with a discovery request on UDP port 8945, sent to the
// comma-separated IPv4 addresses of the environment variable KELVARA_DISCOVERY_HOSTS (each with an
// optional ":port" for the discovery port), or to the IPv4 limited broadcast when it is unset or
// empty. A device found is then reached on TCP port 8954, or on the port that the environment
// variable KELVARA_DEVICE_TCP_PORT names. Both are read at every findDevices.
//
// Threads. The exports may be called from any thread. The error callback of a failing export
// comes on the calling thread, inside the export. Every other callback (patients changed, state
// changed, and the errors of the library's own work) comes on the library's callback thread, one
// at a time. getPat and freePatients may be called while a callback runs, also from another thread
// that the callback waits for. stopPingTimer, unRegisterClient and the delete exports never wait
// for a callback that is running, so a host whose callback waits for the thread that calls them
// cannot deadlock; after the delete exports return no callback of that handle starts, while one
// that was running finishes on its own.

#include "KelvaraResults.h"
#include "KelvaraTypes.h"

#include <stdint.h>

#if defined(_WIN32)
#if defined(KELVARA_LIB_BUILD)
#define KELVARA_API __declspec(dllexport)
#else
#define KELVARA_API __declspec(dllimport)
#endif
#else
#define KELVARA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// A new communication handle, or null when memory ran out.
KELVARA_API void *KELVARA_STDCALL createCommunicationHandle(void);
// A new callback handle with no callbacks set, or null when memory ran out.
KELVARA_API void *KELVARA_STDCALL createCallbackHandle(void);

// Hands out the patient list as the library knows it now (from its last fetch, done by the ping
// timer, and the notifications since; no request is made). Writes the array's address and the
// count (at most 250000) on every call, null and 0 on failure and for an empty list; the caller
// gives them back with freePatients. In each record the two times are the device's date texts
// "dd/mm/yyyy_hh:nn:ss" (30/12/1899_00:00:00 for a time never set); every text is non-null (empty
// when the device has none); `stav` is the patient's state: 0 in the queue, 1 deleted, 2 added,
// 3 cleared, 4 returned; `karta` the card presented: 0 none, 1 another card, 2 insurance card.
// The device's answers carry only ASCII, so a character beyond it that no notification brought in
// full reads as "?".
KELVARA_API int32_t KELVARA_STDCALL getPat(void *AHandle, PPacientArray *APatients, int32_t *ACount);

// Searches for devices for about one second (see Settings) and hands out their identifiers
// (distinct, in the order in which they answered; at most 250000). Writes the array's address and
// the count on every call, null and 0 on failure and when none answered; the caller gives them
// back with freeStringArray. Remembers each device's address for setDevice.
KELVARA_API int32_t KELVARA_STDCALL findDevices(void *AHandle, PStringArray *AIDList, int32_t *Size);

// Selects a device that the last findDevices found, by its identifier.
KELVARA_API int32_t KELVARA_STDCALL setDevice(void *AHandle, char *AID);

// Pings the selected device about once a second on a library thread, the first time at once. A
// state that differs from the one last seen fires the state callback; a patient list that differs
// from the one last seen is fetched and fires the patients-changed callback. A failing ping goes to
// the error callback once, and again only when it fails differently or after it worked. Starting a
// started timer does nothing.
KELVARA_API int32_t KELVARA_STDCALL startPingTimer(void *AHandle);
// Stopping a timer that is not running does nothing.
KELVARA_API int32_t KELVARA_STDCALL stopPingTimer(void *AHandle);

// Listens for the device's notifications on TCP port APort (0: a port that the system picks) on
// every IPv4 address, then registers with the selected device with that port and the queues of
// AQueues: queue ids as decimal integers separated by commas and/or blanks, for example "0",
// "1,2" or "1 2"; empty text for none. A failed registration leaves nothing listening; registering
// again first ends the earlier registration. Notifications fire the callbacks at once: a new state
// the state callback, an added or updated patient the patients-changed callback.
KELVARA_API int32_t KELVARA_STDCALL registerClient(void *AHandle, int32_t APort, char *AQueues);
// Unregisters from the device and stops listening (also when the device refuses or is gone).
// Does nothing on a handle that is not registered.
KELVARA_API int32_t KELVARA_STDCALL unRegisterClient(void *AHandle);

// The callbacks of a callback handle; a null function clears one. ACustomPayload is passed back
// unchanged with every call.
// AOnChanged: the patient list changed; getPat on the communication handle gives the new one.
KELVARA_API int32_t KELVARA_STDCALL setPatientsChangedCallback(
    void *AHandle, TStdcallCallback AOnChanged, void *ACustomPayload);
// AOnStateChanged: the device's state changed or was seen for the first time. aState: 0 normal,
// 1 paused, 2 off (outside office hours). aUntil: the end of a pause as an OLE Automation date;
// 0 when the device names none (it never does).
KELVARA_API int32_t KELVARA_STDCALL setStateChangedCallback(
    void *AHandle, TStdcallCallbackState AOnStateChanged, void *ACustomPayload);
// AOnError: a failure, as a text that is valid until the callback returns.
KELVARA_API int32_t KELVARA_STDCALL setErrorCallback(
    void *AHandle, TStdcallCallbackError AOnError, void *ACustomPayload);
// Ties a callback handle to a communication handle, in place of any tied before. Callbacks set on
// the callback handle later apply too; deleting the callback handle unties it.
KELVARA_API int32_t KELVARA_STDCALL setCallbackForComm(void *AHandle, void *ACallbackHandle);

// Give back what findDevices and getPat handed out, each exactly once; a null list or one that the
// library does not know is left alone. freeStringArray takes the address of the caller's variable
// and sets it to null.
KELVARA_API void KELVARA_STDCALL freeStringArray(PStringArray *AStringArray, int32_t ASize);
KELVARA_API void KELVARA_STDCALL freePatients(PPacientArray APatients, int32_t ACount);

// Stops everything of the handle without waiting for a running callback (see Threads) and ends it.
// A registration is not ended: call unRegisterClient first.
KELVARA_API int32_t KELVARA_STDCALL deleteCallbackHandle(void *AHandle);
KELVARA_API int32_t KELVARA_STDCALL deleteCommunicationHandle(void *AHandle);
#ifdef __cplusplus
}
#endif

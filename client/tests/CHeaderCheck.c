// The build compiles this file as C with every warning an error, so that the library's public
// headers stay usable from C. Nothing here runs. With C11 it also checks that C, too, reads each
// function-pointer type as its export's type, calling convention included (KelvaraLib.cpp checks
// the same for C++).

#include "KelvaraLib.h"
#include "KelvaraResults.h"
#include "KelvaraTypes.h"

#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define EXPORT_HAS_TYPE(name, type) KELVARA_STATIC_ASSERT(_Generic(&name, type : 1, default : 0), #name " is a " #type)

EXPORT_HAS_TYPE(createCommunicationHandle, TCreateCommunicationHandle);
EXPORT_HAS_TYPE(createCallbackHandle, TCreateCallbackHandle);
EXPORT_HAS_TYPE(getPat, TGetPat);
EXPORT_HAS_TYPE(findDevices, TFindDevices);
EXPORT_HAS_TYPE(setDevice, TSetDevice);
EXPORT_HAS_TYPE(startPingTimer, TStartPingTimer);
EXPORT_HAS_TYPE(stopPingTimer, TStopPingTimer);
EXPORT_HAS_TYPE(registerClient, TRegisterClient);
EXPORT_HAS_TYPE(unRegisterClient, TUnRegisterClient);
EXPORT_HAS_TYPE(setPatientsChangedCallback, TSetPatientsChangedCallback);
EXPORT_HAS_TYPE(setStateChangedCallback, TSetStateChangedCallback);
EXPORT_HAS_TYPE(setErrorCallback, TSetErrorCallback);
EXPORT_HAS_TYPE(setCallbackForComm, TSetCallbackForComm);
EXPORT_HAS_TYPE(freeStringArray, TFreeStringArray);
EXPORT_HAS_TYPE(freePatients, TFreePatients);
EXPORT_HAS_TYPE(deleteCallbackHandle, TDeleteCallbackHandle);
EXPORT_HAS_TYPE(deleteCommunicationHandle, TDeleteCommunicationHandle);
#endif

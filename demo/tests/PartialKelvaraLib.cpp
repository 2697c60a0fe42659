// A stand-in for the client library that has only the two create exports.

#include "KelvaraTypes.h"

namespace {
int handle;
}

extern "C" {

void *KELVARA_STDCALL createCommunicationHandle()
{
    return &handle;
}

void *KELVARA_STDCALL createCallbackHandle()
{
    return &handle;
}
}

#pragma once

#include "KelvaraTypes.h"

// The control side of the recording stand-in for the client library. Tests reach these functions
// through the loader, by name.
extern "C" {
// Waits for the callback threads, then forgets calls, problems, lists and set-ups.
void fakeReset();
// Every call so far, one per line, e.g. "registerClient(comm, 44444, 0)"; getPat and freePatients
// made on a callback thread of the stand-in carry " on the library's thread"; callbacks fired by the
// stand-in appear as "patientsChanged begin" / "patientsChanged end". Valid until the next call.
const char *fakeCalls();
// Every breach of the list contract so far, and every list not yet given back; one per line.
const char *fakeProblems();
// What the next findDevices / getPat hand out; null texts stay null.
void fakeSetDevices(const char *const *aIds, int aCount);
void fakeSetPatients(const TPacient *aPatients, int aCount);
// Calls the registered callback on a thread of the stand-in's own and returns at once.
void fakeFirePatientsChanged();
void fakeFireStateChanged(int aState, double aUntil);
void fakeFireError(const char *aMessage);
// How many fired callbacks have returned.
int fakeCallbacksReturned();
}

using TFakeReset = void (*)();
using TFakeText = const char *(*)();
using TFakeSetDevices = void (*)(const char *const *, int);
using TFakeSetPatients = void (*)(const TPacient *, int);
using TFakeFirePatientsChanged = void (*)();
using TFakeFireStateChanged = void (*)(int, double);
using TFakeFireError = void (*)(const char *);
using TFakeCallbacksReturned = int (*)();

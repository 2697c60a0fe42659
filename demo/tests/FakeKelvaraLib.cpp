// A stand-in for the client library: records every call with its arguments, hands out the device
// lists and patient arrays that the test set up, checks that each comes back exactly once with
// its count, and fires the callbacks from threads of its own.

#include "FakeKelvaraControl.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Handle {
    const char *name;
};
Handle commHandle{ "comm" };
Handle callbackHandle{ "callback" };

// A list handed out by findDevices or getPat and kept until freeStringArray or freePatients takes
// it back. count is both what the caller must pass back and how many entries get freed.
struct HandedOut {
    const void *list;
    int count;
};

struct Callbacks {
    TStdcallCallback onChanged = nullptr;
    void *changedPayload = nullptr;
    TStdcallCallbackState onStateChanged = nullptr;
    void *statePayload = nullptr;
    TStdcallCallbackError onError = nullptr;
    void *errorPayload = nullptr;
    bool tied = false;
};

// Guards every shared container and counter below, because callback threads record and take lists
// back as well. onCallbackThread is thread_local and needs no lock.
std::mutex mutex;
std::vector<std::string> calls;
// Mismatched counts, unknown lists, and missing or untied callbacks. fakeProblems also adds the
// lists still outstanding.
std::vector<std::string> problems;
std::vector<HandedOut> stringLists;
std::vector<HandedOut> patientLists;
// What the next findDevices hands out, with nullopt entries becoming null pointers. It is kept
// until fakeSetDevices or fakeReset, so repeated searches hand out the same IDs.
std::vector<std::optional<std::string>> nextDevices;
// The records with their pointer fields cleared, and in nextPatientTexts the two names at the same
// index. getPat joins them into fresh allocations.
std::vector<TPacient> nextPatients;
std::vector<std::vector<std::optional<std::string>>> nextPatientTexts;
Callbacks callbacks;
// Callback threads, which are joined only in fakeReset.
std::vector<std::thread> firing;
// Rises as each fired callback returns, so a test can wait for a known number.
int callbacksReturned = 0;
// Storage for the text that fakeCalls and fakeProblems return. Each of them overwrites it, so the
// returned pointer holds only until the next call to either.
std::string textResult;

// The pointer is cast to Handle only after it matches one of the two instances. Any other non-null
// address records as "unknown".
std::string handleName(const void *handle)
{
    if (handle == nullptr) {
        return "null";
    }
    return handle == &commHandle || handle == &callbackHandle ? static_cast<const Handle *>(handle)->name : "unknown";
}

// Set on the stand-in's callback threads, so that calls made there can be told apart.
thread_local bool onCallbackThread = false;

// Only getPat and freePatients append this, the two calls a patients callback's work makes. A
// recording therefore shows which thread made them.
std::string threadNote()
{
    return onCallbackThread ? " on the library's thread" : "";
}

// A null argument records as "<null>", which keeps it distinct from empty text.
std::string text(const char *value)
{
    return value == nullptr ? "<null>" : value;
}

// Takes the mutex itself, so callers must not already hold it. For that reason the exports record
// before they lock.
void record(const std::string &call)
{
    std::lock_guard lock(mutex);
    calls.push_back(call);
}

// Returns a malloc'd, NUL-terminated copy that the matching free export releases with std::free.
// nullopt yields a null pointer.
char *copyText(const std::optional<std::string> &value)
{
    if (!value) {
        return nullptr;
    }
    char *copy = static_cast<char *>(std::malloc(value->size() + 1));
    std::memcpy(copy, value->c_str(), value->size() + 1);
    return copy;
}

// Copies the caller's text at once, so the caller's buffer need not outlive the setup call. Null
// is kept as nullopt.
std::optional<std::string> keepText(const char *value)
{
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// Removes the list from those handed out and gives the count it was handed out with; nothing (with
// a problem noted) when it is not one of them.
std::optional<int> takeBack(std::vector<HandedOut> &lists, const char *what, const void *list, int count)
{
    std::lock_guard lock(mutex);
    for (auto it = lists.begin(); it != lists.end(); ++it) {
        if (it->list == list) {
            // Matching is by address only. On a mismatch the list is still removed, and the
            // handed-out count is returned. For example, a list handed out with 3 and given back
            // with 2 notes "…: count 2, handed out with 3" and still has 3 entries freed.
            if (it->count != count) {
                problems.push_back(std::string(what) + ": count " + std::to_string(count) + ", handed out with "
                    + std::to_string(it->count));
            }
            const int handedOut = it->count;
            lists.erase(it);
            return handedOut;
        }
    }
    // This is reached for a list never handed out or already given back. The caller then frees
    // nothing.
    problems.push_back(std::string(what) + ": a list that is not handed out");
    return std::nullopt;
}

// Calls a registered callback on a new thread of the stand-in's own, recording when it begins and
// when it has returned.
template <typename TCallback>
void fire(const std::string &name, TCallback Callbacks::*callback, std::function<void(const Callbacks &)> call)
{
    // The callbacks are snapshotted, and the thread is stored in firing, under one lock. A later
    // setter or fakeReset therefore cannot change what the thread calls, and fakeReset's swap
    // always sees the thread.
    std::lock_guard lock(mutex);
    const Callbacks registered = callbacks;
    if (registered.*callback == nullptr) {
        problems.push_back(name + ": no callback set");
        return;
    }
    // An untied callback is still fired; the fault only shows in fakeProblems.
    if (!registered.tied) {
        problems.push_back(name + ": callback handle not tied to the communication handle");
    }
    // The new thread blocks in record until fire releases the mutex. The counter rises only after
    // "end" is recorded, so a test that sees the count has the full begin and end pair.
    firing.emplace_back([name, call = std::move(call), registered] {
        // Marks this thread, so getPat and freePatients called from inside the callback note it.
        onCallbackThread = true;
        record(name + " begin");
        call(registered);
        record(name + " end");
        std::lock_guard lock(mutex);
        ++callbacksReturned;
    });
}

} // namespace

extern "C" {

// Every call returns the same static instance, which records as "comm".
void *KELVARA_STDCALL createCommunicationHandle()
{
    record("createCommunicationHandle");
    return &commHandle;
}

void *KELVARA_STDCALL createCallbackHandle()
{
    record("createCallbackHandle");
    return &callbackHandle;
}

// Each call hands out a fresh array built from the set-up records. Each record is copied by value,
// and its two names are replaced by malloc'd copies. With no records the array is null and the
// count 0. The call is recorded before locking, because record takes the mutex.
std::int32_t KELVARA_STDCALL getPat(void *AHandle, PPacientArray *APatients, std::int32_t *ACount)
{
    record("getPat(" + handleName(AHandle) + ")" + threadNote());
    std::lock_guard lock(mutex);
    const int count = static_cast<int>(nextPatients.size());
    PPacient *array = nullptr;
    if (count > 0) {
        array = static_cast<PPacient *>(std::calloc(static_cast<std::size_t>(count), sizeof(PPacient)));
        for (int i = 0; i < count; ++i) {
            auto *patient = static_cast<TPacient *>(std::malloc(sizeof(TPacient)));
            *patient = nextPatients[static_cast<std::size_t>(i)];
            const auto &texts = nextPatientTexts[static_cast<std::size_t>(i)];
            patient->jmeno = copyText(texts[0]);
            patient->prijmeni = copyText(texts[1]);
            array[i] = patient;
        }
    }
    *APatients = reinterpret_cast<PPacientArray>(array);
    *ACount = count;
    // Remembered even when empty, so a null array with count 0 must also be given back.
    patientLists.push_back({ array, count });
    return 11;
}

// Same scheme as getPat for device IDs: a nullopt ID becomes a null slot, and the list is
// remembered even when empty.
std::int32_t KELVARA_STDCALL findDevices(void *AHandle, PStringArray *AIDList, std::int32_t *Size)
{
    record("findDevices(" + handleName(AHandle) + ")");
    std::lock_guard lock(mutex);
    const int count = static_cast<int>(nextDevices.size());
    char **array = nullptr;
    if (count > 0) {
        array = static_cast<char **>(std::calloc(static_cast<std::size_t>(count), sizeof(char *)));
        for (int i = 0; i < count; ++i) {
            array[i] = copyText(nextDevices[static_cast<std::size_t>(i)]);
        }
    }
    *AIDList = reinterpret_cast<PStringArray>(array);
    *Size = count;
    stringLists.push_back({ array, count });
    return 12;
}

// This and the other recording-only exports log their arguments and return a fixed value of their
// own, with no other effect.
std::int32_t KELVARA_STDCALL setDevice(void *AHandle, char *AID)
{
    record("setDevice(" + handleName(AHandle) + ", " + text(AID) + ")");
    return 13;
}

std::int32_t KELVARA_STDCALL startPingTimer(void *AHandle)
{
    record("startPingTimer(" + handleName(AHandle) + ")");
    return 14;
}

std::int32_t KELVARA_STDCALL stopPingTimer(void *AHandle)
{
    record("stopPingTimer(" + handleName(AHandle) + ")");
    return 15;
}

std::int32_t KELVARA_STDCALL registerClient(void *AHandle, std::int32_t APort, char *AQueues)
{
    record("registerClient(" + handleName(AHandle) + ", " + std::to_string(APort) + ", " + text(AQueues) + ")");
    return 16;
}

std::int32_t KELVARA_STDCALL unRegisterClient(void *AHandle)
{
    record("unRegisterClient(" + handleName(AHandle) + ")");
    return 17;
}

// Each setter replaces only its own callback and payload. A null callback clears it, and fire then
// reports it as missing.
std::int32_t KELVARA_STDCALL setPatientsChangedCallback(
    void *AHandle, TStdcallCallback AOnChanged, void *ACustomPayload)
{
    record("setPatientsChangedCallback(" + handleName(AHandle) + ")");
    std::lock_guard lock(mutex);
    callbacks.onChanged = AOnChanged;
    callbacks.changedPayload = ACustomPayload;
    return 18;
}

std::int32_t KELVARA_STDCALL setStateChangedCallback(
    void *AHandle, TStdcallCallbackState AOnStateChanged, void *ACustomPayload)
{
    record("setStateChangedCallback(" + handleName(AHandle) + ")");
    std::lock_guard lock(mutex);
    callbacks.onStateChanged = AOnStateChanged;
    callbacks.statePayload = ACustomPayload;
    return 19;
}

std::int32_t KELVARA_STDCALL setErrorCallback(void *AHandle, TStdcallCallbackError AOnError, void *ACustomPayload)
{
    record("setErrorCallback(" + handleName(AHandle) + ")");
    std::lock_guard lock(mutex);
    callbacks.onError = AOnError;
    callbacks.errorPayload = ACustomPayload;
    return 20;
}

std::int32_t KELVARA_STDCALL setCallbackForComm(void *AHandle, void *ACallbackHandle)
{
    record("setCallbackForComm(" + handleName(AHandle) + ", " + handleName(ACallbackHandle) + ")");
    std::lock_guard lock(mutex);
    // True only for the comm handle first and the callback handle second. A later call with any
    // other pair clears it.
    callbacks.tied = AHandle == &commHandle && ACallbackHandle == &callbackHandle;
    return 21;
}

// Only a list that takeBack recognises is freed. The caller's pointer variable is left as it was.
void KELVARA_STDCALL freeStringArray(PStringArray *AStringArray, std::int32_t ASize)
{
    record("freeStringArray(" + std::to_string(ASize) + ")");
    char **array = reinterpret_cast<char **>(*AStringArray);
    if (const auto count = takeBack(stringLists, "freeStringArray", array, ASize)) {
        for (int i = 0; i < *count; ++i) {
            std::free(array[i]);
        }
        std::free(array);
    }
}

// Unlike freeStringArray, this takes the array itself rather than a pointer to it. Each record's
// two names and the record are freed, then the array.
void KELVARA_STDCALL freePatients(PPacientArray APatients, std::int32_t ACount)
{
    record("freePatients(" + std::to_string(ACount) + ")" + threadNote());
    PPacient *array = reinterpret_cast<PPacient *>(APatients);
    if (const auto count = takeBack(patientLists, "freePatients", array, ACount)) {
        for (int i = 0; i < *count; ++i) {
            std::free(array[i]->jmeno);
            std::free(array[i]->prijmeni);
            std::free(array[i]);
        }
        std::free(array);
    }
}

std::int32_t KELVARA_STDCALL deleteCallbackHandle(void *AHandle)
{
    record("deleteCallbackHandle(" + handleName(AHandle) + ")");
    return 22;
}

std::int32_t KELVARA_STDCALL deleteCommunicationHandle(void *AHandle)
{
    record("deleteCommunicationHandle(" + handleName(AHandle) + ")");
    return 23;
}

// Threads are swapped out under the lock and joined without it, because each thread takes the
// mutex in record and at its end. Joining them first also keeps late records and counts out of the
// cleared state.
void fakeReset()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex);
        threads.swap(firing);
    }
    for (auto &thread : threads) {
        thread.join();
    }
    std::lock_guard lock(mutex);
    calls.clear();
    problems.clear();
    stringLists.clear();
    patientLists.clear();
    nextDevices.clear();
    nextPatients.clear();
    nextPatientTexts.clear();
    // This also drops the registered callbacks and sets tied back to false.
    callbacks = Callbacks();
    callbacksReturned = 0;
}

// Returns one recorded call per line, each ending in a newline.
const char *fakeCalls()
{
    std::lock_guard lock(mutex);
    textResult.clear();
    for (const auto &call : calls) {
        textResult += call + "\n";
    }
    return textResult.c_str();
}

// Outstanding lists are reported here rather than when noted, so the text is empty only when every
// handed-out list came back. For example, an unfreed search of two devices adds "device list of 2
// not given back".
const char *fakeProblems()
{
    std::lock_guard lock(mutex);
    textResult.clear();
    for (const auto &problem : problems) {
        textResult += problem + "\n";
    }
    for (const auto &list : stringLists) {
        textResult += "device list of " + std::to_string(list.count) + " not given back\n";
    }
    for (const auto &list : patientLists) {
        textResult += "patient list of " + std::to_string(list.count) + " not given back\n";
    }
    return textResult.c_str();
}

// Replaces the next device list. With aCount 0, findDevices hands out a null array.
void fakeSetDevices(const char *const *aIds, int aCount)
{
    std::lock_guard lock(mutex);
    nextDevices.clear();
    for (int i = 0; i < aCount; ++i) {
        nextDevices.push_back(keepText(aIds[i]));
    }
}

void fakeSetPatients(const TPacient *aPatients, int aCount)
{
    std::lock_guard lock(mutex);
    nextPatients.assign(aPatients, aPatients + aCount);
    nextPatientTexts.clear();
    for (int i = 0; i < aCount; ++i) {
        // The names are copied aside because the record's own pointers belong to the caller.
        nextPatientTexts.push_back({ keepText(aPatients[i].jmeno), keepText(aPatients[i].prijmeni) });
        // Only the names are handed out as texts of the stand-in's own; the other texts stay null.
        nextPatients.back().registrace = nextPatients.back().odbaveni = nullptr;
        nextPatients.back().titulPred = nextPatients.back().titulZa = nullptr;
        nextPatients.back().rc = nextPatients.back().zp = nextPatients.back().duvod = nullptr;
        nextPatients.back().jazyk = nullptr;
    }
}

void fakeFirePatientsChanged()
{
    fire("patientsChanged", &Callbacks::onChanged,
        [](const Callbacks &registered) { registered.onChanged(registered.changedPayload); });
}

// The state and value are captured by value, so the thread can use them after this returns.
void fakeFireStateChanged(int aState, double aUntil)
{
    fire("stateChanged", &Callbacks::onStateChanged, [aState, aUntil](const Callbacks &registered) {
        registered.onStateChanged(registered.statePayload, aState, aUntil);
    });
}

void fakeFireError(const char *aMessage)
{
    // The message is copied when fired, so the caller's text may go at once. A null message
    // reaches the callback as null.
    fire("error", &Callbacks::onError, [message = keepText(aMessage)](const Callbacks &registered) {
        char *text = copyText(message);
        registered.onError(registered.errorPayload, text);
        // The text is the library's and valid only until the callback returns.
        if (text != nullptr) {
            // Overwriting before freeing makes a callback that kept the pointer see '#' characters
            // rather than the message.
            std::memset(text, '#', std::strlen(text));
        }
        std::free(text);
    });
}

// Tests poll this to wait until fired callbacks have finished.
int fakeCallbacksReturned()
{
    std::lock_guard lock(mutex);
    return callbacksReturned;
}
}

#include "FakeLibrary.h"

#include "FakeKelvaraControl.h"
#include "KelvaraInterface.h"

#include <sstream>

namespace kelvara::demo {

namespace fake {

namespace {

// proc starts null on every use, so the export is always looked up again; an address that is
// already set would not be looked up. A failed load or lookup throws from WUGetProcAdressEx.
template <typename TFunction> TFunction control(const char16_t *name)
{
    void *proc = nullptr;
    WUGetProcAdressEx(name, proc, DLL_NAME, DllHandle);
    return reinterpret_cast<TFunction>(proc);
}

} // namespace

void reset()
{
    control<TFakeReset>(u"fakeReset")();
}

std::vector<std::string> calls()
{
    std::istringstream lines(control<TFakeText>(u"fakeCalls")());
    std::vector<std::string> result;
    for (std::string line; std::getline(lines, line);) {
        result.push_back(line);
    }
    return result;
}

std::string problems()
{
    return control<TFakeText>(u"fakeProblems")();
}

void setDevices(const std::vector<const char *> &aIds)
{
    control<TFakeSetDevices>(u"fakeSetDevices")(aIds.data(), static_cast<int>(aIds.size()));
}

void setPatients(const std::vector<TPacient> &aPatients)
{
    control<TFakeSetPatients>(u"fakeSetPatients")(aPatients.data(), static_cast<int>(aPatients.size()));
}

void firePatientsChanged()
{
    control<TFakeFirePatientsChanged>(u"fakeFirePatientsChanged")();
}

void fireStateChanged(int aState, double aUntil)
{
    control<TFakeFireStateChanged>(u"fakeFireStateChanged")(aState, aUntil);
}

void fireError(const char *aMessage)
{
    control<TFakeFireError>(u"fakeFireError")(aMessage);
}

int callbacksReturned()
{
    return control<TFakeCallbacksReturned>(u"fakeCallbacksReturned")();
}

} // namespace fake

} // namespace kelvara::demo

#pragma once

#include "KelvaraTypes.h"

#include <string>
#include <vector>

namespace kelvara::demo {

// The test's side of the recording stand-in for the client library, reached through the loader
// with the bindings' own handle, so that it is the very library the bindings use.
namespace fake {

void reset();
std::vector<std::string> calls();
// Empty when every list came back exactly once with its count.
std::string problems();
void setDevices(const std::vector<const char *> &aIds);
void setPatients(const std::vector<TPacient> &aPatients);
void firePatientsChanged();
void fireStateChanged(int aState, double aUntil);
void fireError(const char *aMessage);
int callbacksReturned();

} // namespace fake

} // namespace kelvara::demo

#pragma once

#include <random>
#include <string>

namespace kelvara::sim {

// Draws device identifiers: capital letters A to Z, each one uniform over the 26. Every generator is
// initialised from the system's entropy source mixed with the clock, so that each program start
// (and each generator) gives other identifiers.
//
// Thread contract: one thread at a time uses a generator.
class DeviceIdGenerator
{
public:
    DeviceIdGenerator();

    // `count` random capital letters; empty text when `count` is zero or less.
    std::string generate(int count);

private:
    std::mt19937 m_engine;
};

// `count` random capital letters from the process's one generator, which is initialised at its first
// use, that is once per program start. Any thread.
std::string GenerateDeviceID(int count);

} // namespace kelvara::sim

/*
 * Makes device identifiers of capital letters. Each DeviceIdGenerator owns a Mersenne Twister
 * seeded once when it is made, and GenerateDeviceID() shares one such generator among threads
 * behind a mutex.
 */
#include "device/DeviceIdGenerator.h"

#include <chrono>
#include <cstdint>
#include <mutex>

namespace kelvara::sim {

namespace {

std::mt19937 freshEngine()
{
    std::random_device entropy;
    // The clock is mixed in because some platforms' entropy source repeats from one start to the next.
    const auto ticks = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const auto wallClock = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    // Eight 32-bit words: four from the entropy source, plus the low and high halves of both clock
    // counts.
    std::seed_seq sequence{ entropy(), entropy(), entropy(), entropy(), static_cast<unsigned>(ticks),
        static_cast<unsigned>(ticks >> 32), static_cast<unsigned>(wallClock), static_cast<unsigned>(wallClock >> 32) };
    return std::mt19937(sequence);
}

} // namespace

DeviceIdGenerator::DeviceIdGenerator()
    : m_engine(freshEngine())
{
}

std::string DeviceIdGenerator::generate(int count)
{
    std::string id;
    std::uniform_int_distribution<int> letter(0, 25);
    for (int i = 0; i < count; ++i) {
        // letter gives 0 to 25, so 'A' + 25 is 'Z'; a count of zero or less skips the loop.
        id += static_cast<char>('A' + letter(m_engine));
    }
    return id;
}

std::string GenerateDeviceID(int count)
{
    static std::mutex mutex;
    // Made at the first call; the mutex is needed because generate() advances the shared engine.
    static DeviceIdGenerator generator;
    std::lock_guard lock(mutex);
    return generator.generate(count);
}

} // namespace kelvara::sim

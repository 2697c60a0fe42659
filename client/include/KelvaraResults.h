#pragma once

// The result codes of the client library's exports (KelvaraLib.h), apart from the exports'
// declarations so that hosts that bind the library at run time can use them too.

#include <cstdint>

inline constexpr std::int32_t kKelvaraOk = 0;
// A null, unknown or deleted handle.
inline constexpr std::int32_t kKelvaraInvalidHandle = 1;
// A null out-pointer or identifier, a port outside 0 to 65535, or a queue text that is no list of
// integers.
inline constexpr std::int32_t kKelvaraInvalidArgument = 2;
// KELVARA_DISCOVERY_HOSTS or KELVARA_DEVICE_TCP_PORT cannot be read.
inline constexpr std::int32_t kKelvaraInvalidSetting = 3;
// No device is selected (setDevice has not succeeded).
inline constexpr std::int32_t kKelvaraNoDevice = 4;
// setDevice: the last findDevices did not find that identifier.
inline constexpr std::int32_t kKelvaraUnknownDevice = 5;
// The device refused the connection, dropped it, or did not connect or answer within 3 seconds.
inline constexpr std::int32_t kKelvaraDeviceUnreachable = 6;
// The device answered with a refusal; the error message carries the device's reason.
inline constexpr std::int32_t kKelvaraDeviceRefused = 7;
// The device closed the connection without an answer, or answered something unexpected.
inline constexpr std::int32_t kKelvaraBadReply = 8;
// The notification port cannot be listened on (for instance another program listens on it).
inline constexpr std::int32_t kKelvaraListenFailed = 9;
// The discovery request could not be sent to any target.
inline constexpr std::int32_t kKelvaraDiscoveryFailed = 10;
// Memory ran out.
inline constexpr std::int32_t kKelvaraOutOfMemory = 11;
// Any other failure inside the library.
inline constexpr std::int32_t kKelvaraInternalError = 12;

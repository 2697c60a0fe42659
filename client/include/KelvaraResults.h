#pragma once

// The result codes of the client library's exports (KelvaraLib.h), apart from the exports'
// declarations so that hosts that bind the library at run time can use them too. The exports return
// them as int32_t; an enumeration gives C and C++ the same named constants.

enum KelvaraResult {
    kKelvaraOk = 0,
    // A null, unknown or deleted handle.
    kKelvaraInvalidHandle = 1,
    // A null out-pointer or identifier, a port outside 0 to 65535, or a queue text that is no list of
    // integers.
    kKelvaraInvalidArgument = 2,
    // KELVARA_DISCOVERY_HOSTS or KELVARA_DEVICE_TCP_PORT cannot be read.
    kKelvaraInvalidSetting = 3,
    // No device is selected (setDevice has not succeeded).
    kKelvaraNoDevice = 4,
    // setDevice: the last findDevices did not find that identifier.
    kKelvaraUnknownDevice = 5,
    // The device refused the connection, dropped it, or did not connect or answer within 3 seconds.
    kKelvaraDeviceUnreachable = 6,
    // The device answered with a refusal; the error message carries the device's reason.
    kKelvaraDeviceRefused = 7,
    // The device closed the connection without an answer, or answered something unexpected.
    kKelvaraBadReply = 8,
    // The notification port cannot be listened on (for instance another program listens on it).
    kKelvaraListenFailed = 9,
    // The discovery request could not be sent to any target.
    kKelvaraDiscoveryFailed = 10,
    // Memory ran out.
    kKelvaraOutOfMemory = 11,
    // Any other failure inside the library.
    kKelvaraInternalError = 12
};

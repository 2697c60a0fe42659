/*
 * Turns library failures into the result codes that the exports return. resultCodeOf maps each
 * ErrorKind to its code. exportFailure rethrows the captured exception to learn its type, picks a
 * code and a message, and passes the message to the table's error callback when a table is given.
 */
#include "ExportGuard.h"

#include "KelvaraResults.h"

#include <new>
#include <string>

namespace kelvara {

std::int32_t resultCodeOf(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::InvalidArgument:
        return kKelvaraInvalidArgument;
    case ErrorKind::InvalidSetting:
        return kKelvaraInvalidSetting;
    case ErrorKind::NoDevice:
        return kKelvaraNoDevice;
    case ErrorKind::UnknownDevice:
        return kKelvaraUnknownDevice;
    case ErrorKind::DeviceUnreachable:
        return kKelvaraDeviceUnreachable;
    case ErrorKind::DeviceRefused:
        return kKelvaraDeviceRefused;
    case ErrorKind::BadReply:
        return kKelvaraBadReply;
    case ErrorKind::ListenFailed:
        return kKelvaraListenFailed;
    case ErrorKind::DiscoveryFailed:
        return kKelvaraDiscoveryFailed;
    }
    // Reached only for a kind value that matches no case, such as one cast from an integer.
    return kKelvaraInternalError;
}

std::int32_t exportFailure(std::exception_ptr error, const CallbackTable *table) noexcept
{
    // Exceptions other than ClientError keep this code but still have their message reported.
    std::int32_t code = kKelvaraInternalError;
    std::string message;
    try {
        std::rethrow_exception(error);
    } catch (const InvalidHandle &) {
        // No table belongs to a handle that is not live.
        return kKelvaraInvalidHandle;
    } catch (const ClientError &e) {
        code = resultCodeOf(e.kind());
        message = e.what();
    } catch (const std::bad_alloc &) {
        // Building a message might fail again.
        return kKelvaraOutOfMemory;
    } catch (const std::exception &e) {
        message = std::string("Internal error: ") + e.what();
    } catch (...) {
        message = "Internal error.";
    }
    // InvalidHandle and bad_alloc have returned already, so only ClientError and unexpected
    // exceptions reach the callback.
    if (table != nullptr) {
        try {
            table->fireError(message);
        } catch (...) {
        }
    }
    return code;
}

} // namespace kelvara

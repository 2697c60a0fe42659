#pragma once

#include "CallbackTable.h"
#include "kelvara/ClientError.h"

#include <cstdint>
#include <exception>
#include <memory>

namespace kelvara {

// Thrown by an export for a handle that is not live: kKelvaraInvalidHandle, no error callback.
struct InvalidHandle {
};

// The result code of each kind of failure (KelvaraLib.h documents them).
std::int32_t resultCodeOf(ErrorKind kind);

// Turns the failure `error` of an export into its result code, and hands its message to the error
// callback of `table` when there is one. Never throws: an exception of the error callback itself
// is dropped.
std::int32_t exportFailure(std::exception_ptr error, const CallbackTable *table) noexcept;

// Runs an export's body, which returns nothing and may throw, and gives its result code. The
// failures go to the error callback of the table that `errorTable` has set by then (the body sets
// it once it knows its handle).
template <typename Body> std::int32_t guardedExport(Body &&body) noexcept
{
    std::shared_ptr<const CallbackTable> errorTable;
    try {
        body(errorTable);
        return 0;
    } catch (...) {
        return exportFailure(std::current_exception(), errorTable.get());
    }
}

} // namespace kelvara

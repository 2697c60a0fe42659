#pragma once

#include "kelvara/ClientError.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

// The kind and the message of the ClientError that `call` raises; a test failure when it raises none.
inline std::pair<kelvara::ErrorKind, std::string> failure(const std::function<void()> &call)
{
    try {
        call();
    } catch (const kelvara::ClientError &e) {
        return { e.kind(), e.what() };
    }
    ADD_FAILURE() << "no error";
    return {};
}

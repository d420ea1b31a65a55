// Shared by the reader's tests on every platform.
#pragma once

#include "version_title.h"

#include <exception>
#include <string>

// Why read_version_file fails, as the failure line gives it, or "" if it
// returns.
inline std::string read_failure(const text_charset &charset)
{
    try {
        read_version_file(charset);
    } catch (...) {
        return failure_reason(std::current_exception());
    }
    return "";
}

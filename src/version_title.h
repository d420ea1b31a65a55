#pragma once

#include <exception>
#include <string>

#include "text_charset.h"
#include "text_memory.h"
#include <string_view>

// Handed to the platform's open call as it stands: on Windows the file in the
// root of drive C, elsewhere one relative file name with a colon and a
// backslash in it.
inline constexpr char version_file_path[] = "C:\\version.txt";
inline constexpr std::string_view fallback_title = "Default Title";

// The trimmed text of the version file, decoded from charset to UTF-8, or
// fallback_title when there is no file. Throws on every other failure.
text_string read_version_file(const text_charset &charset);

// Why read_version_file failed, in words for the failure line, whatever
// carries it; valid while the exception lives.
const char *failure_reason(const std::exception_ptr &failure) noexcept;

// Sets the title of the console the process runs in, in the terminal's
// charset, then sleeps for ever.
[[noreturn]] void run_background_process(text_string title, const text_charset &charset);

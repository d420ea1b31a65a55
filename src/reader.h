// From the bytes of a file to its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "text_charset.h"
#include "text_memory.h"

// Where the bytes come from, a read at a time: the version file, or a test's
// stand-in for one.
class byte_source
{
  public:
    virtual ~byte_source() = default;
    // The whole size, where it is known in advance.
    virtual std::optional<std::uintmax_t> size() const = 0;
    // Up to `size` bytes; 0 only at the end. Throws on failure.
    virtual std::size_t read(char *buffer, std::size_t size) = 0;
};

// The text, decoded from charset (on Windows always the ANSI code page) to
// UTF-8, with each line end as one LF. Each read is checked as
// it arrives, and the first invalid byte ends the reading: a std::runtime_error
// such as "invalid UTF-8 at byte offset 3".
text_string read_text(byte_source &source, const text_charset &charset);

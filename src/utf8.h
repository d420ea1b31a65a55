// The one UTF-8 decoder (RFC 3629), shared by the plain and the fast text code.
#pragma once

#include <cstddef>

struct utf8_character {
    char32_t code;
    std::size_t length; // 0 for an invalid or truncated sequence
};

inline bool is_utf8_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The character that starts at p, which has `available` bytes.
utf8_character decode_utf8(const unsigned char *p, std::size_t available);

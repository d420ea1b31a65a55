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

// How many bytes the sequence that `lead` starts takes, were it valid: the
// step from one character to the next in text known to be whole characters.
inline std::size_t utf8_sequence_length(unsigned char lead)
{
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The character that starts at p, which has `available` bytes.
utf8_character decode_utf8(const unsigned char *p, std::size_t available);

// UTF-8 as RFC 3629 has it, a character at a time: the rules every other
// piece of the program that reads UTF-8 is written, or tested, against.
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr std::size_t all_valid = std::string_view::npos;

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

// The offset of the first invalid or cut-off sequence, or all_valid. The
// plain loop that the vector checks in utf8_check.h stand for on long texts.
std::size_t find_invalid_utf8(std::string_view text);

// The length of text up to a sequence that its end cuts off, if any: a read
// may end inside a character.
std::size_t complete_utf8_prefix(std::string_view text);

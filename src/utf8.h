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

// Where the character that holds byte `at` of text starts, in text known to
// be whole characters; text.size() stays as it is.
inline std::size_t utf8_character_start(std::string_view text, std::size_t at)
{
    while (at > 0 && at < text.size() && is_utf8_continuation(static_cast<unsigned char>(text[at])))
        --at;
    return at;
}

// How many bytes the sequence that `lead` starts takes, were it valid: the
// step from one character to the next in text known to be whole characters.
inline std::size_t utf8_sequence_length(unsigned char lead)
{
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The character that starts at p, which has `available` bytes; inline, as
// the scalar check in utf8_check.cpp runs it for each character. As RFC
// 3629, section 4 has it: narrowing the range of the second byte for some lead
// bytes is what rules out overlong forms, surrogates and anything above
// U+10FFFF.
inline utf8_character decode_utf8(const unsigned char *p, std::size_t available)
{
    const unsigned char lead = p[0];
    if (lead < 0x80)
        return {lead, 1};

    std::size_t length = 0;
    char32_t code = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0xC2) {
        return {0, 0};
    } else if (lead < 0xE0) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead < 0xF0) {
        length = 3;
        code = lead & 0x0Fu;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead < 0xF5) {
        length = 4;
        code = lead & 0x07u;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return {0, 0};
    }
    if (available < length || p[1] < low || p[1] > high)
        return {0, 0};
    code = (code << 6) | (p[1] & 0x3Fu);
    for (std::size_t i = 2; i < length; ++i) {
        if (!is_utf8_continuation(p[i]))
            return {0, 0};
        code = (code << 6) | (p[i] & 0x3Fu);
    }
    return {code, length};
}

// The offset of the first invalid or cut-off sequence, or all_valid. The
// plain loop that the vector checks in utf8_check.h stand for on long texts.
std::size_t find_invalid_utf8(std::string_view text);

// The length of text up to a sequence that its end cuts off, if any: a read
// may end inside a character.
std::size_t complete_utf8_prefix(std::string_view text);

/*
 * Decodes forwards to the first bad sequence, or looks back from the end for a lead whose sequence
 * runs past it.
 */
#include "utf8.h"

std::size_t find_invalid_utf8(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        const utf8_character c = decode_utf8(p + at, text.size() - at);
        if (c.length == 0)
            return at;
        at += c.length;
    }
    return all_valid;
}

std::size_t complete_utf8_prefix(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    // Three bytes are enough, as a cut-off sequence has at most three of its four.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const unsigned char byte = p[text.size() - back];
        if (byte < 0x80)
            break;
        // Text ending in E2 82 has its lead at back 2 but needs 3 bytes, so both are left out.
        if (byte >= 0xC0)
            return utf8_sequence_length(byte) > back ? text.size() - back : text.size();
    }
    return text.size();
}

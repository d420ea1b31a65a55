/*
 * Finds both cut points a character at a time, forwards from the start, then backwards from the
 * end, before it changes the text.
 */
#include "trim.h"

#include "utf8.h"

namespace
{

bool is_whitespace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

void trim_whitespace(text_string &text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    std::size_t begin = 0;
    while (begin < text.size()) {
        const utf8_character c = decode_utf8(p + begin, text.size() - begin);
        if (c.length == 0 || !is_whitespace(c.code))
            break;
        begin += c.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && is_utf8_continuation(p[start]))
            --start;
        const utf8_character c = decode_utf8(p + start, end - start);
        // The bytes stepped back over must be exactly one character: E3 80 80 (U+3000) gives start
        // = end - 3 and length 3.
        if (c.length != end - start || !is_whitespace(c.code))
            break;
        end = start;
    }
    // The tail goes first, as erasing the front would shift end. In text all of whitespace end
    // equals begin, and nothing is left.
    text.resize(end);
    text.erase(0, begin);
}

#include "utf8.h"

// RFC 3629, section 4: narrowing the range of the second byte for some lead
// bytes is what rules out overlong forms, surrogates and anything above
// U+10FFFF.
utf8_character decode_utf8(const unsigned char *p, std::size_t available)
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
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const unsigned char byte = p[text.size() - back];
        if (byte < 0x80)
            break;
        if (byte >= 0xC0)
            return utf8_sequence_length(byte) > back ? text.size() - back : text.size();
    }
    return text.size();
}

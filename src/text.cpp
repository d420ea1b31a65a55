/*
 * Decodes UTF-8 strictly, one character at a time; validation, trimming and the pieces of a title
 * are built on that decoder. A length of 0 marks a broken or cut-off sequence, and each caller
 * gives it its own meaning: an offset to report, the place where trimming stops, or a '?'.
 */
#include "text.h"

#include "utf8.h"

#include <cstring>

namespace
{

// Code 0 counts too, which is how a broken byte, passed on as {0, 1}, comes out as '?'.
bool is_control(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

// RFC 3629, section 4: narrowing the range of the second byte for some lead
// bytes is what rules out overlong forms, surrogates and anything above
// U+10FFFF.
utf8_character decode_utf8(const unsigned char *p, std::size_t available)
{
    // Read before available is looked at, so the caller must have at least one byte.
    const unsigned char lead = p[0];
    if (lead < 0x80)
        return {lead, 1};

    std::size_t length = 0;
    char32_t code = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0x80 to 0xBF only continue a sequence; 0xC0 and 0xC1 could only start overlong forms of
    // ASCII.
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
    // The length is checked first, so neither p[1] nor the loop below reads past the end.
    if (available < length || p[1] < low || p[1] > high)
        return {0, 0};
    // Each further byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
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
    // Three bytes back are enough, as a cut-off sequence has at most three of its four. Text
    // ending in E2 82 finds the lead at 2 back, needing 3, and loses both bytes.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const unsigned char byte = p[text.size() - back];
        if (byte < 0x80)
            break;
        if (byte >= 0xC0)
            return utf8_sequence_length(byte) > back ? text.size() - back : text.size();
    }
    return text.size();
}

bool is_whitespace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

void trim_whitespace(std::string &text)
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
        // Steps back to a possible lead byte; the character found there must then end exactly at
        // end, as E3 80 80 (U+3000) does.
        std::size_t start = end - 1;
        while (start > begin && is_utf8_continuation(p[start]))
            --start;
        const utf8_character c = decode_utf8(p + start, end - start);
        if (c.length != end - start || !is_whitespace(c.code))
            break;
        end = start;
    }
    // The tail goes first, while begin is still a valid offset; in text that is all whitespace,
    // begin equals end and nothing is left.
    text.resize(end);
    text.erase(0, begin);
}

void normalise_line_ends(std::string &text)
{
    // out never passes in, so the text can be rewritten in place: CR CR LF becomes LF LF.
    std::size_t out = 0;
    for (std::size_t in = 0; in < text.size(); ++in) {
        if (text[in] == '\r' && in + 1 < text.size() && text[in + 1] == '\n')
            continue;
        text[out++] = text[in] == '\r' ? '\n' : text[in];
    }
    text.resize(out);
}

std::size_t neutralised_pieces::next(char *buffer, std::size_t size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(rest_.data());
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < rest_.size()) {
        utf8_character c = decode_utf8(p + in, rest_.size() - in);
        if (c.length == 0)
            c = {0, 1}; // never a byte of a broken sequence on its own
        const std::size_t shown =
            c.code == '\t' || c.code == '\n' || is_control(c.code) ? 1 : c.length;
        // What does not fit stays in rest_ for the next call. With a buffer below min_buffer, 0
        // could come back before the end.
        if (size - out < shown)
            break;
        if (c.code == '\t' || c.code == '\n')
            buffer[out] = ' ';
        else if (is_control(c.code))
            buffer[out] = '?';
        else
            std::memcpy(buffer + out, p + in, c.length);
        out += shown;
        in += c.length;
    }
    rest_.remove_prefix(in);
    return out;
}

std::string neutralised_title(std::string_view title)
{
    std::string shown;
    neutralised_pieces pieces(title);
    char buffer[4096];
    while (const std::size_t n = pieces.next(buffer, sizeof buffer))
        shown.append(buffer, n);
    return shown;
}

#include "text.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

// mbrtowc must yield Unicode code points for the whitespace and control tests.
#ifndef __STDC_ISO_10646__
#error "wchar_t does not hold Unicode code points on this platform"
#endif

namespace
{

constexpr std::string_view title_prefix = "\x1b]2;"; // OSC 2 ;
constexpr std::string_view title_suffix = "\a";      // BEL, which xterm-like terminals take as ST
constexpr std::size_t ascii_block = 16;

struct character {
    char32_t code;
    std::size_t length; // 0 for an invalid or truncated sequence
};

constexpr character invalid{0, 0};

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// RFC 3629, section 4: narrowing the range of the second byte for some lead
// bytes is what rules out overlong forms, surrogates and anything above
// U+10FFFF.
character decode_utf8(const unsigned char *p, std::size_t available)
{
    const unsigned char lead = p[0];
    if (lead < 0x80)
        return {lead, 1};

    std::size_t length = 0;
    char32_t code = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0xC2) {
        return invalid;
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
        return invalid;
    }
    if (available < length || p[1] < low || p[1] > high)
        return invalid;
    code = (code << 6) | (p[1] & 0x3Fu);
    for (std::size_t i = 2; i < length; ++i) {
        if (!is_continuation(p[i]))
            return invalid;
        code = (code << 6) | (p[i] & 0x3Fu);
    }
    return {code, length};
}

character decode_locale(const char *p, std::size_t available, std::mbstate_t &state)
{
    wchar_t wide = 0;
    const std::size_t length = std::mbrtowc(&wide, p, available, &state);
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
        state = std::mbstate_t{};
        return invalid;
    }
    // mbrtowc gives the NUL character a length of 0.
    return {static_cast<char32_t>(wide), length == 0 ? 1 : length};
}

character next_character(std::string_view text, std::size_t at, text_encoding encoding,
                         std::mbstate_t &state)
{
    if (encoding == text_encoding::utf8)
        return decode_utf8(reinterpret_cast<const unsigned char *>(text.data()) + at,
                           text.size() - at);
    return decode_locale(text.data() + at, text.size() - at, state);
}

bool is_ascii_block(const unsigned char *p)
{
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::memcpy(&first, p, sizeof first);
    std::memcpy(&second, p + sizeof first, sizeof second);
    return ((first | second) & 0x8080808080808080u) == 0;
}

std::size_t find_invalid_utf8(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    std::size_t at = 0;
    while (at < size) {
        if (size - at >= ascii_block && is_ascii_block(p + at)) {
            at += ascii_block;
            continue;
        }
        const character c = decode_utf8(p + at, size - at);
        if (c.length == 0)
            return at;
        at += c.length;
    }
    return all_valid;
}

bool is_control(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

text_encoding current_encoding()
{
    const std::string_view codeset = nl_langinfo(CODESET);
    // glibc calls ASCII by its ANSI name; other C libraries use the short ones.
    if (codeset == "UTF-8" || codeset == "ANSI_X3.4-1968" || codeset == "ASCII" ||
        codeset == "US-ASCII")
        return text_encoding::utf8;
    return text_encoding::locale;
}

std::string encoding_name(text_encoding encoding)
{
    return encoding == text_encoding::utf8 ? "UTF-8" : nl_langinfo(CODESET);
}

std::size_t find_invalid_sequence(std::string_view text, text_encoding encoding)
{
    if (encoding == text_encoding::utf8)
        return find_invalid_utf8(text);
    std::mbstate_t state{};
    for (std::size_t at = 0; at < text.size();) {
        const character c = decode_locale(text.data() + at, text.size() - at, state);
        if (c.length == 0)
            return at;
        at += c.length;
    }
    return all_valid;
}

bool is_whitespace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

void trim_whitespace(std::string &text, text_encoding encoding)
{
    std::size_t begin = 0;
    std::size_t end = 0;
    if (encoding == text_encoding::utf8) {
        const auto *p = reinterpret_cast<const unsigned char *>(text.data());
        end = text.size();
        while (begin < end) {
            const character c = decode_utf8(p + begin, end - begin);
            if (c.length == 0 || !is_whitespace(c.code))
                break;
            begin += c.length;
        }
        while (end > begin) {
            std::size_t start = end - 1;
            while (start > begin && is_continuation(p[start]))
                --start;
            const character c = decode_utf8(p + start, end - start);
            if (c.length != end - start || !is_whitespace(c.code))
                break;
            end = start;
        }
    } else {
        // Not every multibyte encoding can be read backwards, so one pass
        // forwards marks where the last non-whitespace character ends.
        std::mbstate_t state{};
        bool found = false;
        for (std::size_t at = 0; at < text.size();) {
            character c = decode_locale(text.data() + at, text.size() - at, state);
            if (c.length == 0)
                c = {0, 1};
            if (!is_whitespace(c.code)) {
                if (!found)
                    begin = at;
                found = true;
                end = at + c.length;
            }
            at += c.length;
        }
    }
    text.resize(end);
    text.erase(0, begin);
}

void normalise_line_ends(std::string &text)
{
    // CR and LF are single bytes that never occur inside a multibyte
    // character, in UTF-8 and in every locale character set of the C library,
    // so this needs no decoding.
    char *data = text.data();
    const std::size_t size = text.size();
    std::size_t in = 0;
    std::size_t out = 0;
    for (;;) {
        const void *found = std::memchr(data + in, '\r', size - in);
        const std::size_t stop =
            found ? static_cast<std::size_t>(static_cast<const char *>(found) - data) : size;
        if (out != in)
            std::memmove(data + out, data + in, stop - in);
        out += stop - in;
        if (!found)
            break;
        data[out++] = '\n';
        in = stop + 1;
        if (in < size && data[in] == '\n')
            ++in;
    }
    text.resize(out);
}

std::string title_sequence(std::string_view title, text_encoding encoding)
{
    std::string sequence;
    sequence.reserve(title_prefix.size() + title.size() + title_suffix.size());
    sequence += title_prefix;
    std::mbstate_t state{};
    for (std::size_t at = 0; at < title.size();) {
        character c = next_character(title, at, encoding, state);
        if (c.length == 0)
            c = {0, 1}; // not from the reader, which rejects it; still never raw
        if (c.code == '\t' || c.code == '\n')
            sequence += ' ';
        else if (is_control(c.code))
            sequence += '?';
        else
            sequence.append(title, at, c.length);
        at += c.length;
    }
    sequence += title_suffix;
    return sequence;
}

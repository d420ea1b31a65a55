#include "text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

// mbrtowc must yield Unicode code points for the whitespace and control tests.
// Windows text is converted to UTF-8 before it gets here and never needs it.
#if !defined(__STDC_ISO_10646__) && !defined(_WIN32)
#error "wchar_t does not hold Unicode code points on this platform"
#endif

namespace
{

constexpr std::string_view title_prefix = "\x1b]2;"; // OSC 2 ;
constexpr std::string_view title_suffix = "\a";      // BEL, which xterm-like terminals take as ST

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

// Steps through a text character by character. For the locale's encoding it
// asks the C library's converter; in a single-byte character set it asks once
// per byte value and looks the answers up after that.
class decoder
{
  public:
    explicit decoder(text_encoding encoding)
        : method_(encoding == text_encoding::utf8 ? method::utf8
                  : MB_CUR_MAX == 1               ? method::byte_table
                                                  : method::converter)
    {
        if (method_ != method::byte_table)
            return;
        for (std::size_t byte = 0; byte < byte_codes_.size(); ++byte) {
            const char c = static_cast<char>(byte);
            std::mbstate_t state{};
            const character decoded = decode_locale(&c, 1, state);
            byte_codes_[byte] = decoded.code;
            byte_valid_[byte] = decoded.length == 1;
        }
    }

    // The character that starts at `at`; its length is 0 if it is invalid.
    character next(std::string_view text, std::size_t at)
    {
        switch (method_) {
        case method::utf8:
            return decode_utf8(reinterpret_cast<const unsigned char *>(text.data()) + at,
                               text.size() - at);
        case method::byte_table: {
            // A constant length keeps a loop's next step from waiting on the table.
            const auto byte = static_cast<unsigned char>(text[at]);
            return byte_valid_[byte] ? character{byte_codes_[byte], 1} : invalid;
        }
        case method::converter:
            break;
        }
        return decode_locale(text.data() + at, text.size() - at, state_);
    }

    // UTF-8 and single-byte text can be read from the end; other multibyte
    // encodings, in general, cannot.
    bool reads_backwards() const { return method_ != method::converter; }

    // Where the character that ends at `end` starts, looking no further back
    // than `begin`, which is before `end`. Only where reads_backwards().
    std::size_t start_before(std::string_view text, std::size_t begin, std::size_t end) const
    {
        std::size_t start = end - 1;
        if (method_ == method::utf8)
            while (start > begin && is_continuation(static_cast<unsigned char>(text[start])))
                --start;
        return start;
    }

  private:
    enum class method { utf8, byte_table, converter };
    method method_;
    std::array<char32_t, 256> byte_codes_{};
    std::array<bool, 256> byte_valid_{};
    std::mbstate_t state_{};
};

// Whole blocks of bytes are tested at once, as pairs of 64-bit words.
constexpr std::size_t block_size = 16;
constexpr std::uint64_t every_byte = 0x0101010101010101u;
constexpr std::uint64_t high_bits = 0x8080808080808080u;

struct block {
    std::uint64_t first;
    std::uint64_t second;
};

block load_block(const void *p)
{
    block words{};
    std::memcpy(&words.first, p, sizeof words.first);
    std::memcpy(&words.second, static_cast<const char *>(p) + sizeof words.first,
                sizeof words.second);
    return words;
}

bool is_ascii_block(const unsigned char *p)
{
    const block words = load_block(p);
    return ((words.first | words.second) & high_bits) == 0;
}

// The classic test for a zero byte, applied to the bytes XOR '\r'.
bool has_carriage_return(const char *p)
{
    const block words = load_block(p);
    const std::uint64_t first = words.first ^ every_byte * '\r';
    const std::uint64_t second = words.second ^ every_byte * '\r';
    return (((first - every_byte) & ~first) | ((second - every_byte) & ~second)) & high_bits;
}

// A UTF-8 validator as a shift-based DFA: each state is a bit offset into a
// 64-bit row per byte value, and a row holds the next state for every
// current state, so a step is one load and one shift. It only says whether
// the whole text is valid; decode_utf8 finds where it is not.
namespace utf8_dfa
{

enum state : unsigned {
    accept = 0,
    error = 6,
    tail1 = 12, // one continuation byte to go
    tail2 = 18,
    tail3 = 24,
    after_e0 = 30, // A0..BF, then one more: no overlong 3-byte form
    after_ed = 36, // 80..9F, then one more: no surrogate
    after_f0 = 42, // 90..BF, then two more: no overlong 4-byte form
    after_f4 = 48, // 80..8F, then two more: nothing above U+10FFFF
};

constexpr state next(state from, unsigned byte)
{
    const auto in = [byte](unsigned low, unsigned high) { return byte >= low && byte <= high; };
    switch (from) {
    case accept:
        return byte < 0x80      ? accept
               : in(0xC2, 0xDF) ? tail1
               : byte == 0xE0   ? after_e0
               : byte == 0xED   ? after_ed
               : in(0xE1, 0xEF) ? tail2
               : byte == 0xF0   ? after_f0
               : byte == 0xF4   ? after_f4
               : in(0xF1, 0xF3) ? tail3
                                : error;
    case tail1:
        return in(0x80, 0xBF) ? accept : error;
    case tail2:
        return in(0x80, 0xBF) ? tail1 : error;
    case tail3:
        return in(0x80, 0xBF) ? tail2 : error;
    case after_e0:
        return in(0xA0, 0xBF) ? tail1 : error;
    case after_ed:
        return in(0x80, 0x9F) ? tail1 : error;
    case after_f0:
        return in(0x90, 0xBF) ? tail2 : error;
    case after_f4:
        return in(0x80, 0x8F) ? tail2 : error;
    case error:
        break;
    }
    return error;
}

constexpr std::array<std::uint64_t, 256> rows = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (state from :
             {accept, error, tail1, tail2, tail3, after_e0, after_ed, after_f0, after_f4})
            table[byte] |= std::uint64_t{next(from, byte)} << from;
    return table;
}();

bool is_valid(const unsigned char *p, std::size_t size)
{
    std::uint64_t current = accept;
    std::size_t at = 0;
    while (at < size) {
        if ((current & 63) == accept && size - at >= block_size && is_ascii_block(p + at)) {
            at += block_size;
            continue;
        }
        const std::size_t stop = std::min(size, at + block_size);
        for (; at < stop; ++at)
            current = rows[p[at]] >> (current & 63);
    }
    return (current & 63) == accept;
}

} // namespace utf8_dfa

std::size_t find_invalid_utf8(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    if (utf8_dfa::is_valid(p, size))
        return all_valid;
    for (std::size_t at = 0; at < size;) {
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

void append_neutralised(std::string &out, std::string_view title, text_encoding encoding)
{
    decoder characters(encoding);
    for (std::size_t at = 0; at < title.size();) {
        character c = characters.next(title, at);
        if (c.length == 0)
            c = {0, 1}; // not from the reader, which rejects it; still never raw
        if (c.code == '\t' || c.code == '\n')
            out += ' ';
        else if (is_control(c.code))
            out += '?';
        else
            out.append(title, at, c.length);
        at += c.length;
    }
}

} // namespace

std::size_t find_invalid_sequence(std::string_view text, text_encoding encoding)
{
    if (encoding == text_encoding::utf8)
        return find_invalid_utf8(text);
    decoder characters(encoding);
    for (std::size_t at = 0; at < text.size();) {
        const character c = characters.next(text, at);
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
    decoder characters(encoding);
    std::size_t begin = 0;
    while (begin < text.size()) {
        const character c = characters.next(text, begin);
        if (c.length == 0 || !is_whitespace(c.code))
            break;
        begin += c.length;
    }
    std::size_t end = text.size();
    if (characters.reads_backwards()) {
        while (end > begin) {
            const std::size_t start = characters.start_before(text, begin, end);
            const character c = characters.next(text, start);
            if (c.length != end - start || !is_whitespace(c.code))
                break;
            end = start;
        }
    } else {
        // Not every multibyte encoding can be read backwards, so one pass
        // forwards marks where the last non-whitespace character ends.
        end = begin;
        for (std::size_t at = begin; at < text.size();) {
            character c = characters.next(text, at);
            if (c.length == 0)
                c = {0, 1};
            at += c.length;
            if (!is_whitespace(c.code))
                end = at;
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
    std::size_t in = text.find('\r');
    if (in == std::string::npos)
        return;
    char *data = text.data();
    const std::size_t size = text.size();
    std::size_t out = in;
    while (in < size) {
        if (size - in > block_size && !has_carriage_return(data + in)) {
            std::memmove(data + out, data + in, block_size);
            in += block_size;
            out += block_size;
            continue;
        }
        for (const std::size_t stop = std::min(size, in + block_size); in < stop; ++in) {
            const char c = data[in];
            const bool cr = c == '\r';
            data[out] = cr ? '\n' : c;
            // A CR before an LF is overwritten by it: both make one LF.
            out += !(cr && in + 1 < size && data[in + 1] == '\n');
        }
    }
    text.resize(out);
}

std::string neutralised_title(std::string_view title, text_encoding encoding)
{
    std::string shown;
    append_neutralised(shown, title, encoding);
    return shown;
}

std::string title_sequence(std::string_view title, text_encoding encoding)
{
    std::string sequence;
    sequence.reserve(title_prefix.size() + title.size() + title_suffix.size());
    sequence += title_prefix;
    append_neutralised(sequence, title, encoding);
    sequence += title_suffix;
    return sequence;
}

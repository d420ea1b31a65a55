#include "text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace
{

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
// current state, so a step is one load and one shift.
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

} // namespace utf8_dfa

bool is_control(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

std::size_t utf8_validator::check(std::string_view piece)
{
    if (invalid_at_ != all_valid)
        return invalid_at_;
    const auto *p = reinterpret_cast<const unsigned char *>(piece.data());
    const std::size_t size = piece.size();
    std::uint64_t state = state_;
    std::size_t at = 0;
    while (at < size) {
        if (state == utf8_dfa::accept) {
            if (size - at >= block_size && is_ascii_block(p + at)) {
                at += block_size;
                continue;
            }
            sequence_start_ = checked_ + at;
        }
        state = (utf8_dfa::rows[p[at]] >> state) & 63;
        if (state == utf8_dfa::error) {
            invalid_at_ = sequence_start_;
            return invalid_at_;
        }
        ++at;
    }
    state_ = static_cast<unsigned>(state);
    checked_ += size;
    return all_valid;
}

std::size_t utf8_validator::finish() const
{
    if (invalid_at_ != all_valid)
        return invalid_at_;
    return state_ == utf8_dfa::accept ? all_valid : sequence_start_;
}

std::size_t find_invalid_utf8(std::string_view text)
{
    utf8_validator validator;
    const std::size_t invalid_at = validator.check(text);
    return invalid_at != all_valid ? invalid_at : validator.finish();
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
        const character c = decode_utf8(p + begin, text.size() - begin);
        if (c.length == 0 || !is_whitespace(c.code))
            break;
        begin += c.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && is_continuation(p[start]))
            --start;
        const character c = decode_utf8(p + start, end - start);
        if (c.length != end - start || !is_whitespace(c.code))
            break;
        end = start;
    }
    text.resize(end);
    text.erase(0, begin);
}

void normalise_line_ends(std::string &text)
{
    // CR and LF are single bytes that never occur inside a UTF-8 sequence.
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

std::size_t neutralised_pieces::next(char *buffer, std::size_t size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(rest_.data());
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < rest_.size()) {
        character c = decode_utf8(p + in, rest_.size() - in);
        if (c.length == 0)
            c = {0, 1}; // never a byte of a broken sequence on its own
        const std::size_t shown =
            c.code == '\t' || c.code == '\n' || is_control(c.code) ? 1 : c.length;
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

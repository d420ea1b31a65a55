#include "text_fast.h"

#include "utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace
{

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

} // namespace

std::size_t find_invalid_utf8_fast(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    std::uint64_t state = utf8_dfa::accept;
    std::size_t at = 0;
    while (at < size) {
        if (state == utf8_dfa::accept && size - at >= block_size && is_ascii_block(p + at)) {
            at += block_size;
            continue;
        }
        state = (utf8_dfa::rows[p[at]] >> state) & 63;
        if (state == utf8_dfa::error)
            break;
        ++at;
    }
    if (state == utf8_dfa::accept)
        return all_valid;
    // Rare, and once per file: the plain decoder says where.
    return find_invalid_utf8(text);
}

std::size_t check_utf8_reads(std::string_view text, std::size_t &checked, bool at_end)
{
    const std::string_view unchecked = text.substr(checked);
    const std::size_t complete = at_end ? unchecked.size() : complete_utf8_prefix(unchecked);
    const std::size_t invalid_at = find_invalid_utf8_fast(unchecked.substr(0, complete));
    if (invalid_at != all_valid)
        return checked + invalid_at;
    checked += complete;
    return all_valid;
}

void normalise_line_ends_fast(std::string &text)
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

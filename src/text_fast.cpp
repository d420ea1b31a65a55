#include "text_fast.h"

#include "utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// What one pass over UTF-8 finds: where it is invalid, and whether a valid
// text holds a CR.
struct utf8_scan {
    std::size_t invalid_at;
    bool carriage_return;
};

utf8_scan scan_utf8_scalar(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    std::uint64_t state = utf8_dfa::accept;
    bool carriage_return = false;
    std::size_t at = 0;
    while (at < size) {
        if (state == utf8_dfa::accept && size - at >= block_size && is_ascii_block(p + at)) {
            carriage_return = carriage_return || has_carriage_return(text.data() + at);
            at += block_size;
            continue;
        }
        carriage_return = carriage_return || p[at] == '\r';
        state = (utf8_dfa::rows[p[at]] >> state) & 63;
        if (state == utf8_dfa::error)
            break;
        ++at;
    }
    if (state != utf8_dfa::accept)
        return {find_invalid_utf8(text), false};
    return {all_valid, carriage_return};
}

// From `in`, where the first CR is, with everything before it in place.
void normalise_line_ends_scalar(std::string &text, std::size_t in, std::size_t out)
{
    char *data = text.data();
    const std::size_t size = text.size();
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

#if defined(__x86_64__)

#define VECTOR_CODE [[gnu::target("avx2"), gnu::always_inline]] inline

// UTF-8 in blocks of 32 bytes. Almost every error shows in a pair of
// adjacent bytes; each class of such error is a set of (first byte's high
// nibble, its low nibble, second byte's high nibble), so three table
// lookups and two ANDs test for all of them. What a pair cannot show is
// where continuations must run on: the 3rd and 4th bytes of a sequence.
namespace utf8_avx2
{

// The nibble values a class allows, one bit each.
constexpr std::uint16_t nibbles(unsigned low, unsigned high)
{
    return static_cast<std::uint16_t>((2u << high) - (1u << low));
}
constexpr std::uint16_t any_nibble = 0xFFFF;

struct error_class {
    std::uint16_t first_high;
    std::uint16_t first_low;
    std::uint16_t second_high;
};

// Bit i of a lookup stands for class i. Two continuations in a row must be
// the last class: bit 7 is what the 3rd and 4th bytes of a sequence cancel.
constexpr error_class error_classes[8] = {
    // A lead, then no continuation.
    {nibbles(0xC, 0xF), any_nibble, nibbles(0x0, 0x7) | nibbles(0xC, 0xF)},
    // ASCII, then a continuation.
    {nibbles(0x0, 0x7), any_nibble, nibbles(0x8, 0xB)},
    // C0 or C1: overlong.
    {nibbles(0xC, 0xC), nibbles(0x0, 0x1), nibbles(0x8, 0xB)},
    // E0 80..9F: overlong.
    {nibbles(0xE, 0xE), nibbles(0x0, 0x0), nibbles(0x8, 0x9)},
    // ED A0..BF: a surrogate.
    {nibbles(0xE, 0xE), nibbles(0xD, 0xD), nibbles(0xA, 0xB)},
    // F0 80..8F is overlong, F5..FF 80..8F above U+10FFFF.
    {nibbles(0xF, 0xF), nibbles(0x0, 0x0) | nibbles(0x5, 0xF), nibbles(0x8, 0x8)},
    // F4..FF 90..BF: above U+10FFFF.
    {nibbles(0xF, 0xF), nibbles(0x4, 0xF), nibbles(0x9, 0xB)},
    // Two continuations.
    {nibbles(0x8, 0xB), any_nibble, nibbles(0x8, 0xB)},
};

constexpr auto lookup(std::uint16_t error_class::*nibble)
{
    std::array<std::uint8_t, 16> table{};
    for (unsigned value = 0; value < 16; ++value)
        for (unsigned i = 0; i < 8; ++i)
            if (error_classes[i].*nibble & 1u << value)
                table[value] |= static_cast<std::uint8_t>(1u << i);
    return table;
}

constexpr auto by_first_high = lookup(&error_class::first_high);
constexpr auto by_first_low = lookup(&error_class::first_low);
constexpr auto by_second_high = lookup(&error_class::second_high);

VECTOR_CODE __m256i table(const std::array<std::uint8_t, 16> &entries)
{
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(entries.data())));
}

struct state {
    __m256i error;
    __m256i previous;
    __m256i previous_incomplete;
    __m256i carriage_return;
};

// The bytes of input moved up by n places, with the last n of previous.
template <int n> VECTOR_CODE __m256i earlier(__m256i input, __m256i previous)
{
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - n);
}

VECTOR_CODE void check(state &s, __m256i input)
{
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i first = earlier<1>(input, s.previous);
    const __m256i pairs = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(table(by_first_high),
                                             _mm256_and_si256(_mm256_srli_epi16(first, 4), nibble)),
                         _mm256_shuffle_epi8(table(by_first_low), _mm256_and_si256(first, nibble))),
        _mm256_shuffle_epi8(table(by_second_high),
                            _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble)));
    // Bit 7 where the byte two back leads 3 or 4 bytes, or the one three
    // back leads 4: there a continuation must follow a continuation.
    const __m256i third = _mm256_subs_epu8(earlier<2>(input, s.previous), _mm256_set1_epi8(0x60));
    const __m256i fourth = _mm256_subs_epu8(earlier<3>(input, s.previous), _mm256_set1_epi8(0x70));
    const __m256i must_continue =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
    s.error = _mm256_or_si256(s.error, _mm256_xor_si256(pairs, must_continue));
    s.previous = input;
}

// Nonzero where the last three bytes start a sequence they cannot hold.
VECTOR_CODE __m256i incomplete_end(__m256i input)
{
    const __m256i highest = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                             -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                             -1, char(0xF0 - 1), char(0xE0 - 1), char(0xC0 - 1));
    return _mm256_subs_epu8(input, highest);
}

VECTOR_CODE void check_64(state &s, const unsigned char *p)
{
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
    const __m256i cr = _mm256_set1_epi8('\r');
    s.carriage_return =
        _mm256_or_si256(s.carriage_return,
                        _mm256_or_si256(_mm256_cmpeq_epi8(low, cr), _mm256_cmpeq_epi8(high, cr)));
    if (_mm256_movemask_epi8(_mm256_or_si256(low, high)) == 0) {
        s.error = _mm256_or_si256(s.error, s.previous_incomplete);
        s.previous = high;
        return;
    }
    check(s, low);
    check(s, high);
    s.previous_incomplete = incomplete_end(high);
}

} // namespace utf8_avx2

[[gnu::target("avx2")]] utf8_scan scan_utf8_avx2(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    const __m256i zero = _mm256_setzero_si256();
    utf8_avx2::state s{zero, zero, zero, zero};
    std::size_t at = 0;
    for (; size - at >= 64; at += 64)
        utf8_avx2::check_64(s, p + at);
    if (at < size) {
        // NUL bytes after the text end any sequence it cuts off.
        unsigned char padded[64] = {};
        std::memcpy(padded, p + at, size - at);
        utf8_avx2::check_64(s, padded);
    }
    const __m256i error = _mm256_or_si256(s.error, s.previous_incomplete);
    if (_mm256_testz_si256(error, error) == 0)
        // Rare, and once per file: the plain decoder says where.
        return {find_invalid_utf8(text), false};
    return {all_valid, _mm256_testz_si256(s.carriage_return, s.carriage_return) == 0};
}

// The same checks on blocks of 64 bytes, where a byte's predecessors come
// from one permute across the whole block.
namespace utf8_avx512
{

#define WIDE_CODE [[gnu::target("avx512f,avx512bw,avx512vbmi"), gnu::always_inline]] inline

// A table of 16 for each lane of 16 bytes.
constexpr auto widen(const std::array<std::uint8_t, 16> &entries)
{
    std::array<std::uint8_t, 64> wide{};
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = entries[i % entries.size()];
    return wide;
}

constexpr auto by_first_high = widen(utf8_avx2::by_first_high);
constexpr auto by_first_low = widen(utf8_avx2::by_first_low);
constexpr auto by_second_high = widen(utf8_avx2::by_second_high);

WIDE_CODE __m512i load(const std::array<std::uint8_t, 64> &bytes)
{
    return _mm512_loadu_si512(bytes.data());
}

// Index i picks byte i - n of input, or one of the last n of previous.
template <int n>
constexpr auto earlier_indices = [] {
    std::array<std::uint8_t, 64> indices{};
    for (int i = 0; i < 64; ++i)
        indices[i] = static_cast<std::uint8_t>(i >= n ? i - n : 128 - n + i);
    return indices;
}();

template <int n> WIDE_CODE __m512i earlier(__m512i input, __m512i previous)
{
    return _mm512_permutex2var_epi8(input, load(earlier_indices<n>), previous);
}

struct state {
    __m512i error;
    __m512i previous;
    __m512i previous_incomplete;
    // The least of each byte XOR CR: a zero where a CR was. Kept in a vector,
    // as a mask would cost a move out of the mask registers for each block.
    __m512i crs;
};

// Truth tables for _mm512_ternarylogic_epi32 over its operands a, b, c.
constexpr int a_and_b_and_c = 0x80;
constexpr int a_or_b_and_c = 0xA8; // (a | b) & c
constexpr int a_or_b_xor_c = 0xF6; // a | (b ^ c)

WIDE_CODE void check(state &s, __m512i input)
{
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    const __m512i first = earlier<1>(input, s.previous);
    const __m512i pairs = _mm512_ternarylogic_epi32(
        _mm512_shuffle_epi8(load(by_first_high),
                            _mm512_and_si512(_mm512_srli_epi16(first, 4), nibble)),
        _mm512_shuffle_epi8(load(by_first_low), _mm512_and_si512(first, nibble)),
        _mm512_shuffle_epi8(load(by_second_high),
                            _mm512_and_si512(_mm512_srli_epi16(input, 4), nibble)),
        a_and_b_and_c);
    const __m512i third = _mm512_subs_epu8(earlier<2>(input, s.previous), _mm512_set1_epi8(0x60));
    const __m512i fourth = _mm512_subs_epu8(earlier<3>(input, s.previous), _mm512_set1_epi8(0x70));
    const __m512i must_continue =
        _mm512_ternarylogic_epi32(third, fourth, _mm512_set1_epi8(char(0x80)), a_or_b_and_c);
    s.error = _mm512_ternarylogic_epi32(s.error, pairs, must_continue, a_or_b_xor_c);
    s.previous = input;
}

// The highest byte at each place that starts no sequence the block's end
// cuts off.
constexpr auto highest_whole = [] {
    std::array<std::uint8_t, 64> highest{};
    highest.fill(0xFF);
    highest[61] = 0xF0 - 1;
    highest[62] = 0xE0 - 1;
    highest[63] = 0xC0 - 1;
    return highest;
}();

// Nonzero where the last three bytes start a sequence they cannot hold.
WIDE_CODE __m512i incomplete_end(__m512i input)
{
    return _mm512_subs_epu8(input, load(highest_whole));
}

WIDE_CODE void check_64(state &s, const unsigned char *p)
{
    const __m512i block = _mm512_loadu_si512(p);
    s.crs = _mm512_min_epu8(s.crs, _mm512_xor_si512(block, _mm512_set1_epi8('\r')));
    if (_mm512_movepi8_mask(block) == 0) {
        s.error = _mm512_or_si512(s.error, s.previous_incomplete);
        s.previous = block;
        return;
    }
    check(s, block);
    s.previous_incomplete = incomplete_end(block);
}

#undef WIDE_CODE

} // namespace utf8_avx512

[[gnu::target("avx512f,avx512bw,avx512vbmi")]] utf8_scan scan_utf8_avx512(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    const __m512i zero = _mm512_setzero_si512();
    utf8_avx512::state s{zero, zero, zero, _mm512_set1_epi8(-1)};
    std::size_t at = 0;
    for (; size - at >= 64; at += 64)
        utf8_avx512::check_64(s, p + at);
    if (at < size) {
        // NUL bytes after the text end any sequence it cuts off.
        unsigned char padded[64] = {};
        std::memcpy(padded, p + at, size - at);
        utf8_avx512::check_64(s, padded);
    }
    if (_mm512_test_epi8_mask(s.error, s.error) != 0 ||
        _mm512_test_epi8_mask(s.previous_incomplete, s.previous_incomplete) != 0)
        return {find_invalid_utf8(text), false};
    return {all_valid, _mm512_testn_epi8_mask(s.crs, s.crs) != 0};
}

// For each 8-bit mask of bytes to drop, the positions of the bytes kept,
// in order, and how many they are.
constexpr auto kept_bytes = [] {
    struct {
        std::array<std::uint64_t, 256> shuffle{};
        std::array<std::uint8_t, 256> count{};
    } table;
    for (unsigned drop = 0; drop < 256; ++drop) {
        unsigned kept = 0;
        for (unsigned i = 0; i < 8; ++i)
            if (!(drop & 1u << i))
                table.shuffle[drop] |= std::uint64_t{i} << 8 * kept++;
        table.count[drop] = static_cast<std::uint8_t>(kept);
    }
    return table;
}();

// Writes the bytes of `bytes` whose bit in `drop` is clear at out, in two
// stores of 8 that reach at most 16 bytes past out; returns the new end.
VECTOR_CODE char *compact_16(__m128i bytes, unsigned drop, char *out)
{
    const unsigned low = drop & 0xFF;
    const unsigned high = drop >> 8;
    const __m128i shuffle =
        _mm_add_epi8(_mm_set_epi64x(static_cast<long long>(kept_bytes.shuffle[high]),
                                    static_cast<long long>(kept_bytes.shuffle[low])),
                     _mm_set_epi64x(0x0808080808080808, 0));
    const __m128i kept = _mm_shuffle_epi8(bytes, shuffle);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), kept);
    out += kept_bytes.count[low];
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_unpackhi_epi64(kept, kept));
    return out + kept_bytes.count[high];
}

// Blocks of 32 bytes, each with the byte after it: a CR is dropped where an
// LF follows, even at the start of the next block. The output never passes
// the input, and every store ends inside the block just loaded, so no byte
// is overwritten before it is read.
[[gnu::target("avx2")]] void normalise_line_ends_avx2(std::string &text, std::size_t in)
{
    char *data = text.data();
    const std::size_t size = text.size();
    char *out = data + in;
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i lf = _mm256_set1_epi8('\n');
    for (; size - in > 32; in += 32) {
        __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + in));
        const __m256i crs = _mm256_cmpeq_epi8(bytes, cr);
        const __m256i lfs_after = _mm256_cmpeq_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + in + 1)), lf);
        bytes = _mm256_xor_si256(bytes, _mm256_and_si256(crs, _mm256_set1_epi8('\r' ^ '\n')));
        const auto drop =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(crs, lfs_after)));
        if (drop == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), bytes);
            out += 32;
            continue;
        }
        out = compact_16(_mm256_castsi256_si128(bytes), drop & 0xFFFF, out);
        out = compact_16(_mm256_extracti128_si256(bytes, 1), drop >> 16, out);
    }
    normalise_line_ends_scalar(text, in, static_cast<std::size_t>(out - data));
}

// With AVX-512 the processor drops the bytes itself: a block of 64 at a time.
[[gnu::target("avx512f,avx512bw,avx512vbmi2,popcnt")]] void
normalise_line_ends_avx512(std::string &text, std::size_t in)
{
    char *data = text.data();
    const std::size_t size = text.size();
    char *out = data + in;
    const __m512i cr = _mm512_set1_epi8('\r');
    const __m512i lf = _mm512_set1_epi8('\n');
    for (; size - in > 64; in += 64) {
        const __m512i bytes = _mm512_loadu_si512(data + in);
        const __mmask64 crs = _mm512_cmpeq_epi8_mask(bytes, cr);
        const __mmask64 lfs_after = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(data + in + 1), lf);
        const __mmask64 kept = ~(crs & lfs_after);
        _mm512_storeu_si512(out,
                            _mm512_maskz_compress_epi8(kept, _mm512_mask_mov_epi8(bytes, crs, lf)));
        out += _mm_popcnt_u64(kept);
    }
    normalise_line_ends_scalar(text, in, static_cast<std::size_t>(out - data));
}

#undef VECTOR_CODE

#endif // __x86_64__

utf8_scan scan_utf8(std::string_view text, vector_instructions use)
{
#if defined(__x86_64__)
    switch (std::min(use, best_vector_instructions())) {
    case vector_instructions::avx512:
        return scan_utf8_avx512(text);
    case vector_instructions::avx2:
        return scan_utf8_avx2(text);
    case vector_instructions::none:
        break;
    }
#endif
    (void)use;
    return scan_utf8_scalar(text);
}

} // namespace

vector_instructions best_vector_instructions()
{
#if defined(__x86_64__)
    static const vector_instructions best = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
            __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2"))
            return vector_instructions::avx512;
        if (__builtin_cpu_supports("avx2"))
            return vector_instructions::avx2;
        return vector_instructions::none;
    }();
    return best;
#else
    return vector_instructions::none;
#endif
}

std::size_t find_invalid_utf8_fast(std::string_view text, vector_instructions use)
{
    return scan_utf8(text, use).invalid_at;
}

std::size_t utf8_reads::check(std::string_view text, bool at_end, vector_instructions use)
{
    const std::string_view unchecked = text.substr(checked_);
    const std::size_t complete = at_end ? unchecked.size() : complete_utf8_prefix(unchecked);
    const utf8_scan scan = scan_utf8(unchecked.substr(0, complete), use);
    if (scan.invalid_at != all_valid)
        return checked_ + scan.invalid_at;
    if (scan.carriage_return && first_cr_ == std::string_view::npos)
        first_cr_ = checked_ + unchecked.find('\r');
    checked_ += complete;
    return all_valid;
}

void normalise_line_ends_fast(std::string &text, std::size_t first_cr, vector_instructions use)
{
    if (first_cr >= text.size())
        return;
#if defined(__x86_64__)
    switch (std::min(use, best_vector_instructions())) {
    case vector_instructions::avx512:
        return normalise_line_ends_avx512(text, first_cr);
    case vector_instructions::avx2:
        return normalise_line_ends_avx2(text, first_cr);
    case vector_instructions::none:
        break;
    }
#endif
    (void)use;
    normalise_line_ends_scalar(text, first_cr, first_cr);
}

void normalise_line_ends_fast(std::string &text, vector_instructions use)
{
    // CR and LF are single bytes that never occur inside a UTF-8 sequence.
    normalise_line_ends_fast(text, text.find('\r'), use);
}

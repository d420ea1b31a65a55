#include "table_decode.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace
{

// The vector kernels take the text a block at a time.
constexpr std::size_t block_size = 64;

std::size_t ascii_prefix_scalar(const char *p, std::size_t size, bool &carriage_return)
{
    std::size_t at = 0;
    for (; size - at >= word_block::size; at += word_block::size) {
        const word_block block = word_block::load(p + at);
        if (!block.is_ascii())
            break;
        carriage_return = carriage_return || block.has('\r');
    }
    for (; at < size && static_cast<unsigned char>(p[at]) < 0x80; ++at)
        carriage_return = carriage_return || p[at] == '\r';
    return at;
}

table_decoded decode_by_table_scalar(const byte_table &table, std::string_view in, char *out)
{
    std::size_t written = 0;
    for (std::size_t at = 0; at < in.size(); ++at) {
        const auto byte = static_cast<unsigned char>(in[at]);
        if (table.length[byte] == 0)
            return {at, written};
        std::memcpy(out + written, table.utf8[byte], sizeof table.utf8[byte]);
        written += table.length[byte];
    }
    return {in.size(), written};
}

#if VECTOR_LEVELS_X86
namespace avx512_vbmi2
{
VECTOR_TARGET_BEGIN(VECTOR_FEATURES_AVX512_VBMI2)
using bytes = avx512_bytes;
#include "table_decode_kernel.h"

using lanes = std::array<std::uint8_t, 64>;

[[gnu::always_inline]] inline __m512i load(const lanes &indices)
{
    return bytes::load(indices.data()).lanes;
}

// The output of a block sets aside `width` bytes for each of its 64 input
// bytes, and so fills `width` vectors. For one of them: where its lanes take
// their bytes from, and which lanes hold byte k of a character, the first of
// them for input byte first_input[k].
struct spread {
    lanes first_or_second; // an index into the first and second bytes side by side
    lanes input;           // the input byte, for the third bytes
    std::uint64_t lanes_of[3];
    unsigned first_input[3];
};

template <unsigned width> constexpr std::array<spread, width> make_spreads()
{
    std::array<spread, width> spreads{};
    for (unsigned v = 0; v < width; ++v) {
        for (unsigned lane = 0; lane < 64; ++lane) {
            const unsigned input = (64 * v + lane) / width;
            const unsigned k = (64 * v + lane) % width;
            spreads[v].first_or_second[lane] =
                static_cast<std::uint8_t>(k == 1 ? 64 + input : input);
            spreads[v].input[lane] = static_cast<std::uint8_t>(input);
            if (spreads[v].lanes_of[k] == 0)
                spreads[v].first_input[k] = input;
            spreads[v].lanes_of[k] |= std::uint64_t{1} << lane;
        }
    }
    return spreads;
}

// The upper half of the table as 128-entry lookups of two vectors each: the
// first three UTF-8 bytes of each byte, and its length less one, with the
// top bit set where the plain loop is to take over (no character, or one of
// four bytes).
struct lookups {
    __m512i utf8_bytes[3][2];
    __m512i length_code[2];
};

// Cheap enough to make on every call: about 25 instructions.
lookups make_lookups(const byte_table &table)
{
    // Each 256 bytes of rows hold 64 entries, and byte k of entry e is byte
    // 4e + k of them: the same index picks it from either 128-byte half.
    static constexpr auto columns = [] {
        std::array<lanes, 3> columns{};
        for (unsigned k = 0; k < 3; ++k)
            for (unsigned e = 0; e < 64; ++e)
                columns[k][e] = static_cast<std::uint8_t>((4 * e + k) % 128);
        return columns;
    }();
    constexpr __mmask64 upper_entries = ~std::uint64_t{0} << 32;
    lookups t;
    for (unsigned half = 0; half < 2; ++half) {
        const char *rows = &table.utf8[0][0] + 4 * (128 + 64 * half);
        __m512i row[4];
        for (unsigned r = 0; r < 4; ++r)
            row[r] = _mm512_loadu_si512(rows + 64 * r);
        for (unsigned k = 0; k < 3; ++k) {
            const __m512i index = load(columns[k]);
            t.utf8_bytes[k][half] = _mm512_mask_blend_epi8(
                upper_entries, _mm512_permutex2var_epi8(row[0], index, row[1]),
                _mm512_permutex2var_epi8(row[2], index, row[3]));
        }
        const __m512i length = _mm512_loadu_si512(table.length + 128 + 64 * half);
        t.length_code[half] =
            _mm512_mask_mov_epi8(_mm512_sub_epi8(length, _mm512_set1_epi8(1)),
                                 _mm512_cmpgt_epu8_mask(length, _mm512_set1_epi8(3)),
                                 _mm512_set1_epi8(static_cast<char>(0x80)));
    }
    return t;
}

inline std::uint64_t first_lanes(std::size_t n)
{
    return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// Writes the characters of a block from the first `width` bytes of each and
// masks of the input bytes that have each of those bytes, dropping the rest.
template <unsigned width>
[[gnu::always_inline]] inline char *write_block(const __m512i (&utf8_bytes)[width],
                                                const std::uint64_t (&has)[width], char *out)
{
    static constexpr auto spreads = make_spreads<width>();
    for (const spread &s : spreads) {
        __m512i utf8 =
            _mm512_permutex2var_epi8(utf8_bytes[0], load(s.first_or_second), utf8_bytes[1]);
        if constexpr (width == 3)
            utf8 = _mm512_mask_permutexvar_epi8(utf8, s.lanes_of[2], load(s.input), utf8_bytes[2]);
        std::uint64_t kept = 0;
        for (unsigned k = 0; k < width; ++k)
            kept |= _pdep_u64(has[k] >> s.first_input[k], s.lanes_of[k]);
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(kept, utf8));
        out += _mm_popcnt_u64(kept);
    }
    return out;
}

// Decodes a block of up to 64 bytes, which `input` holds with zeros after
// them. Returns how many it decoded: fewer only where one is no character.
[[gnu::always_inline]] inline std::size_t decode_block(const byte_table &table, const lookups &t,
                                                       __m512i input, std::string_view block,
                                                       char *&out)
{
    const __mmask64 high = _mm512_movepi8_mask(input);
    if (high == 0) {
        _mm512_storeu_si512(out, input);
        out += block.size();
        return block.size();
    }
    // ASCII and the zeros after the block take a length code of 0.
    const __m512i length_code =
        _mm512_maskz_permutex2var_epi8(high, t.length_code[0], input, t.length_code[1]);
    if (_mm512_movepi8_mask(length_code) != 0) {
        const table_decoded decoded = decode_by_table_scalar(table, block, out);
        out += decoded.written;
        return decoded.read;
    }
    // ASCII keeps its own byte as the first.
    const __m512i first =
        _mm512_mask2_permutex2var_epi8(t.utf8_bytes[0][0], input, high, t.utf8_bytes[0][1]);
    const __m512i second = _mm512_permutex2var_epi8(t.utf8_bytes[1][0], input, t.utf8_bytes[1][1]);
    const std::uint64_t has_first = first_lanes(block.size());
    const std::uint64_t has_second = _mm512_test_epi8_mask(length_code, length_code);
    const std::uint64_t has_third = _mm512_test_epi8_mask(length_code, _mm512_set1_epi8(2));
    if (has_third == 0) {
        out = write_block<2>({first, second}, {has_first, has_second}, out);
    } else {
        const __m512i third =
            _mm512_permutex2var_epi8(t.utf8_bytes[2][0], input, t.utf8_bytes[2][1]);
        out = write_block<3>({first, second, third}, {has_first, has_second, has_third}, out);
    }
    return block.size();
}

// 64 bytes at a time, each looked up and the lookups interleaved: two bytes
// of output for each where no character in the block takes more, else three.
table_decoded decode_by_table(const byte_table &table, std::string_view in, char *out)
{
    const lookups t = make_lookups(table);
    char *const start = out;
    std::size_t at = 0;
    for (; in.size() - at >= 64; at += 64) {
        const std::size_t read = decode_block(table, t, _mm512_loadu_si512(in.data() + at),
                                              std::string_view(in.data() + at, 64), out);
        if (read < 64)
            return {at + read, static_cast<std::size_t>(out - start)};
    }
    if (at < in.size()) {
        const std::string_view block = in.substr(at);
        at += decode_block(
            table, t, _mm512_maskz_loadu_epi8(first_lanes(block.size()), block.data()), block, out);
    }
    return {at, static_cast<std::size_t>(out - start)};
}

VECTOR_TARGET_END
} // namespace avx512_vbmi2

namespace avx2
{
VECTOR_TARGET_BEGIN(VECTOR_FEATURES_AVX2)
using bytes = avx2_bytes;
#include "table_decode_kernel.h"
VECTOR_TARGET_END
} // namespace avx2
#endif

const kernel<std::size_t(const char *, std::size_t, bool &)> ascii_prefix_kernels[] = {
#if VECTOR_LEVELS_X86
    {vector_instructions::avx512_vbmi2, avx512_vbmi2::ascii_prefix},
    {vector_instructions::avx2, avx2::ascii_prefix},
#endif
    {vector_instructions::none, ascii_prefix_scalar},
};

const kernel<table_decoded(const byte_table &, std::string_view, char *)>
    decode_by_table_kernels[] = {
#if VECTOR_LEVELS_X86
        {vector_instructions::avx512_vbmi2, avx512_vbmi2::decode_by_table},
#endif
        {vector_instructions::none, decode_by_table_scalar},
};

} // namespace

std::size_t ascii_prefix(const char *p, std::size_t size, bool &carriage_return,
                         vector_instructions use)
{
    return pick_kernel(ascii_prefix_kernels, use)(p, size, carriage_return);
}

table_decoded decode_by_table(const byte_table &table, std::string_view in, char *out,
                              vector_instructions use)
{
    return pick_kernel(decode_by_table_kernels, use)(table, in, out);
}

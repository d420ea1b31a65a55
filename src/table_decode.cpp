/*
 * Measures the ASCII a text starts with and decodes single-byte text to UTF-8, each by a scalar
 * loop or a vector kernel. The public functions choose by the level in force at each call. The
 * kernels hand leftovers, and vectors they cannot decode, to the scalar loops, so both must give
 * the same results.
 */
#include "table_decode.h"

#include "simd.h"
#include "simd_avx2.h"
#include "simd_avx512.h"
#include "simd_swar.h"
#include "table_decode_vectors.h"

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
        // Leaves at on the block's start, so the byte loop finds the exact end and counts only a
        // CR before it: with a CR at 3 and 0xE9 at 5 of the block, it stops 5 bytes in with
        // carriage_return set.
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
        // Copies all four bytes, a fixed size, but advances by the length, so the next character
        // overwrites the excess; out needs room beyond written.
        std::memcpy(out + written, table.utf8[byte], sizeof table.utf8[byte]);
        written += table.length[byte];
    }
    return {in.size(), written};
}

#if VECTOR_LEVELS_X86
// The upper half of a table by column, as the vector kernels look it up.
struct table_columns {
    std::array<std::uint8_t, 128> utf8_bytes[3];
    std::array<std::uint8_t, 128> length_code;
};

// A character's length less one is its length code, but for those that the
// scalar loop is to decode: none, or longer than the vector kernels write.
constexpr std::uint8_t scalar_length_code = 0x80;
constexpr unsigned longest_vector_character = 3;
constexpr std::uint8_t three_bytes = 3 - 1;

table_columns columns_of(const byte_table &table)
{
    table_columns columns{};
    for (unsigned e = 0; e < 128; ++e) {
        const unsigned byte = 0x80 + e;
        for (unsigned k = 0; k < 3; ++k)
            columns.utf8_bytes[k][e] = static_cast<std::uint8_t>(table.utf8[byte][k]);
        const unsigned length = table.length[byte];
        // Lengths 1, 2 and 3 give 0, 1 and 2; lengths 0 and 4 give 0x80, whose top bit one test
        // finds across a vector.
        columns.length_code[e] = length == 0 || length > longest_vector_character
                                     ? scalar_length_code
                                     : static_cast<std::uint8_t>(length - 1);
    }
    return columns;
}
#endif

// The kernels use block_size, the scalar loops and columns_of, so this must come after them.
#define VECTOR_KERNEL "table_decode_kernel.h"
#include "vector_kernels.h"

const vector_kernels<std::size_t(const char *, std::size_t, bool &)> ascii_prefix_kernels =
    VECTOR_KERNELS(ascii_prefix_scalar, ascii_prefix);

const vector_kernels<table_decoded(const byte_table &, std::string_view, char *)>
    decode_by_table_kernels = VECTOR_KERNELS(decode_by_table_scalar, decode_by_table);

} // namespace

std::size_t ascii_prefix(const char *p, std::size_t size, bool &carriage_return)
{
    return ascii_prefix_kernels()(p, size, carriage_return);
}

table_decoded decode_by_table(const byte_table &table, std::string_view in, char *out)
{
    return decode_by_table_kernels()(table, in, out);
}

#include "utf8_check.h"

#include "simd.h"
#include "simd_avx2.h"
#include "simd_avx512.h"
#include "simd_swar.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

namespace
{

// What one pass over UTF-8 finds: where it is invalid, and whether a valid
// text may hold a CR (false only where it holds none).
struct utf8_scan {
    std::size_t invalid_at;
    bool carriage_return;
};

// The plain decoder's loop, but that where it meets ASCII it takes a word
// and steps over the ASCII it starts with, and over blocks after it while
// they are all ASCII. It leaves the CR to the C library's memchr: a note at
// each byte made it 15% slower than the plain loop on text of two ASCII
// bytes between others, memchr costs 2%. Under callgrind, 1 MiB, against the
// plain loop: ASCII 0.7M instructions to 8.4M, that text 11.1M to 11.5M, CR
// LF 0.6M to 8.4M; bench/run's "scalar UTF-8 check" rows time them.
utf8_scan scan_utf8_scalar(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    std::size_t at = 0;
    while (at < size) {
        if (p[at] < 0x80) {
            if (size - at < sizeof(std::uint64_t)) {
                ++at;
                continue;
            }
            std::uint64_t word;
            std::memcpy(&word, p + at, sizeof word);
            const std::uint64_t high = word & word_block::high_bits;
            if (high == 0) {
                at += sizeof word;
                while (size - at >= word_block::size && word_block::load(p + at).is_ascii())
                    at += word_block::size;
                continue;
            }
            at += static_cast<std::size_t>(std::countr_zero(high)) / 8;
        }
        // A sequence starts here: saying so spares decode_utf8's test for
        // ASCII, 4% of the loop's instructions on the bench's utf8 text.
        if (p[at] < 0x80)
            std::unreachable();
        const utf8_character c = decode_utf8(p + at, size - at);
        if (c.length == 0)
            return {at, false};
        at += c.length;
    }
    return {all_valid, true};
}

// The vector check looks at pairs of adjacent bytes: almost every error shows
// in one. Each class of such error is a set of (first byte's high nibble, its
// low nibble, second byte's high nibble), so three lookups in tables of 16
// and two ANDs test for all of them. What a pair cannot show is where
// continuations must run on: the 3rd and 4th bytes of a sequence.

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

// Subtracted with saturation, these leave bit 7 set only where a byte leads
// a sequence of at least 3 or 4 bytes.
constexpr std::uint8_t below_three_byte_lead = 0xE0 - 0x80;
constexpr std::uint8_t below_four_byte_lead = 0xF0 - 0x80;

// The vector kernels take the text a block at a time.
constexpr std::size_t block_size = 64;

#define VECTOR_KERNEL "utf8_check_kernel.h"
#include "vector_kernels.h"

const vector_kernels<utf8_scan(std::string_view)> scan_utf8 =
    VECTOR_KERNELS(scan_utf8_scalar, scan_utf8);

} // namespace

std::size_t utf8_reads::check(std::string_view text, bool at_end)
{
    const std::string_view unchecked = text.substr(checked_);
    const std::size_t complete = at_end ? unchecked.size() : complete_utf8_prefix(unchecked);
    const utf8_scan scan = scan_utf8()(unchecked.substr(0, complete));
    if (scan.invalid_at != all_valid)
        return checked_ + scan.invalid_at;
    if (scan.carriage_return && first_cr_ == std::string_view::npos) {
        const std::size_t cr = unchecked.substr(0, complete).find('\r');
        if (cr != std::string_view::npos)
            first_cr_ = checked_ + cr;
    }
    checked_ += complete;
    return all_valid;
}

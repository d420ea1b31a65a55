// The AVX2 level's vector: 32 bytes, with the few operations the kernels
// need, each one or a few AVX2 instructions. Their operators are members,
// not friends: GCC compiles a friend defined in a class without the features
// of the region around it.
#pragma once

#include "simd.h"

#if VECTOR_LEVELS_X86

#include <array>
#include <cstddef>
#include <cstdint>
#include <immintrin.h>

// What the level needs of the processor, as the target attribute takes it;
// simd.cpp asks the processor for the same.
#define VECTOR_FEATURES_AVX2 "avx2"

// For each 8-bit mask of bytes to drop, the positions of the bytes kept, in
// order, and how many they are: AVX2 has no compress of its own.
inline constexpr auto kept_bytes = [] {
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

VECTOR_TARGET_BEGIN(VECTOR_FEATURES_AVX2)

// The top bit of each of 32 bytes, as AVX2's compares, blend and movemask
// take it.
struct avx2_mask {
    __m256i lanes;

    [[gnu::always_inline]] avx2_mask operator&(avx2_mask other) const
    {
        return {_mm256_and_si256(lanes, other.lanes)};
    }
    [[gnu::always_inline]] avx2_mask operator~() const
    {
        return {_mm256_xor_si256(lanes, _mm256_set1_epi8(-1))};
    }
    [[gnu::always_inline]] bool any() const { return bits() != 0; }
    // Bit i for byte i.
    [[gnu::always_inline]] std::uint32_t bits() const
    {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(lanes));
    }
};

struct avx2_bytes {
    static constexpr std::size_t size = 32;
    using mask = avx2_mask;
    __m256i lanes;

    [[gnu::always_inline]] static avx2_bytes load(const void *p)
    {
        return {_mm256_loadu_si256(static_cast<const __m256i *>(p))};
    }
    [[gnu::always_inline]] static avx2_bytes splat(std::uint8_t byte)
    {
        return {_mm256_set1_epi8(static_cast<char>(byte))};
    }
    // The same 16 bytes in each half, as lookup_16 wants its table.
    [[gnu::always_inline]] static avx2_bytes repeat_16(const std::array<std::uint8_t, 16> &bytes)
    {
        return {_mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes.data())))};
    }
    [[gnu::always_inline]] static avx2_bytes select(mask where, avx2_bytes yes, avx2_bytes no)
    {
        return {_mm256_blendv_epi8(no.lanes, yes.lanes, where.lanes)};
    }
    [[gnu::always_inline]] void store(void *p) const
    {
        _mm256_storeu_si256(static_cast<__m256i *>(p), lanes);
    }

    [[gnu::always_inline]] avx2_bytes operator&(avx2_bytes other) const
    {
        return {_mm256_and_si256(lanes, other.lanes)};
    }
    [[gnu::always_inline]] avx2_bytes operator|(avx2_bytes other) const
    {
        return {_mm256_or_si256(lanes, other.lanes)};
    }
    [[gnu::always_inline]] avx2_bytes operator^(avx2_bytes other) const
    {
        return {_mm256_xor_si256(lanes, other.lanes)};
    }
    [[gnu::always_inline]] avx2_bytes saturating_sub(avx2_bytes other) const
    {
        return {_mm256_subs_epu8(lanes, other.lanes)};
    }
    [[gnu::always_inline]] avx2_bytes min(avx2_bytes other) const
    {
        return {_mm256_min_epu8(lanes, other.lanes)};
    }
    [[gnu::always_inline]] avx2_bytes high_nibbles() const
    {
        return {_mm256_and_si256(_mm256_srli_epi16(lanes, 4), _mm256_set1_epi8(0x0F))};
    }
    [[gnu::always_inline]] avx2_bytes low_nibbles() const
    {
        return {_mm256_and_si256(lanes, _mm256_set1_epi8(0x0F))};
    }
    // Each byte's entry in a table of 16 that repeat_16 made: by its low four
    // bits, or 0 where its top bit is set.
    [[gnu::always_inline]] avx2_bytes lookup_16(avx2_bytes table) const
    {
        return {_mm256_shuffle_epi8(table.lanes, lanes)};
    }
    // The bytes moved up by n places, the last n of `previous` before them.
    template <int n> [[gnu::always_inline]] avx2_bytes earlier(avx2_bytes previous) const
    {
        return {_mm256_alignr_epi8(lanes, _mm256_permute2x128_si256(previous.lanes, lanes, 0x21),
                                   16 - n)};
    }
    [[gnu::always_inline]] mask equal(avx2_bytes other) const
    {
        return {_mm256_cmpeq_epi8(lanes, other.lanes)};
    }
    [[gnu::always_inline]] mask high_bits() const { return {lanes}; }
    [[gnu::always_inline]] bool any() const { return !_mm256_testz_si256(lanes, lanes); }

    // Writes the bytes that `keep` holds at out, in order, and returns their
    // end. It may write anything in the rest of the `size` bytes from out.
    [[gnu::always_inline]] char *compress_store(mask keep, char *out) const
    {
        const std::uint32_t drop = ~keep.bits();
        if (drop == 0) {
            store(out);
            return out + size;
        }
        out = compress_16(_mm256_castsi256_si128(lanes), drop & 0xFFFF, out);
        return compress_16(_mm256_extracti128_si256(lanes, 1), drop >> 16, out);
    }

  private:
    // Two stores of 8 that end at most 16 bytes past out.
    [[gnu::always_inline]] static char *compress_16(__m128i bytes, unsigned drop, char *out)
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
};

VECTOR_TARGET_END

#endif // VECTOR_LEVELS_X86

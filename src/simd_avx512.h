// The AVX-512 VBMI2 level's vector: 64 bytes, with the same operations as
// avx2_bytes (simd_avx2.h), each one or a few instructions of the level.
#pragma once

#include "simd.h"

#if VECTOR_LEVELS_X86

#include <array>
#include <cstddef>
#include <cstdint>
#include <immintrin.h>

// What the level needs of the processor, as the target attribute takes it;
// simd.cpp asks the processor for the same.
#define VECTOR_FEATURES_AVX512_VBMI2 "avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2,popcnt"

VECTOR_TARGET_BEGIN(VECTOR_FEATURES_AVX512_VBMI2)

// A bit for each of 64 bytes, in a mask register.
struct avx512_mask {
    __mmask64 lanes;

    [[gnu::always_inline]] avx512_mask operator&(avx512_mask other) const
    {
        return {lanes & other.lanes};
    }
    [[gnu::always_inline]] avx512_mask operator~() const { return {~lanes}; }
    [[gnu::always_inline]] bool any() const { return lanes != 0; }
    [[gnu::always_inline]] std::uint64_t bits() const { return lanes; }
};

struct avx512_bytes {
    static constexpr std::size_t size = 64;
    using mask = avx512_mask;
    __m512i lanes;
    static constexpr __mmask16 all_32_bit_lanes = 0xFFFF;
    static constexpr __mmask8 all_64_bit_lanes = 0xFF;

    [[gnu::always_inline]] static avx512_bytes load(const void *p)
    {
        return {_mm512_loadu_si512(p)};
    }
    [[gnu::always_inline]] static avx512_bytes splat(std::uint8_t byte)
    {
        return {_mm512_set1_epi8(static_cast<char>(byte))};
    }
    // Masked with every lane in: GCC 12 takes the undefined vector inside the
    // unmasked broadcast for one used uninitialised.
    [[gnu::always_inline]] static avx512_bytes repeat_16(const std::array<std::uint8_t, 16> &bytes)
    {
        return {_mm512_maskz_broadcast_i32x4(
            all_32_bit_lanes, _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes.data())))};
    }
    [[gnu::always_inline]] static avx512_bytes select(mask where, avx512_bytes yes, avx512_bytes no)
    {
        return {_mm512_mask_mov_epi8(no.lanes, where.lanes, yes.lanes)};
    }
    [[gnu::always_inline]] void store(void *p) const { _mm512_storeu_si512(p, lanes); }

    [[gnu::always_inline]] avx512_bytes operator&(avx512_bytes other) const
    {
        return {_mm512_and_si512(lanes, other.lanes)};
    }
    [[gnu::always_inline]] avx512_bytes operator|(avx512_bytes other) const
    {
        return {_mm512_or_si512(lanes, other.lanes)};
    }
    [[gnu::always_inline]] avx512_bytes operator^(avx512_bytes other) const
    {
        return {_mm512_xor_si512(lanes, other.lanes)};
    }
    [[gnu::always_inline]] avx512_bytes saturating_sub(avx512_bytes other) const
    {
        return {_mm512_subs_epu8(lanes, other.lanes)};
    }
    [[gnu::always_inline]] avx512_bytes min(avx512_bytes other) const
    {
        return {_mm512_min_epu8(lanes, other.lanes)};
    }
    [[gnu::always_inline]] avx512_bytes high_nibbles() const
    {
        return {_mm512_and_si512(_mm512_srli_epi16(lanes, 4), _mm512_set1_epi8(0x0F))};
    }
    [[gnu::always_inline]] avx512_bytes low_nibbles() const
    {
        return {_mm512_and_si512(lanes, _mm512_set1_epi8(0x0F))};
    }
    [[gnu::always_inline]] avx512_bytes lookup_16(avx512_bytes table) const
    {
        return {_mm512_shuffle_epi8(table.lanes, lanes)};
    }
    // As avx2_bytes::earlier: the previous vector's last 16 bytes and this
    // one's first 48, then a shift within each 16-byte lane. The first step
    // is the same for every n, so that the compiler makes it once for all,
    // where a permute of two vectors for each n took three, and the copies
    // of the operand each overwrites: the UTF-8 check of mixed scripts in
    // cache went from 33.7 to 36.2 GB/s, and keeps its constants in
    // registers.
    template <int n> [[gnu::always_inline]] avx512_bytes earlier(avx512_bytes previous) const
    {
        // Masked with every lane in, as repeat_16.
        const __m512i straddle =
            _mm512_maskz_alignr_epi64(all_64_bit_lanes, lanes, previous.lanes, 6);
        return {_mm512_alignr_epi8(lanes, straddle, 16 - n)};
    }
    [[gnu::always_inline]] mask equal(avx512_bytes other) const
    {
        return {_mm512_cmpeq_epi8_mask(lanes, other.lanes)};
    }
    [[gnu::always_inline]] mask high_bits() const { return {_mm512_movepi8_mask(lanes)}; }
    [[gnu::always_inline]] bool any() const { return _mm512_test_epi8_mask(lanes, lanes) != 0; }

    // As avx2_bytes::compress_store, with the processor's own compress, into
    // a register and then stored whole.
    [[gnu::always_inline]] char *compress_store(mask keep, char *out) const
    {
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep.lanes, lanes));
        return out + _mm_popcnt_u64(keep.lanes);
    }
};

VECTOR_TARGET_END

#endif // VECTOR_LEVELS_X86

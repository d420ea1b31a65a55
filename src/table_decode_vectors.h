// The vector operations that only the byte table's kernel uses, for each
// level's vector type: lookups in 128 entries, bytes interleaved, and pairs
// of bytes kept or dropped.
#pragma once

#include "simd.h"

#if VECTOR_LEVELS_X86

#include "simd_avx2.h"
#include "simd_avx512.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <immintrin.h>

template <typename bytes> struct table_vectors;

// For each 8-bit mask of which of 8 pairs of bytes keep their second byte,
// the positions of the bytes kept (every first byte, and the second where
// the mask has it), in order, and how many they are.
inline constexpr auto kept_pairs = [] {
    struct {
        std::array<std::array<std::uint8_t, 16>, 256> shuffle{};
        std::array<std::uint8_t, 256> count{};
    } table;
    for (unsigned seconds = 0; seconds < 256; ++seconds) {
        unsigned kept = 0;
        for (unsigned i = 0; i < 8; ++i) {
            table.shuffle[seconds][kept++] = static_cast<std::uint8_t>(2 * i);
            if (seconds & 1u << i)
                table.shuffle[seconds][kept++] = static_cast<std::uint8_t>(2 * i + 1);
        }
        table.count[seconds] = static_cast<std::uint8_t>(kept);
    }
    return table;
}();

VECTOR_TARGET_BEGIN(VECTOR_FEATURES_AVX2)

template <> struct table_vectors<avx2_bytes> {
    using bytes = avx2_bytes;
    using mask = avx2_mask;

    // The bytes of a and b in turn: a0 b0 a1 b1 ..., in two vectors; the
    // unpacks work in each half, and the halves are then put in order.
    [[gnu::always_inline]] static std::array<bytes, 2> zip(bytes a, bytes b)
    {
        return in_order(_mm256_unpacklo_epi8(a.lanes, b.lanes),
                        _mm256_unpackhi_epi8(a.lanes, b.lanes));
    }
    // The pairs of bytes of a and b in turn: a0 a1 b0 b1 a2 a3 b2 b3 ...
    [[gnu::always_inline]] static std::array<bytes, 2> zip_pairs(bytes a, bytes b)
    {
        return in_order(_mm256_unpacklo_epi16(a.lanes, b.lanes),
                        _mm256_unpackhi_epi16(a.lanes, b.lanes));
    }
    // The same for masks, lane for byte.
    [[gnu::always_inline]] static std::array<mask, 2> zip(mask a, mask b)
    {
        const std::array<bytes, 2> zipped = zip(bytes{a.lanes}, bytes{b.lanes});
        return {{{zipped[0].lanes}, {zipped[1].lanes}}};
    }
    [[gnu::always_inline]] static std::array<mask, 2> zip_pairs(mask a, mask b)
    {
        const std::array<bytes, 2> zipped = zip_pairs(bytes{a.lanes}, bytes{b.lanes});
        return {{{zipped[0].lanes}, {zipped[1].lanes}}};
    }

    // A table of 128 bytes for lookup_128. Lookups in 16 bytes at a time
    // give 0 where the index has its top bit set; each 16 is kept XOR the
    // 16 before it, so that XOR of the lookups in all that the index reaches
    // is the entry.
    struct table_128 {
        __m256i chained[8];
    };
    [[gnu::always_inline]] static table_128
    make_table_128(const std::array<std::uint8_t, 128> &entries)
    {
        table_128 table;
        __m128i before = _mm_setzero_si128();
        for (std::size_t k = 0; k < 8; ++k) {
            const __m128i these =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(entries.data() + 16 * k));
            table.chained[k] = _mm256_broadcastsi128_si256(_mm_xor_si128(these, before));
            before = these;
        }
        return table;
    }
    // Looks up each byte from 0x80 by its low 7 bits, in any number of
    // tables; a byte below 0x80 finds 0. Index k is the byte's distance from
    // 0x80 less 16 k, which runs negative, and stays so by the saturation,
    // once past the entry's 16.
    class lookup_128
    {
      public:
        [[gnu::always_inline]] explicit lookup_128(bytes input)
        {
            __m256i index =
                _mm256_xor_si256(input.lanes, _mm256_set1_epi8(static_cast<char>(0x80)));
            for (__m256i &step : steps_) {
                step = index;
                index = _mm256_subs_epi8(index, _mm256_set1_epi8(16));
            }
        }
        [[gnu::always_inline]] bytes operator()(const table_128 &table) const
        {
            __m256i found = _mm256_shuffle_epi8(table.chained[0], steps_[0]);
            for (std::size_t k = 1; k < 8; ++k)
                found = _mm256_xor_si256(found, _mm256_shuffle_epi8(table.chained[k], steps_[k]));
            return {found};
        }

      private:
        __m256i steps_[8];
    };

    // Writes first[i] for each i, each followed by second[i] where `seconds`
    // holds i, and returns the end. It may write up to `size` bytes past it.
    [[gnu::always_inline]] static char *compress_pairs(bytes first, bytes second, mask seconds,
                                                       char *out)
    {
        // Pairs 0 to 7 and 16 to 23, then 8 to 15 and 24 to 31.
        const __m256i low = _mm256_unpacklo_epi8(first.lanes, second.lanes);
        const __m256i high = _mm256_unpackhi_epi8(first.lanes, second.lanes);
        const std::uint32_t bits = seconds.bits();
        out = compress_8_pairs(_mm256_castsi256_si128(low), bits & 0xFF, out);
        out = compress_8_pairs(_mm256_castsi256_si128(high), bits >> 8 & 0xFF, out);
        out = compress_8_pairs(_mm256_extracti128_si256(low, 1), bits >> 16 & 0xFF, out);
        return compress_8_pairs(_mm256_extracti128_si256(high, 1), bits >> 24, out);
    }

  private:
    [[gnu::always_inline]] static std::array<bytes, 2> in_order(__m256i low, __m256i high)
    {
        return {{{_mm256_permute2x128_si256(low, high, 0x20)},
                 {_mm256_permute2x128_si256(low, high, 0x31)}}};
    }

    [[gnu::always_inline]] static char *compress_8_pairs(__m128i pairs, unsigned seconds, char *out)
    {
        const __m128i shuffle =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(kept_pairs.shuffle[seconds].data()));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(pairs, shuffle));
        return out + kept_pairs.count[seconds];
    }
};

VECTOR_TARGET_END

VECTOR_TARGET_BEGIN(VECTOR_FEATURES_AVX512_VBMI2)

template <> struct table_vectors<avx512_bytes> {
    using bytes = avx512_bytes;
    using mask = avx512_mask;
    static constexpr std::size_t size = bytes::size;

    [[gnu::always_inline]] static std::array<bytes, 2> zip(bytes a, bytes b)
    {
        // Index i picks byte i / 2 of a, or of b (from 64 on) where i is odd.
        static constexpr auto indices = [] {
            std::array<std::uint8_t, 2 * size> indices{};
            for (std::size_t i = 0; i < indices.size(); ++i)
                indices[i] = static_cast<std::uint8_t>(i / 2 + (i % 2) * size);
            return indices;
        }();
        return {{{_mm512_permutex2var_epi8(a.lanes, bytes::load(indices.data()).lanes, b.lanes)},
                 {_mm512_permutex2var_epi8(a.lanes, bytes::load(indices.data() + size).lanes,
                                           b.lanes)}}};
    }
    [[gnu::always_inline]] static std::array<bytes, 2> zip_pairs(bytes a, bytes b)
    {
        // The same in 16-bit words, 32 to a vector.
        static constexpr auto indices = [] {
            std::array<std::uint16_t, size> indices{};
            for (std::size_t i = 0; i < indices.size(); ++i)
                indices[i] = static_cast<std::uint16_t>(i / 2 + (i % 2) * (size / 2));
            return indices;
        }();
        return {{{_mm512_permutex2var_epi16(a.lanes, bytes::load(indices.data()).lanes, b.lanes)},
                 {_mm512_permutex2var_epi16(a.lanes, bytes::load(indices.data() + size / 2).lanes,
                                            b.lanes)}}};
    }
    // The same for masks, bit for byte: each half of a and b deposited into
    // every other bit, or pair of bits.
    [[gnu::always_inline]] static std::array<mask, 2> zip(mask a, mask b)
    {
        return interleave(a, b, 0x5555555555555555u);
    }
    [[gnu::always_inline]] static std::array<mask, 2> zip_pairs(mask a, mask b)
    {
        return interleave(a, b, 0x3333333333333333u);
    }

    // A table of 128 bytes for lookup_128, in two vectors.
    struct table_128 {
        __m512i low;
        __m512i high;
    };
    [[gnu::always_inline]] static table_128
    make_table_128(const std::array<std::uint8_t, 128> &entries)
    {
        return {bytes::load(entries.data()).lanes, bytes::load(entries.data() + size).lanes};
    }
    // As the AVX2 lookup_128: one permute across both vectors of a table.
    class lookup_128
    {
      public:
        [[gnu::always_inline]] explicit lookup_128(bytes input)
            : input_(input.lanes), high_(_mm512_movepi8_mask(input.lanes))
        {
        }
        [[gnu::always_inline]] bytes operator()(const table_128 &table) const
        {
            return {_mm512_maskz_permutex2var_epi8(high_, table.low, input_, table.high)};
        }

      private:
        __m512i input_;
        __mmask64 high_;
    };

    // As the AVX2 compress_pairs.
    [[gnu::always_inline]] static char *compress_pairs(bytes first, bytes second, mask seconds,
                                                       char *out)
    {
        const std::array<bytes, 2> pairs = zip(first, second);
        const std::array<mask, 2> keep = zip(mask{~__mmask64{0}}, seconds);
        out = pairs[0].compress_store(keep[0], out);
        return pairs[1].compress_store(keep[1], out);
    }

  private:
    [[gnu::always_inline]] static std::array<mask, 2> interleave(mask a, mask b,
                                                                 std::uint64_t a_bits)
    {
        const auto half = [a_bits](std::uint64_t a_half, std::uint64_t b_half) {
            return _pdep_u64(a_half, a_bits) | _pdep_u64(b_half, ~a_bits);
        };
        return {{{half(a.lanes, b.lanes)}, {half(a.lanes >> 32, b.lanes >> 32)}}};
    }
};

VECTOR_TARGET_END

#endif // VECTOR_LEVELS_X86

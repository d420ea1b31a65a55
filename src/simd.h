// The vector instructions the fast paths may use: the levels, what each one
// needs of the processor, the choice of a kernel for a level, and for each
// level a vector type over which the algorithms are written once.
//
// A kernel is compiled for its level's features, not for the whole program:
// each *_kernel.h is included once per level, inside that level's namespace
// and between VECTOR_TARGET_BEGIN and VECTOR_TARGET_END, where `bytes` names
// the level's vector type. The features are given to the code in between, not
// to the functions one by one, since a function compiled without them can
// neither inline theirs nor pass their vectors in registers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#define VECTOR_LEVELS_X86 1
#include <immintrin.h>
#else
#define VECTOR_LEVELS_X86 0
#endif

// From none up; each level has everything the ones below it have.
enum class vector_instructions {
    none, // scalar code only
    avx2,
    // AVX-512 F, BW, VBMI and VBMI2, as Intel's processors from Ice Lake and
    // AMD's from Zen 4 have them where they have AVX-512 at all: they bring
    // the byte permutes across a whole vector and the byte compress.
    avx512_vbmi2,
};

// What each level needs of the processor: GCC's names of the features, as the
// target attribute takes them and as the processor is asked for them.
#define VECTOR_FEATURES_AVX2 "avx2"
#define VECTOR_FEATURES_AVX512_VBMI2 "avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2,popcnt"

struct vector_level {
    vector_instructions level;
    const char *name; // in the benchmark's rows and the tests' messages
    const char *features;
};

// Best first; the scalar level, which every processor has, last.
inline constexpr vector_level vector_levels[] = {
#if VECTOR_LEVELS_X86
    {vector_instructions::avx512_vbmi2, "AVX-512 VBMI2", VECTOR_FEATURES_AVX512_VBMI2},
    {vector_instructions::avx2, "AVX2", VECTOR_FEATURES_AVX2},
#endif
    {vector_instructions::none, "scalar", ""},
};

const char *vector_instructions_name(vector_instructions level);

// The best level whose features the processor has and the system keeps in
// each thread's state.
vector_instructions processor_vector_instructions();

// That level, or the cap if it is lower: what each fast path uses unless it
// is told otherwise.
vector_instructions best_vector_instructions();

// Caps the level best_vector_instructions() gives, for the rest of the
// process: the benchmark reads a file at each level in turn. The program
// never calls it.
void cap_vector_instructions(vector_instructions level);

template <typename Function> struct kernel {
    vector_instructions level;
    Function *function;
};

// The kernel of the best level that is at most `use` and that the processor
// has, from a list that runs from the best level down and ends in the scalar
// kernel.
template <typename Function, std::size_t count>
Function *pick_kernel(const kernel<Function> (&kernels)[count], vector_instructions use)
{
    static_assert(count > 0);
    const vector_instructions processor = processor_vector_instructions();
    const vector_instructions level = use < processor ? use : processor;
    for (const kernel<Function> &candidate : kernels)
        if (candidate.level <= level)
            return candidate.function;
    return kernels[count - 1].function;
}

// Sixteen bytes as two 64-bit words, which the scalar kernels test at once.
struct word_block {
    static constexpr std::size_t size = 16;
    static constexpr std::uint64_t every_byte = 0x0101010101010101u;
    static constexpr std::uint64_t high_bits = 0x8080808080808080u;
    std::uint64_t first;
    std::uint64_t second;

    static word_block load(const void *p)
    {
        word_block words{};
        std::memcpy(&words.first, p, sizeof words.first);
        std::memcpy(&words.second, static_cast<const char *>(p) + sizeof words.first,
                    sizeof words.second);
        return words;
    }
    bool is_ascii() const { return ((first | second) & high_bits) == 0; }
    // The classic test for a zero byte, applied to the bytes XOR `byte`.
    bool has(char byte) const
    {
        const std::uint64_t a = first ^ every_byte * static_cast<unsigned char>(byte);
        const std::uint64_t b = second ^ every_byte * static_cast<unsigned char>(byte);
        return (((a - every_byte) & ~a) | ((b - every_byte) & ~b)) & high_bits;
    }
};

#define VECTOR_STRINGIFY(text) #text
#if defined(__clang__)
#define VECTOR_TARGET_BEGIN(features)                                                              \
    _Pragma(VECTOR_STRINGIFY(                                                                      \
        clang attribute push(__attribute__((target(features))), apply_to = function)))
#define VECTOR_TARGET_END _Pragma("clang attribute pop")
#else
#define VECTOR_TARGET_BEGIN(features)                                                              \
    _Pragma("GCC push_options") _Pragma(VECTOR_STRINGIFY(GCC target(features)))
#define VECTOR_TARGET_END _Pragma("GCC pop_options")
#endif

#if VECTOR_LEVELS_X86

// The vector types give the few operations the algorithms need, each as one
// or a few instructions of its level. Their operators are members, not
// friends: GCC compiles a friend defined in a class without the features of
// the region around it.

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

struct avx2_two_vectors {
    __m256i low;
    __m256i high;
};

// a0 b0 a1 b1 ... in order, as two vectors: the unpacks work in each half,
// and the halves are then put in order.
[[gnu::always_inline]] inline avx2_two_vectors avx2_zip_bytes(__m256i a, __m256i b)
{
    const __m256i low = _mm256_unpacklo_epi8(a, b);
    const __m256i high = _mm256_unpackhi_epi8(a, b);
    return {_mm256_permute2x128_si256(low, high, 0x20), _mm256_permute2x128_si256(low, high, 0x31)};
}

// The same for pairs of bytes: a0 a1 b0 b1 a2 a3 b2 b3 ...
[[gnu::always_inline]] inline avx2_two_vectors avx2_zip_pairs(__m256i a, __m256i b)
{
    const __m256i low = _mm256_unpacklo_epi16(a, b);
    const __m256i high = _mm256_unpackhi_epi16(a, b);
    return {_mm256_permute2x128_si256(low, high, 0x20), _mm256_permute2x128_si256(low, high, 0x31)};
}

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
    // As avx2_bytes::zip and zip_pairs, lane for byte.
    [[gnu::always_inline]] static std::array<avx2_mask, 2> zip(avx2_mask a, avx2_mask b)
    {
        const avx2_two_vectors zipped = avx2_zip_bytes(a.lanes, b.lanes);
        return {{{zipped.low}, {zipped.high}}};
    }
    [[gnu::always_inline]] static std::array<avx2_mask, 2> zip_pairs(avx2_mask a, avx2_mask b)
    {
        const avx2_two_vectors zipped = avx2_zip_pairs(a.lanes, b.lanes);
        return {{{zipped.low}, {zipped.high}}};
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

    // The bytes of a and b in turn: a0 b0 a1 b1 ..., in two vectors.
    [[gnu::always_inline]] static std::array<avx2_bytes, 2> zip(avx2_bytes a, avx2_bytes b)
    {
        const avx2_two_vectors zipped = avx2_zip_bytes(a.lanes, b.lanes);
        return {{{zipped.low}, {zipped.high}}};
    }
    // The pairs of bytes of a and b in turn: a0 a1 b0 b1 a2 a3 b2 b3 ...
    [[gnu::always_inline]] static std::array<avx2_bytes, 2> zip_pairs(avx2_bytes a, avx2_bytes b)
    {
        const avx2_two_vectors zipped = avx2_zip_pairs(a.lanes, b.lanes);
        return {{{zipped.low}, {zipped.high}}};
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
        [[gnu::always_inline]] explicit lookup_128(avx2_bytes input)
        {
            __m256i index =
                _mm256_xor_si256(input.lanes, _mm256_set1_epi8(static_cast<char>(0x80)));
            for (__m256i &step : steps_) {
                step = index;
                index = _mm256_subs_epi8(index, _mm256_set1_epi8(16));
            }
        }
        [[gnu::always_inline]] avx2_bytes operator()(const table_128 &table) const
        {
            __m256i found = _mm256_shuffle_epi8(table.chained[0], steps_[0]);
            for (std::size_t k = 1; k < 8; ++k)
                found = _mm256_xor_si256(found, _mm256_shuffle_epi8(table.chained[k], steps_[k]));
            return {found};
        }

      private:
        __m256i steps_[8];
    };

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

    // Writes first[i] for each i, each followed by second[i] where `seconds`
    // holds i, and returns the end. It may write up to `size` bytes past it.
    [[gnu::always_inline]] static char *compress_pairs(avx2_bytes first, avx2_bytes second,
                                                       mask seconds, char *out)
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
    [[gnu::always_inline]] static char *compress_8_pairs(__m128i pairs, unsigned seconds, char *out)
    {
        const __m128i shuffle =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(kept_pairs.shuffle[seconds].data()));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(pairs, shuffle));
        return out + kept_pairs.count[seconds];
    }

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
    // As avx512_bytes::zip and zip_pairs, bit for byte: each half of a and b
    // deposited into every other bit, or pair of bits.
    [[gnu::always_inline]] static std::array<avx512_mask, 2> zip(avx512_mask a, avx512_mask b)
    {
        return interleave(a, b, 0x5555555555555555u);
    }
    [[gnu::always_inline]] static std::array<avx512_mask, 2> zip_pairs(avx512_mask a, avx512_mask b)
    {
        return interleave(a, b, 0x3333333333333333u);
    }

  private:
    [[gnu::always_inline]] static std::array<avx512_mask, 2>
    interleave(avx512_mask a, avx512_mask b, std::uint64_t a_bits)
    {
        const auto half = [a_bits](std::uint64_t a_half, std::uint64_t b_half) {
            return _pdep_u64(a_half, a_bits) | _pdep_u64(b_half, ~a_bits);
        };
        return {{{half(a.lanes, b.lanes)}, {half(a.lanes >> 32, b.lanes >> 32)}}};
    }
};

struct avx512_bytes {
    static constexpr std::size_t size = 64;
    using mask = avx512_mask;
    __m512i lanes;
    static constexpr __mmask16 all_32_bit_lanes = 0xFFFF;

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
    // One permute across the whole vector: index i picks byte i - n, or one
    // of the last n of previous.
    template <int n> [[gnu::always_inline]] avx512_bytes earlier(avx512_bytes previous) const
    {
        static constexpr auto indices = [] {
            std::array<std::uint8_t, size> indices{};
            for (int i = 0; i < int{size}; ++i)
                indices[i] = static_cast<std::uint8_t>(i >= n ? i - n : 2 * size - n + i);
            return indices;
        }();
        return {_mm512_permutex2var_epi8(lanes, load(indices.data()).lanes, previous.lanes)};
    }
    [[gnu::always_inline]] mask equal(avx512_bytes other) const
    {
        return {_mm512_cmpeq_epi8_mask(lanes, other.lanes)};
    }
    [[gnu::always_inline]] mask high_bits() const { return {_mm512_movepi8_mask(lanes)}; }
    [[gnu::always_inline]] bool any() const { return _mm512_test_epi8_mask(lanes, lanes) != 0; }

    [[gnu::always_inline]] static std::array<avx512_bytes, 2> zip(avx512_bytes a, avx512_bytes b)
    {
        // Index i picks byte i / 2 of a, or of b (from 64 on) where i is odd.
        static constexpr auto indices = [] {
            std::array<std::uint8_t, 2 * size> indices{};
            for (std::size_t i = 0; i < indices.size(); ++i)
                indices[i] = static_cast<std::uint8_t>(i / 2 + (i % 2) * size);
            return indices;
        }();
        return {{{_mm512_permutex2var_epi8(a.lanes, load(indices.data()).lanes, b.lanes)},
                 {_mm512_permutex2var_epi8(a.lanes, load(indices.data() + size).lanes, b.lanes)}}};
    }
    [[gnu::always_inline]] static std::array<avx512_bytes, 2> zip_pairs(avx512_bytes a,
                                                                        avx512_bytes b)
    {
        // The same in 16-bit words, 32 to a vector.
        static constexpr auto indices = [] {
            std::array<std::uint16_t, size> indices{};
            for (std::size_t i = 0; i < indices.size(); ++i)
                indices[i] = static_cast<std::uint16_t>(i / 2 + (i % 2) * (size / 2));
            return indices;
        }();
        return {
            {{_mm512_permutex2var_epi16(a.lanes, load(indices.data()).lanes, b.lanes)},
             {_mm512_permutex2var_epi16(a.lanes, load(indices.data() + size / 2).lanes, b.lanes)}}};
    }

    // A table of 128 bytes for lookup_128, in two vectors.
    struct table_128 {
        __m512i low;
        __m512i high;
    };
    [[gnu::always_inline]] static table_128
    make_table_128(const std::array<std::uint8_t, 128> &entries)
    {
        return {load(entries.data()).lanes, load(entries.data() + size).lanes};
    }
    // As avx2_bytes::lookup_128: one permute across both vectors of a table.
    class lookup_128
    {
      public:
        [[gnu::always_inline]] explicit lookup_128(avx512_bytes input)
            : input_(input.lanes), high_(_mm512_movepi8_mask(input.lanes))
        {
        }
        [[gnu::always_inline]] avx512_bytes operator()(const table_128 &table) const
        {
            return {_mm512_maskz_permutex2var_epi8(high_, table.low, input_, table.high)};
        }

      private:
        __m512i input_;
        __mmask64 high_;
    };

    // As avx2_bytes::compress_store, with the processor's own compress: in a
    // register and then stored whole, since its compress straight to memory
    // is many times slower on Zen 4.
    [[gnu::always_inline]] char *compress_store(mask keep, char *out) const
    {
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep.lanes, lanes));
        return out + _mm_popcnt_u64(keep.lanes);
    }
    // As avx2_bytes::compress_pairs.
    [[gnu::always_inline]] static char *compress_pairs(avx512_bytes first, avx512_bytes second,
                                                       mask seconds, char *out)
    {
        const std::array<avx512_bytes, 2> pairs = zip(first, second);
        const std::array<mask, 2> keep = mask::zip({~__mmask64{0}}, seconds);
        out = pairs[0].compress_store(keep[0], out);
        return pairs[1].compress_store(keep[1], out);
    }
};

VECTOR_TARGET_END

#endif // VECTOR_LEVELS_X86

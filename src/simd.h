// The levels of vector instructions the fast paths may use, and the choice
// of one: the processor is asked once, and each fast path takes the kernel
// of the level in force from its list, by index. The vector type of each
// level is in its own header: simd_swar.h (the scalar level's words),
// simd_avx2.h and simd_avx512.h.
//
// A kernel is compiled for its level's features, not for the whole program:
// each *_kernel.h is included once per level by vector_kernels.h, inside
// that level's namespace and between VECTOR_TARGET_BEGIN and
// VECTOR_TARGET_END, where `bytes` names the level's vector type. The
// features are given to the code in between, not to the functions one by
// one, since a function compiled without them can neither inline theirs nor
// pass their vectors in registers.
#pragma once

#include <cstddef>

#if defined(__x86_64__)
#define VECTOR_LEVELS_X86 1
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

struct vector_level {
    vector_instructions level;
    const char *name; // in the benchmark's rows and the tests' messages
};

// Best first; the scalar level, which every processor has, last.
inline constexpr vector_level vector_levels[] = {
#if VECTOR_LEVELS_X86
    {vector_instructions::avx512_vbmi2, "AVX-512 VBMI2"},
    {vector_instructions::avx2, "AVX2"},
#endif
    {vector_instructions::none, "scalar"},
};

const char *vector_instructions_name(vector_instructions level);

// The best level whose features the processor has and the system keeps in
// each thread's state, found on the first call.
vector_instructions processor_vector_instructions();

// The level in force: that one, unless capped lower.
vector_instructions best_vector_instructions();

// Caps the level in force, for the rest of the process: the tests and the
// benchmark run each level in turn. The program never calls it.
void cap_vector_instructions(vector_instructions level);

// A fast path's kernel for each level, from none up.
template <typename Function> struct vector_kernels {
    Function *by_level[3];

    Function *operator()() const
    {
        return by_level[static_cast<std::size_t>(best_vector_instructions())];
    }
};

// The kernels named `name` in the namespaces vector_kernels.h makes, and
// `scalar` for the scalar level and any level this processor family lacks.
#if VECTOR_LEVELS_X86
#define VECTOR_KERNELS(scalar, name)                                                               \
    {                                                                                              \
        {                                                                                          \
            scalar, avx2::name, avx512_vbmi2::name                                                 \
        }                                                                                          \
    }
#else
#define VECTOR_KERNELS(scalar, name)                                                               \
    {                                                                                              \
        {                                                                                          \
            scalar, scalar, scalar                                                                 \
        }                                                                                          \
    }
#endif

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

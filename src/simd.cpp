/*
 * Asks the processor once for its best vector level and starts the process-wide level in force
 * there; vector_kernels reads that level at each call, so a new cap applies from the next.
 */
#include "simd.h"

namespace
{

#if VECTOR_LEVELS_X86

// Each level's features, as simd_avx2.h and simd_avx512.h give them to the
// target attribute.
// __builtin_cpu_supports also asks whether the system keeps the registers a
// feature needs.
bool processor_has_avx2()
{
    return __builtin_cpu_supports("avx2");
}

bool processor_has_avx512_vbmi2()
{
    // Kernels of this level may use any of these, so lacking one rules the level out.
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

#endif

vector_instructions &level_in_force()
{
    static vector_instructions level = processor_vector_instructions();
    return level;
}

} // namespace

const char *vector_instructions_name(vector_instructions level)
{
    for (const vector_level &row : vector_levels)
        if (row.level == level)
            return row.name;
    return "unknown";
}

vector_instructions processor_vector_instructions()
{
    static const vector_instructions best = [] {
#if VECTOR_LEVELS_X86
        __builtin_cpu_init();
        if (processor_has_avx512_vbmi2())
            return vector_instructions::avx512_vbmi2;
        if (processor_has_avx2())
            return vector_instructions::avx2;
#endif
        return vector_instructions::none;
    }();
    return best;
}

vector_instructions best_vector_instructions()
{
    return level_in_force();
}

void cap_vector_instructions(vector_instructions level)
{
    const vector_instructions processor = processor_vector_instructions();
    // Compared with the processor's level, not the one in force, so a later call can raise it
    // again: on an AVX2 processor, none then avx512_vbmi2 gives avx2.
    level_in_force() = level < processor ? level : processor;
}

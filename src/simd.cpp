#include "simd.h"

#include <string_view>

namespace
{

vector_instructions cap = vector_levels[0].level;

// One feature, by the name the level gives it. __builtin_cpu_supports takes
// only a literal, so each name a level may list is written out here; it also
// asks whether the system keeps the registers the feature needs. A name not
// here leaves its level out.
bool processor_has(std::string_view feature)
{
#if VECTOR_LEVELS_X86
    static const struct {
        std::string_view name;
        bool present;
    } features[] = {
        {"avx2", __builtin_cpu_supports("avx2") != 0},
        {"avx512f", __builtin_cpu_supports("avx512f") != 0},
        {"avx512bw", __builtin_cpu_supports("avx512bw") != 0},
        {"avx512vbmi", __builtin_cpu_supports("avx512vbmi") != 0},
        {"avx512vbmi2", __builtin_cpu_supports("avx512vbmi2") != 0},
        {"bmi2", __builtin_cpu_supports("bmi2") != 0},
        {"popcnt", __builtin_cpu_supports("popcnt") != 0},
    };
    for (const auto &known : features)
        if (known.name == feature)
            return known.present;
#endif
    (void)feature;
    return false;
}

// Whether the processor has each of a comma-separated list of features.
bool processor_has_all(std::string_view features)
{
    while (!features.empty()) {
        const std::size_t comma = features.find(',');
        if (!processor_has(features.substr(0, comma)))
            return false;
        features.remove_prefix(comma == std::string_view::npos ? features.size() : comma + 1);
    }
    return true;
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
#endif
        for (const vector_level &row : vector_levels)
            if (processor_has_all(row.features))
                return row.level;
        return vector_instructions::none;
    }();
    return best;
}

vector_instructions best_vector_instructions()
{
    const vector_instructions processor = processor_vector_instructions();
    return cap < processor ? cap : processor;
}

void cap_vector_instructions(vector_instructions level)
{
    cap = level;
}

// The choice of a level of vector instructions, against what Linux says the
// processor has.
#include "instruction_sets.h"
#include "simd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

std::set<std::string> cpuinfo_flags()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::set<std::string> flags;
    for (std::string line; flags.empty() && std::getline(cpuinfo, line);) {
        if (line.rfind("flags", 0) != 0)
            continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        for (std::string flag; words >> flag;)
            flags.insert(flag);
    }
    return flags;
}

// What each level needs, in Linux's names, from the processors' manuals
// rather than from the code; lowest first.
struct level_needs {
    vector_instructions level;
    std::vector<std::string> flags;
};
const level_needs needs[] = {
    {vector_instructions::none, {}},
#if defined(__x86_64__)
    {vector_instructions::avx2, {"avx2"}},
    {vector_instructions::avx512_vbmi2,
     {"avx512f", "avx512bw", "avx512vbmi", "avx512_vbmi2", "bmi2", "popcnt"}},
#endif
};

// The levels the processor has, by its flags, lowest first.
std::vector<vector_instructions> levels_linux_lists()
{
    const std::set<std::string> flags = cpuinfo_flags();
    std::vector<vector_instructions> levels;
    for (const level_needs &level : needs) {
        bool all = true;
        for (const std::string &flag : level.flags)
            all = all && flags.count(flag) != 0;
        if (all)
            levels.push_back(level.level);
    }
    return levels;
}

// A feature misspelt, or one the processor is not asked for, would leave
// its level out, and with it the tests of its kernels.
TEST(processor_vector_instructions, is_the_best_level_whose_features_linux_lists)
{
    // Elsewhere only the scalar level exists, and Linux may name the features
    // otherwise ("Features" on Arm).
    const bool flags_needed =
        std::ranges::any_of(needs, [](const level_needs &level) { return !level.flags.empty(); });
    ASSERT_FALSE(flags_needed && cpuinfo_flags().empty()) << "no flags in /proc/cpuinfo";
    const std::vector<vector_instructions> levels = levels_linux_lists();
    EXPECT_EQ(vector_instructions_name(processor_vector_instructions()),
              std::string(vector_instructions_name(levels.back())));
    EXPECT_EQ(instruction_sets(), levels);
}

// Each level's kernel, named as vector_kernels.h names them, so that the
// list is made by VECTOR_KERNELS just as the fast paths make theirs.
vector_instructions ran_scalar()
{
    return vector_instructions::none;
}
#if VECTOR_LEVELS_X86
namespace avx2
{
vector_instructions ran()
{
    return vector_instructions::avx2;
}
} // namespace avx2
namespace avx512_vbmi2
{
vector_instructions ran()
{
    return vector_instructions::avx512_vbmi2;
}
} // namespace avx512_vbmi2
#endif

// The tests of each fast path force each level in turn; were another
// level's kernel to run, they would pass without testing it.
TEST(forced_level, runs_the_kernel_of_each_level_the_processor_has_and_then_its_best)
{
    const vector_kernels<vector_instructions()> kernels = VECTOR_KERNELS(ran_scalar, ran);
    const std::vector<vector_instructions> levels = levels_linux_lists();
    for (const vector_instructions level : levels) {
        const forced_level forced(level);
        EXPECT_EQ(kernels()(), level) << vector_instructions_name(level);
    }
    EXPECT_EQ(kernels()(), levels.back());
    // A cap above what the processor has leaves its best in force.
    cap_vector_instructions(vector_instructions::avx512_vbmi2);
    EXPECT_EQ(best_vector_instructions(), levels.back());
}

} // namespace

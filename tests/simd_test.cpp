// The choice of a level of vector instructions.
#include "simd.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace
{

// GCC's name of a feature as Linux lists it in /proc/cpuinfo.
std::string linux_name(std::string_view feature)
{
    return feature == "avx512vbmi2" ? "avx512_vbmi2" : std::string(feature);
}

// A feature misspelt in the table of levels, or one the processor is not
// asked for, would leave its level out, and with it the tests of its kernels.
TEST(processor_vector_instructions, is_the_best_level_whose_features_linux_lists)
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
    ASSERT_FALSE(flags.empty()) << "no flags in /proc/cpuinfo";
    vector_instructions expected = vector_instructions::none;
    for (const vector_level &row : vector_levels) {
        bool all = true;
        for (std::string_view features = row.features; !features.empty();) {
            const std::size_t comma = features.find(',');
            all = all && flags.count(linux_name(features.substr(0, comma))) != 0;
            features.remove_prefix(comma == std::string_view::npos ? features.size() : comma + 1);
        }
        if (all) {
            expected = row.level;
            break;
        }
    }
    EXPECT_EQ(vector_instructions_name(processor_vector_instructions()),
              std::string(vector_instructions_name(expected)));
}

// The tests of each fast path ask for each level in turn; were another
// level's kernel to run, they would pass without testing it.
template <vector_instructions level> vector_instructions ran()
{
    return level;
}

TEST(pick_kernel, takes_the_best_level_asked_for_that_the_processor_has)
{
    const kernel<vector_instructions()> kernels[] = {
        {vector_instructions::avx512_vbmi2, ran<vector_instructions::avx512_vbmi2>},
        {vector_instructions::avx2, ran<vector_instructions::avx2>},
        {vector_instructions::none, ran<vector_instructions::none>},
    };
    const vector_instructions processor = processor_vector_instructions();
    for (const vector_level &row : vector_levels)
        EXPECT_EQ(pick_kernel(kernels, row.level)(), row.level < processor ? row.level : processor)
            << row.name;
    // A list without a kernel for some level takes the next one down.
    const kernel<vector_instructions()> without_avx2[] = {
        {vector_instructions::avx512_vbmi2, ran<vector_instructions::avx512_vbmi2>},
        {vector_instructions::none, ran<vector_instructions::none>},
    };
    EXPECT_EQ(pick_kernel(without_avx2, vector_instructions::avx2)(), vector_instructions::none);
}

TEST(cap_vector_instructions, lowers_the_level_the_fast_paths_take_unless_told)
{
    const vector_instructions processor = processor_vector_instructions();
    for (const vector_level &row : vector_levels) {
        cap_vector_instructions(row.level);
        EXPECT_EQ(best_vector_instructions(), row.level < processor ? row.level : processor)
            << row.name;
    }
    cap_vector_instructions(vector_levels[0].level);
    EXPECT_EQ(best_vector_instructions(), processor);
}

} // namespace

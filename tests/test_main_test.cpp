// The main every test program here shares: a skip fails the run in CI alone.
#include "support.h"

#include <string>
#include <sys/wait.h>

namespace
{

// The probe's output is never printed: its "[  SKIPPED ]" would make ctest
// report this test as skipped rather than failed.
TEST(test_main, a_skip_fails_the_run_only_where_ci_is_set)
{
    const command_result outside = run_command({VERSION_TITLE_SKIP_PROBE}, {"CI="});
    EXPECT_EQ(outside.status, 0);
    EXPECT_NE(outside.output.find("SKIPPED ] probe.skips"), std::string::npos);

    const command_result in_ci = run_command({VERSION_TITLE_SKIP_PROBE}, {"CI=true"});
    EXPECT_TRUE(WIFEXITED(in_ci.status) && WEXITSTATUS(in_ci.status) == 1);
    EXPECT_NE(in_ci.output.find("FAILED  ] probe.skips"), std::string::npos);
    EXPECT_EQ(in_ci.output.find("SKIPPED ]"), std::string::npos);
}

TEST(test_main, a_case_of_a_loop_skips_alone)
{
    const auto count = [](const std::string &text, const std::string &what) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
            ++n;
        return n;
    };
    const std::string probe = "--gtest_filter=probe.skips_one_case_of_a_loop";
    const command_result outside = run_command({VERSION_TITLE_SKIP_PROBE, probe}, {"CI="});
    EXPECT_EQ(outside.status, 0);
    EXPECT_NE(outside.output.find("SKIPPED ] probe.skips_one_case_of_a_loop"), std::string::npos);
    EXPECT_NE(outside.output.find("the second case's locale is missing"), std::string::npos);
    EXPECT_EQ(count(outside.output, "a case ran"), 2u);

    const command_result in_ci = run_command({VERSION_TITLE_SKIP_PROBE, probe}, {"CI=true"});
    EXPECT_TRUE(WIFEXITED(in_ci.status) && WEXITSTATUS(in_ci.status) == 1);
    EXPECT_NE(in_ci.output.find("FAILED  ] probe.skips_one_case_of_a_loop"), std::string::npos);
    EXPECT_EQ(count(in_ci.output, "a case ran"), 2u);
}

} // namespace

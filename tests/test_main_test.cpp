// The main every test program here shares: a skip fails the run in CI alone,
// and a test that runs away with memory is stopped.
#include "support.h"

#include <memory>
#include <new>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{

// The probe's output is never printed: its "[  SKIPPED ]" would make ctest
// report this test as skipped rather than failed.
TEST(test_main, a_skip_fails_the_run_only_where_ci_is_set)
{
    const command_result outside = run_command(emulated({VERSION_TITLE_SKIP_PROBE}), {"CI="});
    EXPECT_EQ(outside.status, 0);
    EXPECT_NE(outside.output.find("SKIPPED ] probe.skips"), std::string::npos);

    const command_result in_ci = run_command(emulated({VERSION_TITLE_SKIP_PROBE}), {"CI=true"});
    EXPECT_TRUE(WIFEXITED(in_ci.status) && WEXITSTATUS(in_ci.status) == 1);
    EXPECT_NE(in_ci.output.find("FAILED  ] probe.skips"), std::string::npos);
    EXPECT_EQ(in_ci.output.find("SKIPPED ]"), std::string::npos);
}

// Built with AddressSanitizer, its watch on the resident size stops such a
// test instead; it takes gigabytes written to show it.
#if !defined(__SANITIZE_ADDRESS__)
TEST(test_main, a_test_that_takes_ever_more_memory_runs_out_of_it_soon)
{
    // Never written, so never resident: only the bound stops it short of
    // what it gives up at by itself, four gibibytes.
    constexpr std::size_t block = std::size_t{64} << 20;
    constexpr std::size_t most = 64;
    std::vector<std::unique_ptr<char[]>> held;
    try {
        while (held.size() < most)
            held.push_back(std::make_unique_for_overwrite<char[]>(block));
    } catch (const std::bad_alloc &) {
    }
    EXPECT_LT(held.size(), most) << "blocks of 64 MiB held, and none refused";
}
#endif

TEST(test_main, a_case_of_a_loop_skips_alone)
{
    const auto count = [](const std::string &text, const std::string &what) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
            ++n;
        return n;
    };
    const std::string probe = "--gtest_filter=probe.skips_one_case_of_a_loop";
    const command_result outside =
        run_command(emulated({VERSION_TITLE_SKIP_PROBE, probe}), {"CI="});
    EXPECT_EQ(outside.status, 0);
    EXPECT_NE(outside.output.find("SKIPPED ] probe.skips_one_case_of_a_loop"), std::string::npos);
    EXPECT_NE(outside.output.find("the second case's locale is missing"), std::string::npos);
    EXPECT_EQ(count(outside.output, "a case ran"), 2u);

    const command_result in_ci =
        run_command(emulated({VERSION_TITLE_SKIP_PROBE, probe}), {"CI=true"});
    EXPECT_TRUE(WIFEXITED(in_ci.status) && WEXITSTATUS(in_ci.status) == 1);
    EXPECT_NE(in_ci.output.find("FAILED  ] probe.skips_one_case_of_a_loop"), std::string::npos);
    EXPECT_EQ(count(in_ci.output, "a case ran"), 2u);
}

} // namespace

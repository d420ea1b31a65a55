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

} // namespace

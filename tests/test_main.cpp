// The main of every GoogleTest program here. CI installs everything the tests
// need, so there a test that skips has lost what it checks without a word:
// it fails instead.
#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

class skips_fail : public ::testing::EmptyTestEventListener
{
    void OnTestEnd(const ::testing::TestInfo &test) override
    {
        // Still counted against the test that skipped: its end is being
        // reported, and this listener is told before the printer.
        if (test.result()->Skipped())
            ADD_FAILURE() << "skipped, and CI is set: here nothing may be missing";
    }
};

} // namespace

int main(int argc, char **argv)
{
#if defined(VERSION_TITLE_LOCALE_DIR)
    // The locales the build's tests use, for this process and the programs it
    // starts: the machine's shared archive may be rewritten by another job at
    // any moment.
    ::setenv("LOCPATH", VERSION_TITLE_LOCALE_DIR, 1);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    const char *ci = std::getenv("CI");
    if (ci != nullptr && *ci != '\0')
        ::testing::UnitTest::GetInstance()->listeners().Append(new skips_fail);
    return RUN_ALL_TESTS();
}

// The main of every GoogleTest program here. CI installs everything the tests
// need, so there a test that skips has lost what it checks without a word:
// it fails instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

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

// A test gone wrong that builds a text for ever fails when its data, or that
// of a program it starts, reaches a bound, instead of taking the machine's
// memory. Only the soft limit is lowered: a child may set one of its own.
// Under Wine the bound is set from outside, where ctest starts it.
void bound_memory()
{
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
    // Four times what any test holds on purpose. The data, not the address
    // space: Wine reserves gigabytes of that which it never uses.
    constexpr rlim_t bound = rlim_t{1} << 30;
    rlimit data{};
    if (::getrlimit(RLIMIT_DATA, &data) == 0 &&
        (data.rlim_cur == RLIM_INFINITY || data.rlim_cur > bound)) {
        data.rlim_cur = std::min(bound, data.rlim_max);
        ::setrlimit(RLIMIT_DATA, &data);
    }
#endif
}

} // namespace

int main(int argc, char **argv)
{
    bound_memory();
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

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's shadow takes terabytes of address space and data alike;
// its own watch on the resident size bounds memory instead, at three times
// the most a whole test program reaches under it.
extern "C" const char *__asan_default_options()
{
    return "hard_rss_limit_mb=2048";
}
#endif

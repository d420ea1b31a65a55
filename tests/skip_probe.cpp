// A test that always skips, for the check of what CI makes of a skip.
#include <gtest/gtest.h>

TEST(probe, skips)
{
    GTEST_SKIP() << "as it always does";
}

#if !defined(_WIN32)
#include "support.h"

#include <cstdio>

// A loop of cases the second of which lacks what it needs: the third still
// runs.
TEST(probe, skips_one_case_of_a_loop)
{
    for (const bool present : {true, false, true}) {
        if (!case_has(present, "the second case's locale"))
            continue;
        std::printf("a case ran\n");
    }
}
#endif

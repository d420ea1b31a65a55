// A test that always skips, for the check of what CI makes of a skip.
#include <gtest/gtest.h>

TEST(probe, skips)
{
    GTEST_SKIP() << "as it always does";
}

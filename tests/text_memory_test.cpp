// A large text in whole huge pages, aligned to them and advised for them; a
// small one where any string would be.
#include "text_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

// The flags of the mapping that holds address, from /proc/self/smaps.
std::string mapping_flags(const void *address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> begin >> dash >> end && dash == '-')
            inside = begin <= at && at < end;
        else if (inside && line.starts_with("VmFlags:"))
            return line;
    }
    return "";
}

TEST(text_string, holds_a_large_text_in_aligned_huge_pages_advised_whole)
{
    // The room a string reserves holds its terminator too.
    for (const std::size_t size :
         {huge_pages_from - 1, huge_page_size - 1, huge_page_size, 3 * huge_page_size + 5}) {
        SCOPED_TRACE(size);
        text_string text;
        text.reserve(size);
        const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
        EXPECT_EQ(begin % huge_page_size, 0u);
        // Advised from the first byte to past the last: no end is left to
        // small pages.
        EXPECT_NE(mapping_flags(text.data()).find(" hg"), std::string::npos);
        EXPECT_NE(mapping_flags(text.data() + text.capacity()).find(" hg"), std::string::npos);
        text.assign(size, 'x');
        EXPECT_EQ(text.back(), 'x');
    }
}

TEST(text_string, gives_back_every_huge_page_it_took)
{
    // The title can be long and the program idles for days: a page kept
    // past the text's end stays resident all that time.
    for (const std::size_t size : {huge_pages_from - 1, huge_page_size, 3 * huge_page_size + 5}) {
        SCOPED_TRACE(size);
        const char *first = nullptr;
        const char *last = nullptr;
        {
            text_string text(size, 'x');
            first = text.data();
            last = first + (text.capacity() + huge_page_size) / huge_page_size * huge_page_size - 1;
            ASSERT_NE(mapping_flags(last).find(" hg"), std::string::npos);
        }
        EXPECT_EQ(mapping_flags(first), "");
        EXPECT_EQ(mapping_flags(last), "");
    }
}

TEST(text_string, keeps_a_small_text_where_any_string_would_be)
{
    text_string text;
    text.reserve(huge_pages_from - 2);
    EXPECT_EQ(mapping_flags(text.data()).find(" hg"), std::string::npos);
}

TEST(text_string, fails_as_any_string_does_where_there_is_no_room)
{
    text_string text;
    EXPECT_THROW(text.reserve(text.max_size() - 1), std::bad_alloc);
}

} // namespace

// What the program asks of Windows, and of Wine where it runs there.
#include "console_title.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <windows.h>

namespace
{

// No such folder or drive on the way to the file is no file either: the
// title falls back as where the file alone is missing.
TEST(platform_windows, a_missing_folder_is_no_file)
{
    EXPECT_FALSE(input_file::open("C:\\no such folder\\version.txt"));
    EXPECT_FALSE(input_file::open("C:\\no such folder\\deeper\\version.txt"));
}

// Sets the variables for one test, and puts them back as they were.
class locale_variables
{
  public:
    static constexpr const char *names[] = {"LC_ALL", "LC_CTYPE", "LANG"};

    locale_variables()
    {
        for (std::size_t i = 0; i < std::size(names); ++i) {
            char value[256];
            const DWORD length = ::GetEnvironmentVariableA(names[i], value, sizeof value);
            if (length > 0 && length < sizeof value)
                saved_[i] = std::string(value, length);
        }
    }
    ~locale_variables()
    {
        for (std::size_t i = 0; i < std::size(names); ++i)
            ::SetEnvironmentVariableA(names[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }
    void set(const char *const (&values)[3])
    {
        for (std::size_t i = 0; i < std::size(names); ++i)
            ::SetEnvironmentVariableA(names[i], values[i]);
    }

  private:
    std::optional<std::string> saved_[std::size(names)];
};

// A set pairs bytes where a lead byte with 0xA1 after it decodes to one
// character of the basic plane, of whatever length in UTF-8.
TEST(console_title, finds_a_lead_byte_by_what_a_pair_decodes_to)
{
    using text = std::optional<std::string>;
    const struct {
        const char *name;
        text (*decode)(std::string_view bytes);
        bool pairs;
    } cases[] = {
        // Each byte a letter of its own, as in code page 1252.
        {"single bytes", [](std::string_view) -> text { return "\u00E9\u00A1"; }, false},
        // One lead byte gives a letter of two UTF-8 bytes, as Greek in 932.
        {"a letter of two bytes",
         [](std::string_view bytes) -> text {
             return bytes[0] == '\x83' ? text("\u03B1") : std::nullopt;
         },
         true},
        // Every pair a character of three UTF-8 bytes, as in code page 950.
        {"characters of three bytes", [](std::string_view) -> text { return "\u3000"; }, true},
        // Beyond the basic plane, a pair of this kind is no character.
        {"characters of four bytes", [](std::string_view) -> text { return "\U0001F600"; }, false},
        {"no text", [](std::string_view) -> text { return std::nullopt; }, false},
        {"nothing", [](std::string_view) -> text { return std::string(); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(some_byte_leads_a_pair(c.decode), c.pairs);
    }
}

// Wine writes UTF-8 for a Unix locale whose set it does not know, and the
// terminal reads it as the locale says, taken as the C library takes it.
TEST(platform_windows, the_unix_locale_is_utf8_as_the_c_library_reads_the_variables)
{
    const struct {
        const char *values[3]; // LC_ALL, LC_CTYPE, LANG; null: not set
        bool utf8;
    } cases[] = {
        // LC_ALL before the others, LC_CTYPE before LANG.
        {{"C.UTF-8", "ru_RU.KOI8-R", "ru_RU.KOI8-R"}, true},
        {{"ru_RU.KOI8-R", "C.UTF-8", "C.UTF-8"}, false},
        {{nullptr, "C.UTF-8", "ru_RU.KOI8-R"}, true},
        {{nullptr, "ru_RU.KOI8-R", "C.UTF-8"}, false},
        // Empty is as not set.
        {{"", "", "C.UTF-8"}, true},
        {{nullptr, nullptr, nullptr}, false},
        // The spellings of the set's name, and a modifier after it.
        {{nullptr, nullptr, "en_US.utf8"}, true},
        {{nullptr, nullptr, "en_US.UTF8"}, true},
        {{nullptr, nullptr, "sr_RS.UTF-8@latin"}, true},
        {{nullptr, nullptr, "vi_VN.TCVN5712-1"}, false},
        {{nullptr, nullptr, "C"}, false},
    };
    locale_variables variables;
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.values[0] ? c.values[0] : "-") + " " +
                                              (c.values[1] ? c.values[1] : "-") + " " +
                                              (c.values[2] ? c.values[2] : "-")));
        variables.set(c.values);
        EXPECT_EQ(unix_locale_is_utf8(), c.utf8);
    }
}

} // namespace

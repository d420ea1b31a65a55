// The reader on Windows, where "C:\version.txt" is the root of drive C and
// the file is text in the ANSI code page, held afterwards as UTF-8.
#include "read_failure.h"
#include "version_title.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <windows.h>

namespace
{

constexpr text_charset ansi("ANSI");

// The system's own words for an error, on one line, as a failure gives them.
std::string system_reason(DWORD error)
{
    char text[512];
    DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, error, 0, text, sizeof text, nullptr);
    std::string reason(text, length);
    for (char &c : reason)
        if (c == '\r' || c == '\n')
            c = ' ';
    while (!reason.empty() && reason.back() == ' ')
        reason.pop_back();
    return reason;
}

class windows_reader_test : public ::testing::Test
{
  protected:
    void SetUp() override { remove_version_file(); }
    void TearDown() override { remove_version_file(); }

    static void remove_version_file()
    {
        ::DeleteFileA(version_file_path);
        ::RemoveDirectoryA(version_file_path);
    }

    static void write_version_file(std::string_view bytes)
    {
        std::ofstream file(version_file_path, std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(file.good());
    }
};

struct read_case {
    const char *what;
    std::string bytes;
    std::string expected; // UTF-8
};

TEST_F(windows_reader_test, code_page_1252)
{
    ASSERT_EQ(::GetACP(), 1252u) << "ctest runs this test where Wine gives code page 1252";
    const read_case cases[] = {
        {"typical", "  2.4.1  \r\n", "2.4.1"},
        {"empty file", "", ""},
        {"only whitespace", " \t\r\n\v\f", ""},
        {"line ends", "A\r\nB\rC", "A\nB\nC"},
        {"no-break spaces around", "\xA0\x31.0\xA0", "1.0"},
        {"letters beyond ASCII", "v\xE9rsion \x80", "v\u00E9rsion \u20AC"},
        {"0x85 is an ellipsis here, not NEL", "1.0\x85", "1.0\u2026"},
    };
    for (const read_case &c : cases) {
        SCOPED_TRACE(c.what);
        write_version_file(c.bytes);
        EXPECT_EQ(read_version_file(ansi), c.expected);
    }
}

TEST_F(windows_reader_test, code_page_932)
{
    ASSERT_EQ(::GetACP(), 932u) << "ctest runs this test where Wine gives code page 932";
    // 81 40 is the ideographic space; 93 FA 96 7B is 日本.
    write_version_file("\x81\x40\x93\xFA\x96\x7B 1.0\x81\x40\r\n");
    EXPECT_EQ(read_version_file(ansi), "\u65E5\u672C 1.0");
    // A lead byte with nothing after it.
    write_version_file("1.0\x81");
    EXPECT_EQ(read_failure(ansi), system_reason(ERROR_NO_UNICODE_TRANSLATION));
}

TEST_F(windows_reader_test, missing_file_gives_the_fallback_title)
{
    EXPECT_EQ(read_version_file(ansi), "Default Title");
}

TEST_F(windows_reader_test, directory_fails)
{
    ASSERT_TRUE(::CreateDirectoryA(version_file_path, nullptr));
    // A directory opens as no file does without backup semantics.
    const std::string reason = read_failure(ansi);
    EXPECT_EQ(reason, system_reason(ERROR_ACCESS_DENIED));
    EXPECT_EQ(reason.find('\n'), std::string::npos) << "one line";
}

} // namespace

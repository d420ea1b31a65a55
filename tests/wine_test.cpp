// version-title.exe as a Windows user meets it, run by Wine in a
// pseudo-terminal. Under Wine "C:\version.txt" is drive_c/version.txt in the
// prefix, and Wine's console passes the title set with SetConsoleTitleW on to
// the terminal as an escape sequence.
#include "child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iconv.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;

namespace
{

constexpr auto patience = 60s;
constexpr char japanese_locale[] = "ja_JP.EUC-JP"; // code page 932 to Wine

const std::filesystem::path prefix = std::getenv("WINEPREFIX") ? std::getenv("WINEPREFIX") : "";

// Where glibc, in this process and in Wine's, finds the locales.
std::string locale_dir()
{
    const char *dir = std::getenv("LOCPATH");
    return dir != nullptr ? dir : "the system's locales";
}

// The last title the terminal was given (OSC 0 or OSC 2), if any.
std::optional<std::string> last_title(const std::string &screen)
{
    std::optional<std::string> title;
    for (std::size_t at = 0; (at = screen.find("\x1b]", at)) != std::string::npos; ++at) {
        const std::size_t body = at + 4;
        const std::size_t end = screen.find('\a', body);
        if (end == std::string::npos || (screen[at + 2] != '0' && screen[at + 2] != '2') ||
            screen[at + 3] != ';')
            continue;
        title = screen.substr(body, end - body);
    }
    return title;
}

class wine_test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (prefix.empty())
            GTEST_SKIP() << "WINEPREFIX is not set: run through ctest";
        remove_version_file();
    }
    void TearDown() override { remove_version_file(); }

    static std::filesystem::path version_file() { return prefix / "drive_c" / "version.txt"; }
    static void remove_version_file() { std::filesystem::remove_all(version_file()); }
    static void write_version_file(std::string_view bytes)
    {
        std::ofstream(version_file(), std::ios::binary) << bytes;
    }

    static child_process start(const std::string &locale, error_stream errors = error_stream::pipe)
    {
        return child_process(VERSION_TITLE_WINE, prefix,
                             {.output_on_terminal = true,
                              .locale = locale,
                              .errors = errors,
                              .arguments = {VERSION_TITLE_WINDOWS_PROGRAM},
                              .environment = {"WINEPREFIX=" + prefix.string(), "WINEDEBUG=-all",
                                              "HOME=" + prefix.string()}});
    }
};

struct title_case {
    const char *name;
    std::optional<std::string> file; // none: no version file
    std::string title;               // as the terminal gets it, in the locale's charset
    const char *locale;
};

void PrintTo(const title_case &c, std::ostream *os)
{
    *os << c.name;
}

class titles : public wine_test, public ::testing::WithParamInterface<title_case>
{
};

TEST_P(titles, reach_the_terminal)
{
    const title_case &c = GetParam();
    if (std::setlocale(LC_CTYPE, c.locale) == nullptr)
        GTEST_SKIP() << "the locale " << c.locale << " is not in " << locale_dir()
                     << " (tests/run builds it)";
    std::setlocale(LC_CTYPE, "C");
    if (c.file)
        write_version_file(*c.file);
    child_process program = start(c.locale);
    EXPECT_EQ(last_title(program.read_title(patience)), c.title);
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.errors(), "");
}

const title_case title_cases[] = {
    {"typical", "  2.4.1  \r\n", "2.4.1", "C.UTF-8"},
    {"no_file", std::nullopt, "Default Title", "C.UTF-8"},
    // Code page 1252 there: E9 is é and 80 is the euro sign.
    {"ansi_code_page_label", "v\xE9rsion \x80 2.4.1\r\n", "v\u00E9rsion \u20AC 2.4.1", "C.UTF-8"},
    // Wine's console passes the title on in an escape sequence as it stands.
    {"escape_injection", "1.0\x1b]2;injected\a\x1b[2J", "1.0?]2;injected??[2J", "C.UTF-8"},
    // It writes it in the character set of the Unix locale, in which these
    // letters of code page 1251 are C1 controls: ST, OSC. The Cyrillic
    // capital stays.
    {"letters_that_are_c1_in_cp1251",
     "1.0\x9C\x9D"
     "2;PWNED\x9C \xC2",
     "1.0??2;PWNED? \xC2", "ru_RU.CP1251"},
    // Still code page 1251 to Windows, but KOI8-R to the terminal, where the
    // degree sign is ST and the capital is F7.
    {"symbols_that_are_c1_in_koi8r", "25\xB0 \xC2", "25? \xF7", "ru_RU.KOI8-R"},
    // In a multibyte set 0x8E is part of a character: half-width KA, B1 in
    // code page 932.
    {"multibyte_letters_stay", "1.0 \xB1", "1.0 \x8E\xB1", japanese_locale},
    // Wine knows no TCVN5712-1 or ISIRI-3342 and writes UTF-8, whose bytes
    // a terminal set for either reads one at a time: U+00DC is C3 9C, ST
    // to it, and U+061B is D8 9B, CSI; U+00E0, C3 A0, is safe.
    {"utf8_to_a_single_byte_terminal", "1.0\xDC\xE0", "1.0?\xC3\xA0", "vi_VN.TCVN5712-1"},
    {"utf8_to_isiri3342",
     "1.0\xBA"
     "2J",
     "1.0?2J", "fa_IR.ISIRI-3342"},
};

INSTANTIATE_TEST_SUITE_P(wine, titles, ::testing::ValuesIn(title_cases),
                         [](const auto &info) { return std::string(info.param.name); });

struct failure_case {
    const char *name;
    void (*make)(const std::filesystem::path &version_file);
    const char *locale;
};

void PrintTo(const failure_case &c, std::ostream *os)
{
    *os << c.name;
}

class failures : public wine_test, public ::testing::WithParamInterface<failure_case>
{
};

TEST_P(failures, end_with_status_1_and_one_line)
{
    const failure_case &c = GetParam();
    if (std::setlocale(LC_CTYPE, c.locale) == nullptr)
        GTEST_SKIP() << "the locale " << c.locale << " is not in " << locale_dir()
                     << " (tests/run builds it)";
    std::setlocale(LC_CTYPE, "C");
    c.make(version_file());
    child_process program = start(c.locale);
    const std::optional<int> status = program.wait(patience);
    ASSERT_TRUE(status) << "still running";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    // The reason is the system's own text, which differs between Windows,
    // Wine and their languages; its form does not.
    const std::string errors = program.errors();
    const std::string start = "version-title: C:\\version.txt: ";
    EXPECT_TRUE(errors.starts_with(start) && errors.size() > start.size() + 2) << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
    EXPECT_EQ(errors.find('\r'), std::string::npos) << "ends in LF alone: " << errors;
    EXPECT_EQ(last_title(program.watch_terminal(100ms)), std::nullopt) << "no title is set";
}

const failure_case failure_cases[] = {
    {"directory", [](const auto &path) { std::filesystem::create_directory(path); }, "C.UTF-8"},
    // A lead byte of code page 932 with nothing after it.
    {"invalid_byte", [](const auto &path) { std::ofstream(path, std::ios::binary) << "2.4\x81"; },
     japanese_locale},
};

INSTANTIATE_TEST_SUITE_P(wine, failures, ::testing::ValuesIn(failure_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The text in `from`, as UTF-8.
std::string to_utf8(const std::string &text, const char *from)
{
    const iconv_t cd = ::iconv_open("UTF-8", from);
    std::string utf8(4 * text.size(), '\0');
    char *in = const_cast<char *>(text.data());
    std::size_t in_left = text.size();
    char *out = utf8.data();
    std::size_t out_left = utf8.size();
    const bool whole = cd != reinterpret_cast<iconv_t>(-1) &&
                       ::iconv(cd, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1);
    if (cd != reinterpret_cast<iconv_t>(-1))
        ::iconv_close(cd);
    utf8.resize(utf8.size() - out_left);
    return whole ? utf8 : "not valid in " + std::string(from);
}

// What a terminal shows of `screen` as characters: its control sequences
// (CSI and OSC, as Wine's console sends them) and line ends left out.
std::string shown_characters(std::string_view screen)
{
    std::string shown;
    for (std::size_t at = 0; at < screen.size();) {
        if (screen.substr(at, 2) == "\x1b[") {
            at = screen.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@`~",
                                      at + 2);
            at = at == screen.npos ? at : at + 1;
        } else if (screen.substr(at, 2) == "\x1b]") {
            at = screen.find('\a', at + 2);
            at = at == screen.npos ? at : at + 1;
        } else {
            if (screen[at] != '\r' && screen[at] != '\n')
                shown += screen[at];
            ++at;
        }
    }
    return shown;
}

// The system's reasons come in the ANSI code page, and a console reads its
// own, the OEM one: on a console the line is the same text as on a pipe,
// there in the ANSI code page, here in the terminal's character set. Wine's
// reasons are in the locale's language: letters beyond ASCII, of one byte
// each in Russian, of two in Japanese.
TEST_F(wine_test, a_failure_line_reads_alike_on_a_console_and_on_a_pipe)
{
    const struct {
        const char *locale;
        const char *ansi; // the ANSI code page, as iconv names it
    } cases[] = {
        // Code page 1251 to Windows, KOI8-R to the terminal, 866 to the console.
        {"ru_RU.KOI8-R", "CP1251"},
        // Code page 932 to Windows and to the console, EUC-JP to the terminal.
        {japanese_locale, "CP932"},
    };
    std::filesystem::create_directory(version_file());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        if (std::setlocale(LC_CTYPE, c.locale) == nullptr)
            GTEST_SKIP() << "the locale " << c.locale << " is not in " << locale_dir()
                         << " (tests/run builds it)";
        std::setlocale(LC_CTYPE, "C");
        const std::string terminal_set = std::strchr(c.locale, '.') + 1;

        child_process on_pipe = start(c.locale);
        ASSERT_TRUE(on_pipe.wait(patience)) << "still running";
        const std::string piped = to_utf8(on_pipe.errors(), c.ansi);

        child_process on_console = start(c.locale, error_stream::terminal);
        ASSERT_TRUE(on_console.wait(patience)) << "still running";
        const std::string screen = on_console.watch_terminal(patience);
        const std::size_t start = screen.find("version-title: ");
        ASSERT_NE(start, std::string::npos) << screen;
        const std::string shown =
            to_utf8(screen.substr(start, screen.find_first_of("\r\n", start) - start),
                    terminal_set.c_str());

        const std::string prefix = "version-title: C:\\version.txt: ";
        EXPECT_TRUE(piped.starts_with(prefix) && piped.size() > prefix.size() &&
                    static_cast<unsigned char>(piped[prefix.size()]) >= 0x80)
            << piped;
        EXPECT_EQ(shown + "\n", piped);
        // And nothing after it.
        const std::size_t end = screen.find('\n', start);
        ASSERT_NE(end, std::string::npos) << screen;
        EXPECT_EQ(shown_characters(screen.substr(end)), "") << screen;
    }
}

TEST_F(wine_test, keeps_running_until_stopped)
{
    write_version_file("2.4.1");
    child_process program = start("C.UTF-8");
    ASSERT_EQ(last_title(program.read_title(patience)), "2.4.1");
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(program.running());
    ::kill(program.pid(), SIGTERM);
    EXPECT_TRUE(program.wait(patience)) << "SIGTERM did not stop it";
}

} // namespace

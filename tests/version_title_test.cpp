/*
 * Runs the version file reader and the title writer on real files and compares the text, the
 * escape sequence and the failure reasons with expected values. The fixture tests share one path:
 * a file is written in the test's own directory, read with a charset, and the text is then passed
 * to title_sequence or, where reading should fail, read_failure gives the reason. Failure tests
 * also compare the process's open descriptors before and after. The working directory is state of
 * the whole process, so the fixture restores it after each test.
 */
#include "cases.h"
#include "child_process.h"
#include "locale_charset.h"
#include "read_failure.h"
#include "support.h"
#include "title_sequence.h"
#include "version_title.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace
{

// The reader looks in the working directory, so each test moves into its own.
class version_title_test : public temp_dir_test
{
  protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        // Holds the old directory by descriptor, so TearDown can return without knowing its path.
        // It stays open through the test and so is part of every descriptor count taken there.
        saved_cwd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(saved_cwd_, 0);
        ASSERT_EQ(::chdir(dir_.c_str()), 0);
    }
    void TearDown() override
    {
        // Leaves the test's directory before the base class tears down, so the process no longer
        // stands in it.
        EXPECT_EQ(::fchdir(saved_cwd_), 0);
        ::close(saved_cwd_);
        temp_dir_test::TearDown();
    }

  private:
    int saved_cwd_ = -1;
};

constexpr text_charset utf8("UTF-8");

// Counts the entries of /proc/self/fd. The iterator's own descriptor is among them on each call,
// so only a comparison of two counts means anything.
std::size_t open_descriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST_F(version_title_test, gives_the_text_and_the_terminal_its_title)
{
    for (const text_case &c : text_cases()) {
        SCOPED_TRACE(c.name);
        const text_charset charset = charset_of_locale(c.locale);
        write_version_file(c.bytes);
        const std::string text(read_version_file(charset));
        EXPECT_EQ(text, c.text);
        // The same charset serves for reading and writing. Control characters are replaced on the
        // way, so c.title can differ from c.text: a tab in the text is a space in the title.
        EXPECT_EQ(title_sequence(text, charset), "\x1b]2;" + c.title + "\a");
    }
}

TEST_F(version_title_test, gives_the_same_title_wherever_reads_and_pieces_end)
{
    for (const boundary_case &b : boundary_cases(true)) {
        const text_case c = make_case(b);
        SCOPED_TRACE(c.name);
        const text_charset charset = charset_of_locale(c.locale);
        write_version_file(c.bytes);
        const std::string text(read_version_file(charset));
        // Compared whole, and not printed: the texts run to hundreds of
        // kilobytes.
        ASSERT_TRUE(text == c.text) << text.size() << " bytes, not " << c.text.size();
        const std::string sequence = title_sequence(text, charset);
        // The 4 skips ESC ] 2 ; so the offset printed counts from the title's first byte: for a
        // title "abc" written as "abX", it is 2.
        ASSERT_TRUE(sequence == "\x1b]2;" + c.title + "\a")
            << "differs from byte "
            << std::mismatch(sequence.begin() + 4, sequence.end(), c.title.begin(), c.title.end())
                       .first -
                   sequence.begin() - 4;
    }
}

TEST_F(version_title_test, invalid_text_fails_at_its_offset_and_closes_the_file)
{
    // Taken before the first case, so a descriptor left open by one case also shows in those after
    // it.
    const std::size_t descriptors = open_descriptors();
    for (const invalid_case &c : invalid_cases()) {
        SCOPED_TRACE(c.name);
        const text_charset charset = charset_of_locale(c.locale);
        write_version_file(c.bytes);
        EXPECT_EQ(read_failure(charset), c.reason);
        EXPECT_EQ(open_descriptors(), descriptors);
    }
}

TEST_F(version_title_test, checks_text_that_takes_many_reads)
{
    // Reads come in pieces; characters, CR LF pairs and a bad byte fall
    // across the seams between them.
    const std::size_t seam = 64 << 10;
    const struct {
        const char *locale;
        std::string character; // two bytes
        std::string character_utf8;
        std::string bad;
        const char *reason;
    } cases[] = {
        {"C.UTF-8", "\u00E9", "\u00E9", "\xE9", "invalid UTF-8 at byte offset "},
        {"ja_JP.EUC-JP", "\xC6\xFC", "\u65E5", "\xC6", "invalid EUC-JP at byte offset "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        const text_charset charset = charset_of_locale(c.locale);
        // The last character starts at this offset. With 65535 its two bytes lie on either side of
        // 64 KiB; with 65536 it starts right there.
        for (const std::size_t end : {seam - 1, seam, 4 * seam + 1, 5 * seam - 1}) {
            std::string bytes;
            std::string text;
            // Steps are two bytes, so sizes stay even and a CR LF comes at 10, 24, 38 and so on.
            // The loop stops two or three bytes short of end: at 65534 for 65536, at 65532 for
            // 65535.
            while (bytes.size() + 3 < end) {
                const bool line_end = bytes.size() % 7 == 3;
                bytes += line_end ? "\r\n" : c.character;
                text += line_end ? "\n" : c.character_utf8;
            }
            // The padding is measured from bytes, so this must come before bytes is resized.
            text += std::string(end - bytes.size(), 'x');
            bytes.resize(end, 'x');
            write_version_file(bytes + c.character);
            EXPECT_EQ(std::string(read_version_file(charset)), text + c.character_utf8);
            write_version_file(bytes + c.bad);
            // The bad byte is the last in the file, a lead with nothing after it. The offset
            // counts bytes of the file, not of the converted text, which is longer for EUC-JP.
            EXPECT_EQ(read_failure(charset), c.reason + std::to_string(end));
        }
    }
}

TEST_F(version_title_test, missing_file_gives_the_fallback_title)
{
    EXPECT_EQ(read_version_file(utf8), "Default Title");
    std::filesystem::create_symlink("nowhere", version_file());
    EXPECT_EQ(read_version_file(utf8), "Default Title") << "a dangling link is no file";
}

TEST_F(version_title_test, reads_afresh_on_every_call)
{
    write_version_file("1");
    EXPECT_EQ(read_version_file(utf8), "1");
    write_version_file("2");
    EXPECT_EQ(read_version_file(utf8), "2");
}

TEST_F(version_title_test, other_failures_propagate_and_close_the_file)
{
    using path = std::filesystem::path;
    // Unlike a missing file, these must not give the fallback title. The link's target is its own
    // name, so following it never ends.
    const struct {
        const char *what;
        void (*make)(const path &version_file);
        std::string reason;
    } cases[] = {
        {"directory", [](const path &p) { std::filesystem::create_directory(p); },
         "Is a directory"},
        {"link loop", [](const path &p) { std::filesystem::create_symlink(p.filename(), p); },
         "Too many levels of symbolic links"},
    };
    const std::size_t descriptors = open_descriptors();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.make(version_file());
        EXPECT_EQ(read_failure(utf8), c.reason);
        EXPECT_EQ(open_descriptors(), descriptors);
        // Clears the path for the next case, since create_symlink fails where something already
        // exists.
        std::filesystem::remove(version_file());
    }
}

TEST_F(version_title_test, unreadable_file_fails)
{
    write_version_file("2.4.1");
    std::filesystem::permissions(version_file(), std::filesystem::perms::none);

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // Permission bits do not stop root, so the read happens in a child that gives up its
    // privileges while the test runner keeps its own. The child leaves by _exit, so it runs none
    // of the runner's exit handlers and flushes no output buffered before the fork.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        drop_privileges();
        const std::string reason = read_failure(utf8);
        ::_exit(::write(report[1], reason.data(), reason.size()) < 0 ? 1 : 0);
    }
    ::close(report[1]);
    std::string reason(256, '\0');
    // The parent has closed its write end by now, so a child that dies without writing gives end
    // of file here, not an endless wait.
    const ssize_t n = ::read(report[0], reason.data(), reason.size());
    ::close(report[0]);
    reason.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "could not drop privileges";
    EXPECT_EQ(reason, "Permission denied");
}

TEST(cases, are_in_locales_the_suite_builds)
{
    std::ifstream list(VERSION_TITLE_LOCALES);
    std::set<std::string> listed;
    for (std::string line; std::getline(list, line);)
        if (!line.empty() && line[0] != '#')
            listed.insert(line);
    // A list that cannot be opened also yields no lines; this reports it once instead of once for
    // each locale.
    ASSERT_FALSE(listed.empty());
    for (const std::string &locale : case_locales())
        EXPECT_TRUE(listed.contains(locale)) << locale << " is not in tests/locales";
}

TEST(failure_reason, is_a_plain_reason_whatever_carries_it)
{
    // The system error expects the code's message alone, without the "open" prefix that what()
    // would add. The int is no std::exception, so it has no text to offer.
    const struct {
        const char *what;
        std::exception_ptr failure;
        std::string reason;
    } cases[] = {
        {"no memory", std::make_exception_ptr(std::bad_alloc()), std::strerror(ENOMEM)},
        // A size no string can hold, never the library's own words.
        {"too long", std::make_exception_ptr(std::length_error("basic_string::_M_create")),
         std::strerror(EFBIG)},
        {"system error",
         std::make_exception_ptr(std::system_error(EACCES, std::generic_category(), "open")),
         "Permission denied"},
        {"invalid text",
         std::make_exception_ptr(std::runtime_error("invalid UTF-8 at byte offset 3")),
         "invalid UTF-8 at byte offset 3"},
        {"anything else", std::make_exception_ptr(42), "unknown failure"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failure_reason(c.failure), c.reason);
    }
}

} // namespace

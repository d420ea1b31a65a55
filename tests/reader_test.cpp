#include "child_process.h"
#include "support.h"
#include "version_title.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::string_literals;

namespace
{

// The reader looks in the working directory, so each test moves into its own.
class reader_test : public temp_dir_test
{
  protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        saved_cwd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(saved_cwd_, 0);
        ASSERT_EQ(::chdir(dir_.c_str()), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(::fchdir(saved_cwd_), 0);
        ::close(saved_cwd_);
        temp_dir_test::TearDown();
    }

    // The failure read_version_file reports, or "" if it returns.
    static std::string failure()
    {
        try {
            read_version_file();
        } catch (const std::exception &e) {
            return e.what();
        }
        return "";
    }

  private:
    int saved_cwd_ = -1;
};

std::size_t open_descriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

struct read_case {
    const char *what;
    std::string bytes;
    std::string expected;
};

const read_case utf8_cases[] = {
    {"typical", "2.4.1\r\n", "2.4.1"},
    {"empty file", "", ""},
    {"only whitespace", " \t\r\n\v\f \r\n", ""},
    {"spaces around, CR LF", "  1.2.3  \r\n", "1.2.3"},
    {"interior CR LF", "A\r\nB\r\n", "A\nB"},
    {"lone CR", "A\rB\r", "A\nB"},
    {"CR then CR LF", "A\r\r\nB", "A\n\nB"},
    {"LF CR is two ends", "A\n\rB", "A\n\nB"},
    {"interior whitespace", "A \t\v B", "A \t\v B"},
    {"information separators", "\x1c\x1d\x1e\x1f\x31\x1f", "1"},
    {"NEL and NBSP", "\u0085\u00A01\u00A0\u0085", "1"},
    {"ideographic, line, ogham, math spaces", "\u3000\u20281\u1680\u205F", "1"},
    {"en quad to hair space, NNBSP, paragraph", "\u2000\u200A1\u202F\u2029", "1"},
    {"BOM stays", "\uFEFF1.0\n", "\uFEFF1.0"},
    {"zero-width space stays", "1.0\u200B\n", "1.0\u200B"},
    {"interior NBSP stays", "1\u00A02", "1\u00A02"},
    {"NUL is not whitespace", "1.0\0\n"s, "1.0\0"s},
    {"non-ASCII label", " v\u00E9rsion \u20AC\r\n", "v\u00E9rsion \u20AC"},
};

TEST_F(reader_test, utf8_and_ascii_locales_read_alike)
{
    // The C locale is ASCII; its files are read as UTF-8.
    for (const char *name : {"C", "C.UTF-8"}) {
        const locale_scope locale(name);
        ASSERT_TRUE(locale.ok());
        for (const read_case &c : utf8_cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.what);
            write_version_file(c.bytes);
            EXPECT_EQ(read_version_file(), c.expected);
        }
    }
}

TEST_F(reader_test, single_byte_locale)
{
    const locale_scope locale(latin1_locale);
    if (!locale.ok())
        GTEST_SKIP() << latin1_locale << " is not installed (see .ci/run)";
    const read_case cases[] = {
        {"NEL and NBSP are single bytes", "\x85\xA0\x31.0\xE9\xA0\x85\r\n", "1.0\xE9"},
        {"UTF-8 BOM is three letters", "\xEF\xBB\xBF\x31", "\xEF\xBB\xBF\x31"},
        {"interior CR LF", "A\r\nB", "A\nB"},
    };
    for (const read_case &c : cases) {
        SCOPED_TRACE(c.what);
        write_version_file(c.bytes);
        EXPECT_EQ(read_version_file(), c.expected);
    }
}

TEST_F(reader_test, multibyte_locale)
{
    const locale_scope locale(eucjp_locale);
    if (!locale.ok())
        GTEST_SKIP() << eucjp_locale << " is not installed (see .ci/run)";
    // U+3000 is A1 A1 in EUC-JP.
    write_version_file("\xA1\xA1 \xC6\xFC\xCB\xDC 1.0\xA1\xA1\r\n");
    EXPECT_EQ(read_version_file(), "\xC6\xFC\xCB\xDC 1.0");
    write_version_file("1.0 \xC6");
    EXPECT_EQ(failure(), "C:\\version.txt: invalid EUC-JP at byte offset 4");
}

TEST_F(reader_test, missing_file_gives_the_fallback_title)
{
    EXPECT_EQ(read_version_file(), "Default Title");
    std::filesystem::create_symlink("nowhere", version_file());
    EXPECT_EQ(read_version_file(), "Default Title") << "a dangling link is no file";
}

TEST_F(reader_test, reads_afresh_on_every_call)
{
    write_version_file("1");
    EXPECT_EQ(read_version_file(), "1");
    write_version_file("2");
    EXPECT_EQ(read_version_file(), "2");
}

struct failure_case {
    const char *what;
    void (*make)(const std::filesystem::path &version_file);
    std::string reason;
};

TEST_F(reader_test, other_failures_propagate_and_close_the_file)
{
    using path = std::filesystem::path;
    const failure_case cases[] = {
        {"directory", [](const path &p) { std::filesystem::create_directory(p); },
         "Is a directory"},
        {"link loop", [](const path &p) { std::filesystem::create_symlink(p.filename(), p); },
         "Too many levels of symbolic links"},
    };
    const std::size_t descriptors = open_descriptors();
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.what);
        c.make(version_file());
        EXPECT_EQ(failure(), "C:\\version.txt: " + c.reason);
        EXPECT_EQ(open_descriptors(), descriptors);
        std::filesystem::remove(version_file());
    }
}

TEST_F(reader_test, invalid_text_fails_at_its_offset)
{
    const struct {
        std::string bytes;
        std::size_t offset;
    } cases[] = {
        {"\xFFv2.4.1", 0},
        {"2.4\xFF.1", 3},
        {"2.4.1\xE2\x82", 5},    // truncated at the very end
        {"  \xED\xA0\x80 1", 2}, // surrogate, inside leading whitespace
    };
    const std::size_t descriptors = open_descriptors();
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        write_version_file(c.bytes);
        EXPECT_EQ(failure(),
                  "C:\\version.txt: invalid UTF-8 at byte offset " + std::to_string(c.offset));
        EXPECT_EQ(open_descriptors(), descriptors);
    }
}

TEST_F(reader_test, unreadable_file_fails)
{
    write_version_file("2.4.1");
    std::filesystem::permissions(version_file(), std::filesystem::perms::none);

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        drop_privileges();
        const std::string reason = failure();
        ::_exit(::write(report[1], reason.data(), reason.size()) < 0 ? 1 : 0);
    }
    ::close(report[1]);
    std::string reason(256, '\0');
    const ssize_t n = ::read(report[0], reason.data(), reason.size());
    ::close(report[0]);
    reason.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "could not drop privileges";
    EXPECT_EQ(reason, "C:\\version.txt: Permission denied");
}

} // namespace

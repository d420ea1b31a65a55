// The program as a user meets it: started in a directory, with a
// pseudo-terminal as its controlling terminal and its output on pipes.
#include "cases.h"
#include "child_process.h"
#include "support.h"
#include "version_title.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace
{

// Only ever reached when something hangs: no verdict depends on speed.
constexpr auto start_timeout = 60s;

// Where an unprivileged user can run it, wherever the build tree lives.
std::string runnable_copy(const std::filesystem::path &binary, const std::filesystem::path &dir,
                          const launch_options &options)
{
    if (!options.unprivileged)
        return binary;
    const std::filesystem::path copy = dir / binary.filename();
    std::filesystem::copy_file(binary, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

// Under the waiter, a peak is the program's own; both run as this build's
// programs run here.
launch_options waited(const std::filesystem::path &dir, launch_options options)
{
    options.waiter = runnable_copy(VERSION_TITLE_WAITER, dir, options);
    options.emulator = emulator();
    return options;
}

// The program under test, started in dir.
class process : public child_process
{
  public:
    process(const std::filesystem::path &dir, const launch_options &options)
        : child_process(runnable_copy(VERSION_TITLE_PROGRAM, dir, options), dir,
                        waited(dir, options))
    {
    }
    std::optional<int> wait(rusage *usage = nullptr)
    {
        return child_process::wait(start_timeout, usage);
    }
};

std::string title(std::string_view body)
{
    return "\x1b]2;" + std::string(body) + "\a";
}

class program_test : public temp_dir_test
{
};

TEST_F(program_test, sets_the_title_once_and_idles_silently)
{
    write_version_file("  2.4.1  \r\n");
    process program(dir_, {});
    ASSERT_EQ(program.read_title(start_timeout), title("2.4.1"));

    // Read once: what happens to the file afterwards changes nothing.
    write_version_file("9.9.9");
    std::this_thread::sleep_for(100ms);
    const process_state before = read_process_state(program.pid());
    EXPECT_EQ(program.watch_terminal(1000ms), title("2.4.1"));
    std::filesystem::remove(version_file());
    const process_state after = read_process_state(program.pid());

    EXPECT_TRUE(program.running());
    EXPECT_EQ(after.state, 'S') << "asleep";
    EXPECT_EQ(after.ticks, before.ticks) << "no processor time while idle";
    EXPECT_EQ(program.output(), "");
    EXPECT_EQ(program.errors(), "");
}

// The period of the sleep the process is in, from the arguments of its
// system call; nothing once the time is up.
std::optional<timespec> sleep_requested(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + start_timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
        long number = -1;
        std::string clock;
        std::string flags;
        std::string request;
        if (!call.is_open())
            break; // gone
        // "running" while it is not inside a system call.
        if (call >> number && number == SYS_clock_nanosleep && call >> clock >> flags >> request &&
            std::stoul(flags, nullptr, 16) == 0) {
            timespec period{};
            iovec local{&period, sizeof period};
            iovec remote{reinterpret_cast<void *>(std::stoul(request, nullptr, 16)), sizeof period};
            if (::process_vm_readv(pid, &local, 1, &remote, 1, 0) == sizeof period)
                return period;
        }
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

TEST_F(program_test, sleeps_a_minute_at_a_time)
{
    process program(dir_, {});
    ASSERT_EQ(program.read_title(start_timeout), title("Default Title"));
    const std::optional<timespec> period = sleep_requested(program.pid());
    ASSERT_TRUE(period) << "not asleep";
    EXPECT_EQ(period->tv_sec, 60);
    EXPECT_EQ(period->tv_nsec, 0);
}

TEST_F(program_test, survives_interrupted_and_short_system_calls)
{
    // Characters and line ends fall across reads of three bytes, in each kind
    // of decoder; an interrupted sleep goes on for what remains of it.
    const struct {
        const char *locale;
        std::string bytes;
        std::string title;
    } cases[] = {
        {"C.UTF-8", "  v\u00E9rsion 2.4.1-rc1 \u20AC\r\nlong label\r\n",
         "v\u00E9rsion 2.4.1-rc1 \u20AC long label"},
        {"en_US.ISO-8859-1", "  v\xE9rsion 2.4.1-rc1\r\nlong label \xE9\r\n",
         "v\xE9rsion 2.4.1-rc1 long label \xE9"},
        {"ja_JP.EUC-JP", "\xA1\xA1\xC6\xFC\xCB\xDC 2.4.1-rc1\r\nlong label\r\n",
         "\xC6\xFC\xCB\xDC 2.4.1-rc1 long label"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        if (!case_has(locale_installed(c.locale), the_locale(c.locale)))
            continue;
        write_version_file(c.bytes);
        const std::filesystem::path log = dir_ / "faults";
        std::filesystem::remove(log);
        process program(dir_, {.locale = c.locale,
                               .environment = {"LD_PRELOAD=" VERSION_TITLE_FAULTY_IO,
                                               "FAULTY_IO_PROGRAM=version-title",
                                               "FAULTY_IO_LOG=" + log.string(),
                                               "ASAN_OPTIONS=verify_asan_link_order=0"}});
        EXPECT_EQ(program.read_title(start_timeout), title(c.title));
        const std::optional<timespec> period = sleep_requested(program.pid());
        ASSERT_TRUE(period) << "not asleep";
        EXPECT_EQ(period->tv_sec, 59) << "the rest of the interrupted minute";
        EXPECT_EQ(program.errors(), "");
        std::ifstream noted(log);
        const std::string faults((std::istreambuf_iterator<char>(noted)), {});
        for (const char fault : std::string_view("orswpn"))
            EXPECT_NE(faults.find(fault), std::string::npos) << "no fault '" << fault << "'";
    }
}

// Anything else written to the terminal between two writes of the sequence
// would break it, so a title that fits one piece goes out in one write.
TEST_F(program_test, sends_a_short_title_in_one_write)
{
    const struct {
        const char *locale;
        std::optional<std::string> bytes; // nothing: no file
        std::string title;
    } cases[] = {
        // Read as UTF-8, in place.
        {"C.UTF-8", "2.4.1\r\n", "2.4.1"},
        // ASCII, shown with the bytes a single-byte terminal obeys taken out.
        {"C", "2.4.1", "2.4.1"},
        // Through the character set's encoder.
        {"ru_RU.KOI8-R", "\xF7\xC5\xD2\xD3\xC9\xD1 2.4.1", "\xF7\xC5\xD2\xD3\xC9\xD1 2.4.1"},
        // The sequence's two ends alone.
        {"C.UTF-8", "", ""},
        {"C.UTF-8", std::nullopt, "Default Title"},
        // Just within one piece.
        {"C.UTF-8", std::string(1000, 'x'), std::string(1000, 'x')},
        // A piece exactly, in each way a piece is made; the last character
        // ends on its last byte.
        {"C.UTF-8", std::string(1024, 'x'), std::string(1024, 'x')},
        {"C.UTF-8", std::string(1022, 'x') + "\u00E9", std::string(1022, 'x') + "\u00E9"},
        {"C", std::string(1024, 'x'), std::string(1024, 'x')},
        {"ru_RU.KOI8-R", std::string(1022, 'x') + "\xF7", std::string(1022, 'x') + "\xF7"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.title.substr(0, 20));
        if (!case_has(locale_installed(c.locale), the_locale(c.locale)))
            continue;
        std::filesystem::remove(dir_ / version_file_path);
        if (c.bytes)
            write_version_file(*c.bytes);
        const std::filesystem::path log = dir_ / "calls";
        std::filesystem::remove(log);
        process program(dir_,
                        {.locale = c.locale,
                         .environment = {"LD_PRELOAD=" VERSION_TITLE_FAULTY_IO,
                                         "FAULTY_IO_PROGRAM=version-title", "FAULTY_IO_FAULTS=none",
                                         "FAULTY_IO_LOG=" + log.string(),
                                         "ASAN_OPTIONS=verify_asan_link_order=0"}});
        EXPECT_EQ(program.read_title(start_timeout), title(c.title));
        std::ifstream noted(log);
        const std::string calls((std::istreambuf_iterator<char>(noted)), {});
        EXPECT_EQ(std::count(calls.begin(), calls.end(), 'W'), 1) << calls;
    }
}

// Another program writing to the same terminal at the same moment, as a shell
// drawing its prompt does, never lands inside the sequence.
TEST_F(program_test, keeps_its_title_whole_beside_another_writer)
{
    write_version_file("2.4.1");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        process program(dir_, {});
        std::atomic<bool> done = false;
        std::thread other([&done, name = program.terminal_name()] {
            const int fd = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            constexpr std::string_view colour = "\x1b[32m+\x1b[0m";
            while (fd >= 0 && !done && ::write(fd, colour.data(), colour.size()) > 0) {
            }
            if (fd >= 0)
                ::close(fd);
        });
        const std::string screen = program.read_title(start_timeout);
        done = true;
        // Nobody reads the terminal now: a writer held up by a full one is
        // let go as its other end closes.
        program.close_terminal();
        other.join();
        EXPECT_NE(screen.find(title("2.4.1")), std::string::npos) << screen;
    }
}

class titles : public program_test, public ::testing::WithParamInterface<text_case>
{
};

TEST_P(titles, reach_the_terminal)
{
    const text_case &c = GetParam();
    SKIP_WITHOUT(locale_installed(c.locale), the_locale(c.locale));
    write_version_file(c.bytes);
    process program(dir_, {.locale = c.locale});
    EXPECT_EQ(program.read_title(start_timeout), title(c.title));
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.output(), "");
    EXPECT_EQ(program.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(program_test, titles, ::testing::ValuesIn(text_cases()),
                         [](const auto &info) { return std::string(info.param.name); });
class boundary_titles : public program_test, public ::testing::WithParamInterface<boundary_case>
{
};

TEST_P(boundary_titles, reach_the_terminal_whole)
{
    const text_case c = make_case(GetParam());
    SKIP_WITHOUT(locale_installed(c.locale), the_locale(c.locale));
    write_version_file(c.bytes);
    process program(dir_, {.locale = c.locale});
    const std::string screen = program.read_title(start_timeout);
    // Compared whole, and not printed: the titles run to hundreds of kilobytes.
    EXPECT_TRUE(screen == title(c.title)) << screen.size() << " bytes, not " << c.title.size() + 5;
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(program_test, boundary_titles, ::testing::ValuesIn(boundary_cases(false)),
                         [](const auto &info) { return info.param.name; });

TEST_F(program_test, arguments_are_ignored)
{
    write_version_file("2.4.1\r\n");
    process program(dir_, {.arguments = {"--help", "-v", "9.9"}});
    EXPECT_EQ(program.read_title(start_timeout), title("2.4.1"));
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.errors(), "");
}

TEST_F(program_test, the_fallback_title_shows_in_every_locale)
{
    for (const std::string &locale : case_locales()) {
        SCOPED_TRACE(locale);
        if (!case_has(locale_installed(locale.c_str()), the_locale(locale)))
            continue;
        process program(dir_, {.locale = locale});
        EXPECT_EQ(program.read_title(start_timeout), title("Default Title"));
    }
}

TEST_F(program_test, a_locale_never_installed_gives_the_title_in_c)
{
    // As in most containers: the environment names a locale that was never
    // installed, often with no locale archive at all. Neither is a want of
    // memory; the program reads the file in C, as UTF-8.
    SKIP_WITHOUT(system_locales_replaceable(),
                 std::string("a mount namespace of the test's own (as root, or in a user "
                             "namespace)"));
    // An archive made here, not the machine's, which other jobs may rewrite.
    const std::filesystem::path prefix = dir_ / "archived";
    const std::filesystem::path archived = prefix / "usr/lib/locale";
    std::filesystem::create_directories(archived);
    const command_result made = run_command(
        {"localedef", "--prefix=" + prefix.string(), "--add-to-archive", "/usr/lib/locale/C.utf8"});
    ASSERT_EQ(made.status, 0) << made.errors;

    const struct {
        std::filesystem::path system_locales; // empty: nothing at all
        std::string locale;                   // LC_ALL; empty: unset
        std::vector<std::string> environment;
    } cases[] = {
        {"", "", {"LANG=en_US.UTF-8"}},
        {"", "en_US.UTF-8", {}},
        // An archive that holds C.UTF-8 alone.
        {archived, "", {"LANG=en_US.UTF-8"}},
        {archived, "en_US.UTF-8", {}},
    };
    const std::string label = "2.4.1 \u00E9";
    write_version_file(label);
    for (const auto &c : cases) {
        SCOPED_TRACE((c.system_locales.empty() ? "no archive, " : "an archive, ") +
                     (c.locale.empty() ? c.environment.front() : "LC_ALL=" + c.locale));
        const launch_options options{.terminal = false,
                                     .locale = c.locale,
                                     .arguments = {"-c", "ls -A /usr/lib/locale"},
                                     .environment = c.environment,
                                     .system_locales = c.system_locales};
        // What the child finds there, so that each case takes its own way.
        child_process look("/bin/sh", dir_, options);
        ASSERT_TRUE(look.wait(start_timeout)) << "ls still running";
        ASSERT_EQ(look.output(), c.system_locales.empty() ? "" : "locale-archive\n");

        process program(
            dir_,
            {.locale = c.locale, .environment = c.environment, .system_locales = c.system_locales});
        EXPECT_EQ(program.read_title(start_timeout), title(label));
        EXPECT_TRUE(program.running());
        EXPECT_EQ(program.errors(), "");
    }
}

class invalid_files : public program_test, public ::testing::WithParamInterface<invalid_case>
{
};

TEST_P(invalid_files, end_with_one_line_and_status_1)
{
    const invalid_case &c = GetParam();
    SKIP_WITHOUT(locale_installed(c.locale), the_locale(c.locale));
    write_version_file(c.bytes);
    process program(dir_, {.locale = c.locale});
    const std::optional<int> status = program.wait();
    ASSERT_TRUE(status) << "still running";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(program.errors(), "version-title: C:\\version.txt: " + c.reason + "\n");
    EXPECT_EQ(program.watch_terminal(100ms), "") << "no title is set";
}

INSTANTIATE_TEST_SUITE_P(program_test, invalid_files, ::testing::ValuesIn(invalid_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

void write_file(const std::filesystem::path &path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A writer for the FIFO at path, once a reader has opened it.
int open_fifo_writer(const std::filesystem::path &path)
{
    const auto deadline = std::chrono::steady_clock::now() + start_timeout;
    for (;;) {
        // Without a reader this fails with ENXIO instead of blocking.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() > deadline)
            return fd;
        std::this_thread::sleep_for(5ms);
    }
}

// Big enough to take many reads, small enough to cross a terminal quickly.
void make_fifo(const std::filesystem::path &path)
{
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
}

void feed_fifo_in_parts(const std::filesystem::path &path)
{
    const int fd = open_fifo_writer(path);
    ASSERT_GE(fd, 0);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    for (const std::string_view part : {"  2.4", ".1\r\n"}) {
        EXPECT_EQ(::write(fd, part.data(), part.size()), static_cast<ssize_t>(part.size()));
        std::this_thread::sleep_for(100ms);
    }
    ::close(fd);
}

constexpr std::size_t growing_start = 1 << 20;
constexpr std::size_t sparse_size = 1 << 20;

// True once the process sleeps in its idle loop.
bool is_idle(pid_t pid)
{
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    wchan >> where;
    return where.find("nanosleep") != std::string::npos;
}

// A file that claims more bytes than any string can hold, on a file system
// that keeps it sparse.
std::filesystem::path huge_file()
{
    return "/dev/shm/version-title-test-huge-" + std::to_string(::getpid());
}

// An unusual or hostile version file gives a title or exit status 1 with one
// line, and nothing else: no crash, no hang, no other output.
struct fault_case {
    const char *name;
    void (*make)(const std::filesystem::path &version_file);
    // Runs beside the program, while it starts and reads; may be null.
    void (*feed)(const std::filesystem::path &version_file);
    bool (*title_is_right)(std::string_view body); // null: the program fails
    std::string reason;                            // why it fails
    launch_options options;
    long max_kib; // 0: any; else the peak on failure, or what stays resident once idle
};

void PrintTo(const fault_case &c, std::ostream *os)
{
    *os << c.name;
}

// One line naming the file and the reason; a reason that ends in "offset "
// is followed by any offset.
bool is_failure_line(std::string_view line, const std::string &reason)
{
    const std::string start = "version-title: C:\\version.txt: " + reason;
    if (!reason.ends_with("offset "))
        return line == start + "\n";
    if (!line.starts_with(start) || !line.ends_with('\n'))
        return false;
    const std::string_view offset = line.substr(start.size(), line.size() - start.size() - 1);
    return !offset.empty() && offset.find_first_not_of("0123456789") == offset.npos;
}

class faults : public program_test, public ::testing::WithParamInterface<fault_case>
{
};

TEST_P(faults, give_a_title_or_one_line_and_status_1)
{
    const fault_case &c = GetParam();
    SKIP_WITHOUT(locale_installed(c.options.locale.c_str()), the_locale(c.options.locale));
    c.make(version_file());
    process program(dir_, c.options);
    std::thread feeder;
    if (c.feed != nullptr)
        feeder = std::thread(c.feed, version_file());

    if (c.title_is_right != nullptr) {
        // The terminal is read all the while, so a long title never blocks.
        const std::string screen = program.read_title(start_timeout);
        if (!screen.starts_with("\x1b]2;") || !screen.ends_with("\a")) {
            const std::optional<int> status = program.wait();
            FAIL() << "no title: " << ::testing::PrintToString(screen.substr(0, 80))
                   << ", exit status " << status.value_or(-1) << ", errors "
                   << ::testing::PrintToString(program.errors());
        }
        const std::string_view body = std::string_view(screen).substr(4, screen.size() - 5);
        EXPECT_TRUE(c.title_is_right(body)) << ::testing::PrintToString(body.substr(0, 80));
        EXPECT_TRUE(program.running());
        EXPECT_EQ(program.errors(), "");
        if (c.max_kib > 0 && !under_address_sanitizer) {
            const auto deadline = std::chrono::steady_clock::now() + start_timeout;
            while (!is_idle(program.pid()) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            EXPECT_LE(read_process_state(program.pid()).resident_kib, c.max_kib)
                << "KiB resident once idle";
        }
    } else {
        rusage usage{};
        const std::optional<int> status = program.wait(&usage);
        ASSERT_TRUE(status) << "still running";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        if (c.options.errors == error_stream::pipe) {
            EXPECT_TRUE(is_failure_line(program.errors(), c.reason)) << program.errors();
        }
        EXPECT_EQ(program.watch_terminal(100ms), "") << "no title is set";
        if (c.max_kib > 0 && !under_address_sanitizer) {
            EXPECT_GT(usage.ru_maxrss, 0) << "a peak is reported at all";
            EXPECT_LE(usage.ru_maxrss, c.max_kib) << "KiB at the peak";
        }
    }
    EXPECT_EQ(program.output(), "");
    if (feeder.joinable())
        feeder.join();
    std::filesystem::remove(huge_file());
}

constexpr std::size_t large_size = 32 << 20;

// The peak memory of holding so many bytes once, with room for the rest of
// the process.
constexpr long held_once(std::size_t bytes)
{
    return static_cast<long>(bytes / 1024 * 105 / 100 + 4096);
}

bool is_typical(std::string_view body)
{
    return body == "2.4.1";
}

// Unused where the sanitizers leave out the cases with a limit on files.
[[maybe_unused]] void make_typical(const std::filesystem::path &path)
{
    write_file(path, "2.4.1\r\n");
}

void make_invalid(const std::filesystem::path &path)
{
    write_file(path, "2.4\xFF.1");
}

const fault_case fault_cases[] = {
    {"directory",
     [](const auto &path) { std::filesystem::create_directory(path); },
     nullptr,
     nullptr,
     "Is a directory",
     {},
     0},
    {"dangling_link",
     [](const auto &path) { std::filesystem::create_symlink("nowhere", path); },
     nullptr,
     [](std::string_view body) { return body == "Default Title"; },
     "",
     {},
     0},
    {"link_loop",
     [](const auto &path) { std::filesystem::create_symlink(path.filename(), path); },
     nullptr,
     nullptr,
     "Too many levels of symbolic links",
     {},
     0},
    {"unreadable",
     [](const auto &path) {
         write_file(path, "2.4.1");
         std::filesystem::permissions(path, std::filesystem::perms::none);
     },
     nullptr,
     nullptr,
     "Permission denied",
     {.unprivileged = true},
     0},
    // Written in two parts: a short read is no end of a FIFO.
    {"fifo", make_fifo, feed_fifo_in_parts, is_typical, "", {}, 0},
    {"fifo_in_a_multibyte_locale",
     make_fifo,
     feed_fifo_in_parts,
     is_typical,
     "",
     {.locale = "ja_JP.EUC-JP"},
     0},
    {"growing_file",
     [](const auto &path) { write_file(path, std::string(growing_start, 'a')); },
     [](const auto &path) {
         std::ofstream file(path, std::ios::binary | std::ios::app);
         const std::string chunk(64 << 10, 'a');
         for (int i = 0; i < 16; ++i)
             file.write(chunk.data(), static_cast<std::streamsize>(chunk.size())).flush();
     },
     [](std::string_view body) {
         return body.size() >= growing_start && body.find_first_not_of('a') == body.npos;
     },
     "",
     {},
     0},
    // NUL is a character like any other, and no control reaches the terminal.
    {"sparse_zeros",
     [](const auto &path) {
         write_file(path, "");
         std::filesystem::resize_file(path, sparse_size);
     },
     nullptr,
     [](std::string_view body) {
         return body.size() == sparse_size && body.find_first_not_of('?') == body.npos;
     },
     "",
     {},
     0},
    // Endless noise: the first bad byte ends the read, and with it the memory.
    {"link_to_urandom",
     [](const auto &path) { std::filesystem::create_symlink("/dev/urandom", path); },
     nullptr,
     nullptr,
     "invalid UTF-8 at byte offset ",
     {},
     32 << 10},
    {"size_no_string_holds",
     [](const auto &path) {
         write_file(huge_file(), "");
         ASSERT_EQ(::truncate(huge_file().c_str(), std::numeric_limits<off_t>::max()), 0);
         std::filesystem::create_symlink(huge_file(), path);
     },
     nullptr,
     nullptr,
     "File too large",
     {},
     0},
// The converter's own files cannot be opened either: not a missing
// converter. For a table of single bytes, and for the converter itself.
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers need files of their own: UndefinedBehaviorSanitizer
    // checks a vtable through a pipe, and finds none without a descriptor.
    {"too_many_open_files_for_single_bytes",
     make_typical,
     nullptr,
     nullptr,
     "Too many open files",
     {.locale = "en_US.ISO-8859-1", .limits = {{RLIMIT_NOFILE, 4}}},
     0},
    {"too_many_open_files_for_eucjp",
     make_typical,
     nullptr,
     nullptr,
     "Too many open files",
     {.locale = "ja_JP.EUC-JP", .limits = {{RLIMIT_NOFILE, 4}}},
     0},
    {"too_many_open_files_for_big5hkscs",
     make_typical,
     nullptr,
     nullptr,
     "Too many open files",
     {.locale = "zh_HK.BIG5-HKSCS", .limits = {{RLIMIT_NOFILE, 4}}},
     0},
    {"four_open_files_are_enough_in_utf8",
     make_typical,
     nullptr,
     is_typical,
     "",
     {.limits = {{RLIMIT_NOFILE, 4}}},
     0},
#endif
    // The failure line cannot be written; the status stays 1.
    {"error_on_a_broken_pipe",
     make_invalid,
     nullptr,
     nullptr,
     "",
     {.errors = error_stream::broken_pipe},
     0},
    {"error_closed", make_invalid, nullptr, nullptr, "", {.errors = error_stream::closed}, 0},
    {"error_to_a_file_that_may_not_grow",
     make_invalid,
     nullptr,
     nullptr,
     "",
     {.errors = error_stream::file, .limits = {{RLIMIT_FSIZE, 0}}},
     0},
    // The text is held once, not in a buffer that doubled as it grew: the
    // peak stays near the size of what was read.
    {"large_file_held_once",
     [](const auto &path) { write_file(path, std::string(large_size, 'a') + "\xFF"); },
     nullptr,
     nullptr,
     "invalid UTF-8 at byte offset " + std::to_string(large_size),
     {},
     held_once(large_size)},
    {"large_single_byte_file_held_once",
     [](const auto &path) { write_file(path, std::string(large_size, 'a') + "\xA5"); },
     nullptr,
     nullptr,
     "invalid ISO-8859-3 at byte offset " + std::to_string(large_size),
     {.locale = "mt_MT.ISO-8859-3"},
     held_once(large_size)},
    // Letters that take two bytes of UTF-8 only late in the file: the text
    // outgrows the input where most of it is already read.
    {"late_letters_held_once",
     [](const auto &path) {
         write_file(path, std::string(large_size - large_size / 10, 'a') +
                              std::string(large_size / 10, '\xE9') + "\xA5");
     },
     nullptr,
     nullptr,
     "invalid ISO-8859-3 at byte offset " + std::to_string(large_size),
     {.locale = "mt_MT.ISO-8859-3"},
     held_once(large_size + large_size / 10)},
    // Two bytes of GB18030 become three of UTF-8.
    {"large_growing_text_held_once",
     [](const auto &path) {
         std::string text;
         for (std::size_t i = 0; i < large_size / 2; ++i)
             text += "\xD6\xD0";
         write_file(path, text + "\xFF");
     },
     nullptr,
     nullptr,
     "invalid GB18030 at byte offset " + std::to_string(large_size),
     {.locale = "zh_CN.GB18030"},
     held_once(large_size / 2 * 3)},
    // A long title is let go once it is set.
    {"long_title_let_go",
     [](const auto &path) { write_file(path, std::string(large_size / 4, 'a')); },
     nullptr,
     [](std::string_view body) { return body.size() == large_size / 4; },
     "",
     {},
     static_cast<long>(large_size / 4 / 1024 / 2)},
};

INSTANTIATE_TEST_SUITE_P(program_test, faults, ::testing::ValuesIn(fault_cases),
                         [](const auto &info) { return std::string(info.param.name); });

#if !defined(__SANITIZE_ADDRESS__)
TEST_F(program_test, text_twice_its_input_fits_where_ascii_does)
{
    // Room is reserved for twice the file, which Cyrillic in KOI8-R fills
    // exactly; it must not take more address space than ASCII does.
    const char locale[] = "ru_RU.KOI8-R";
    SKIP_WITHOUT(locale_installed(locale), the_locale(locale));
    constexpr std::size_t file_size = 8 << 20;
    const auto titled = [&](char byte, rlim_t limit) {
        const std::string label(file_size, byte);
        write_version_file(label);
        process program(dir_, {.locale = locale, .limits = {{RLIMIT_AS, limit}}});
        return program.read_title(start_timeout) == title(label);
    };
    rlim_t enough = 0;
    for (rlim_t mib = 16; mib <= 128 && enough == 0; mib += 4)
        if (titled('v', mib << 20))
            enough = mib << 20;
    ASSERT_NE(enough, 0u) << "ASCII never fits";
    EXPECT_TRUE(titled('\xC1', enough + (8 << 20)))
        << "Cyrillic does not fit in " << ((enough >> 20) + 8) << " MiB";
}

TEST_F(program_test, the_peak_leaves_out_what_the_test_runner_holds)
{
    // A process forked from the runner starts with the runner's resident
    // memory counted in its own peak.
    const std::vector<char> held(256 << 20, 'x');
    ASSERT_GE(read_process_state(::getpid()).resident_kib, 256 << 10) << "KiB held";
    make_invalid(version_file());
    process program(dir_, {});
    rusage usage{};
    const std::optional<int> status = program.wait(&usage);
    ASSERT_TRUE(status) << "still running";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_GT(usage.ru_maxrss, 0) << "a peak is reported at all";
    EXPECT_LE(usage.ru_maxrss, held_once(0)) << "KiB at the peak";
}

TEST_F(program_test, little_memory_gives_one_line_or_the_title)
{
    // From too little for the file to just enough: never a crash, and each
    // way out at some limit, so the limits cross the line between them.
    constexpr std::size_t file_size = 8 << 20;
    const struct {
        const char *locale;
        const char *letter; // e with acute
    } cases[] = {{"C.UTF-8", "\xC3\xA9"}, {"en_US.ISO-8859-1", "\xE9"}};
    for (const auto &[locale, letter] : cases) {
        if (!case_has(locale_installed(locale), the_locale(locale)))
            continue;
        const std::string label = std::string(file_size, 'a') + letter;
        write_version_file(label);
        bool failed = false;
        bool titled = false;
        // Fine steps where the program can barely start: too little even for
        // an exception to be thrown.
        std::vector<rlim_t> limits;
        for (rlim_t kib = 1024; kib < 4096; kib += 64)
            limits.push_back(kib << 10);
        for (rlim_t mib = 4; mib <= 64; mib += 4)
            limits.push_back(mib << 20);
        for (const rlim_t limit : limits) {
            SCOPED_TRACE(std::string(locale) + ", address space " + std::to_string(limit >> 10) +
                         " KiB");
            process program(dir_, {.locale = locale, .limits = {{RLIMIT_AS, limit}}});
            const std::string screen = program.read_title(start_timeout);
            if (screen.empty()) {
                const std::optional<int> status = program.wait();
                ASSERT_TRUE(status) << "neither a title nor an end";
                ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
                // The loader could not map the program, which never ran.
                if (WEXITSTATUS(*status) == 127 && !program.errors().starts_with("version-title"))
                    continue;
                EXPECT_EQ(WEXITSTATUS(*status), 1);
                EXPECT_EQ(program.errors(),
                          "version-title: C:\\version.txt: Cannot allocate memory\n");
                failed = true;
            } else {
                EXPECT_EQ(screen, title(label));
                EXPECT_TRUE(program.running());
                EXPECT_EQ(program.errors(), "");
                titled = true;
            }
        }
        EXPECT_TRUE(failed && titled) << "the limits do not cross the line";
    }
}

TEST_F(program_test, little_memory_never_reads_in_another_character_set)
{
    // The C library maps a locale's data whole to take up the locale (the
    // file of its character set, from the directory LOCPATH names); with too
    // little room for it, the locale is lost, and é in Latin-1 would be read
    // as invalid UTF-8. From too little to start to enough for the data and
    // more, every limit gives the title or fails for want of memory.
    constexpr char locale[] = "en_US.ISO-8859-1";
    SKIP_WITHOUT(locale_installed(locale), the_locale(locale));
    write_version_file("\xE9");
    const char *locales = std::getenv("LOCPATH");
    ASSERT_NE(locales, nullptr) << "no LOCPATH";
    std::error_code error;
    const auto data =
        std::filesystem::file_size(std::filesystem::path(locales) / locale / "LC_CTYPE", error);
    ASSERT_FALSE(error) << the_locale(locale) << " is no directory of files";
    bool failed = false;
    bool titled = false;
    for (rlim_t limit = 1 << 20; limit < data + (16 << 20); limit += 512 << 10) {
        SCOPED_TRACE("address space " + std::to_string(limit >> 10) + " KiB");
        process program(dir_, {.locale = locale, .limits = {{RLIMIT_AS, limit}}});
        const std::string screen = program.read_title(start_timeout);
        if (!screen.empty()) {
            EXPECT_EQ(screen, title("\xE9"));
            titled = true;
            continue;
        }
        const std::optional<int> status = program.wait();
        ASSERT_TRUE(status) << "neither a title nor an end";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        if (WEXITSTATUS(*status) == 127 && !program.errors().starts_with("version-title"))
            continue; // the loader could not map the program
        EXPECT_EQ(program.errors(), "version-title: C:\\version.txt: Cannot allocate memory\n");
        failed = true;
    }
    EXPECT_TRUE(failed && titled) << "the limits do not cross the line";
}

TEST_F(program_test, a_stack_too_small_ends_the_program_before_it_looks_for_the_file)
{
    // At each limit on the stack, from too small to start: the program sets
    // the title or fails with its line, or dies before it opens anything;
    // never once it has looked for the file, which a failure's line or the
    // title, after a character set's converter is loaded, may need more
    // stack than reading it.
    const struct {
        const char *locale;
        std::optional<std::string> label; // none: no file
        std::string title;                // empty: the program fails
    } cases[] = {
        {"C", "2.4.1 \u00E9", "2.4.1 \u00E9"},
        {"C.UTF-8", "2.4.1 \u00E9", "2.4.1 \u00E9"},
        {"C.UTF-8", "2.4.1 \xFF", ""},
        // A letter shown as '?' takes another way to the terminal.
        {"ru_RU.CP1251", "2.4.1 \x80 \xC2", "2.4.1 ? \xC2"},
        {"ru_RU.CP1251", "2.4.1 \x98", ""},
        {"ru_RU.KOI8-R", std::nullopt, "Default Title"},
        {"zh_HK.BIG5-HKSCS", "2.4.1 \x88\x62", "2.4.1 \x88\x62"},
        {"zh_HK.BIG5-HKSCS", "2.4.1 \xFF", ""},
    };
    for (const auto &c : cases) {
        if (!case_has(locale_installed(c.locale), the_locale(c.locale)))
            continue;
        std::filesystem::remove(version_file());
        if (c.label)
            write_version_file(*c.label);
        const std::filesystem::path log = dir_ / "calls";
        bool done = false;
        // The kernel counts the limit in whole pages; where in its page main's
        // frame starts moves with the size of the environment above it.
        for (rlim_t kib = 8; kib <= 40; kib += 4)
            for (std::size_t padding = 0; padding < 4096; padding += 256) {
                SCOPED_TRACE(std::string(c.locale) + " " + ::testing::PrintToString(c.label) +
                             ", stack " + std::to_string(kib) + " KiB, environment " +
                             std::to_string(padding) + " bytes more");
                std::filesystem::remove(log);
                process program(
                    dir_, {.locale = c.locale,
                           .limits = {{RLIMIT_STACK, kib << 10}},
                           .environment = {"LD_PRELOAD=" VERSION_TITLE_FAULTY_IO,
                                           "FAULTY_IO_PROGRAM=version-title",
                                           "FAULTY_IO_FAULTS=none", "FAULTY_IO_LOG=" + log.string(),
                                           "PADDING=" + std::string(padding, 'x')}});
                const std::string screen = c.title.empty() ? "" : program.read_title(start_timeout);
                if (!c.title.empty() && screen == title(c.title)) {
                    done = true;
                    continue;
                }
                const std::optional<int> status = program.wait();
                ASSERT_TRUE(status) << "neither a title nor an end";
                if (c.title.empty() && WIFEXITED(*status) && WEXITSTATUS(*status) == 1 &&
                    program.errors().starts_with("version-title: C:\\version.txt: invalid")) {
                    done = true;
                    continue;
                }
                std::ifstream calls(log);
                EXPECT_TRUE(WIFSIGNALED(*status) &&
                            calls.peek() == std::ifstream::traits_type::eof())
                    << "ended by " << (WIFSIGNALED(*status) ? "signal " : "status ")
                    << (WIFSIGNALED(*status) ? WTERMSIG(*status) : WEXITSTATUS(*status))
                    << " once it had looked for the file";
            }
        EXPECT_TRUE(done) << "no limit was enough";
    }
}
#endif

// The descriptors a process holds, by number, with what they refer to. Built
// with the sanitizers, the program opens and closes a pipe at each check of an
// object's type: one listed may be gone before its link is read, and is left
// out.
std::map<int, std::string> descriptors(pid_t pid)
{
    std::map<int, std::string> open;
    const std::filesystem::path dir = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code listing;
    for (std::filesystem::directory_iterator entry(dir, listing), end; !listing && entry != end;
         entry.increment(listing)) {
        std::error_code reading;
        const std::filesystem::path target = std::filesystem::read_symlink(entry->path(), reading);
        if (!reading)
            open[std::stoi(entry->path().filename())] = target;
    }
    return open;
}

bool is_close_on_exec(pid_t pid, int fd)
{
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    for (std::string field; info >> field;) {
        if (field == "flags:") {
            std::string octal;
            info >> octal;
            return (std::stoul(octal, nullptr, 8) & O_CLOEXEC) != 0;
        }
    }
    return false;
}

// Waits until the process holds exactly `count` descriptors.
std::map<int, std::string> wait_for_descriptors(pid_t pid, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + start_timeout;
    std::map<int, std::string> open = descriptors(pid);
    while (open.size() != count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        open = descriptors(pid);
    }
    return open;
}

TEST_F(program_test, descriptors_are_close_on_exec_and_released)
{
    // A FIFO holds the program inside its read, with the file open.
    ASSERT_EQ(::mkfifo(version_file().c_str(), 0644), 0);
    process program(dir_, {});
    const int writer = open_fifo_writer(version_file());
    ASSERT_GE(writer, 0);
    std::map<int, std::string> open = wait_for_descriptors(program.pid(), 4);
    ASSERT_EQ(open.size(), 4u);
    const auto file = std::prev(open.end());
    EXPECT_EQ(std::filesystem::path(file->second).filename(), version_file_path);
    EXPECT_TRUE(is_close_on_exec(program.pid(), file->first));

    // A title longer than the terminal buffers holds it inside its write,
    // with the terminal open and the file closed.
    const std::string label(1 << 20, 'x');
    ::fcntl(writer, F_SETFL, ::fcntl(writer, F_GETFL) & ~O_NONBLOCK);
    ASSERT_EQ(::write(writer, label.data(), label.size()), static_cast<ssize_t>(label.size()));
    ::close(writer);
    std::this_thread::sleep_for(200ms);
    open = wait_for_descriptors(program.pid(), 4);
    ASSERT_EQ(open.size(), 4u);
    const auto terminal = std::prev(open.end());
    EXPECT_EQ(terminal->second, "/dev/tty");
    EXPECT_TRUE(is_close_on_exec(program.pid(), terminal->first));

    // Idle: the standard three and nothing else.
    EXPECT_EQ(program.read_title(start_timeout), title(label));
    open = wait_for_descriptors(program.pid(), 3);
    EXPECT_EQ(open.size(), 3u);
    EXPECT_EQ(open.begin()->first, 0);
}

TEST_F(program_test, a_terminal_named_by_the_file_never_becomes_its_terminal)
{
    // Started without a terminal, the program reads its label from a
    // pseudo-terminal; were that to become its controlling terminal, the
    // title would go there.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    termios mode{};
    ::tcgetattr(master, &mode);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(master, TCSANOW, &mode);
    std::filesystem::create_symlink(::ptsname(master), version_file());

    process program(dir_, {.terminal = false});
    const std::string_view input = "2.4.1\n\x04"; // a line, then end of file
    ASSERT_EQ(::write(master, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    const auto deadline = std::chrono::steady_clock::now() + start_timeout;
    while (!is_idle(program.pid()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(is_idle(program.pid()));

    std::string shown(4096, '\0');
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    const ssize_t n = ::read(master, shown.data(), shown.size());
    EXPECT_LE(n, 0) << ::testing::PrintToString(shown.substr(0, n > 0 ? n : 0));
    EXPECT_EQ(program.errors(), "");
    ::close(master);
}

TEST_F(program_test, runs_silently_without_a_terminal)
{
    write_version_file("2.4.1");
    process program(dir_, {.terminal = false});
    std::this_thread::sleep_for(1000ms);
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.output(), "");
    EXPECT_EQ(program.errors(), "");
}

struct stop_case {
    const char *name;
    int signal;
    bool close_terminal; // the window goes away, and with it the terminal
};

void PrintTo(const stop_case &c, std::ostream *os)
{
    *os << c.name;
}

class stops : public program_test, public ::testing::WithParamInterface<stop_case>
{
};

TEST_P(stops, end_the_process_by_default)
{
    const stop_case &c = GetParam();
    process program(dir_, {});
    ASSERT_EQ(program.read_title(start_timeout), title("Default Title"));
    if (c.close_terminal)
        program.close_terminal();
    else
        ::kill(program.pid(), c.signal);
    const std::optional<int> status = program.wait();
    ASSERT_TRUE(status) << "still running";
    ASSERT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), c.signal);
}

const stop_case stop_cases[] = {
    {"interrupt", SIGINT, false},
    {"terminate", SIGTERM, false},
    {"hang_up", SIGHUP, false},
    {"terminal_closed", SIGHUP, true},
};

// A title cut short would leave the terminal taking all that follows for
// part of it: a signal sent while a long one is written acts once it is done.
TEST_F(program_test, a_stop_while_the_title_is_written_waits_for_its_end)
{
    // Far more than a pseudo-terminal holds unread.
    const std::string label(500'000, 'x');
    write_version_file(label);
    // Each signal whose default action ends the process, not only the
    // keyboard's and the terminal's.
    const struct {
        const char *name;
        int signal;
    } cases[] = {
        {"interrupt", SIGINT},
        {"terminate", SIGTERM},
        {"hang_up", SIGHUP},
        {"quit", SIGQUIT}, // and dumps core, where a limit allows
        {"user", SIGUSR1},
        {"alarm", SIGALRM},
        {"processor_time", SIGXCPU}, // its handler is the reading's alone
        {"real_time", SIGRTMIN + 2},
        // The two the C library keeps for its threads, which its
        // sigprocmask will not hold, sent by number.
        {"reserved_real_time", __SIGRTMIN},
        {"reserved_real_time_2", __SIGRTMIN + 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        process program(dir_, {.limits = {{RLIMIT_CORE, 0}}});
        ASSERT_TRUE(program.terminal_has_output(start_timeout));
        ::kill(program.pid(), c.signal);
        const std::string screen = program.read_title(start_timeout);
        EXPECT_TRUE(screen == title(label))
            << screen.size() << " bytes, ending "
            << ::testing::PrintToString(
                   screen.substr(screen.size() - std::min<std::size_t>(screen.size(), 8)));
        const std::optional<int> status = program.wait();
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal);
    }
}

// Whether the process sleeps in a system call within the timeout.
bool blocked(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + start_timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
        long number = -1;
        if (!call.is_open())
            return false;
        if (call >> number && read_process_state(pid).state == 'S')
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Restarts a terminal's output stopped as by Ctrl-S.
bool restart_output(const std::string &terminal_name)
{
    const int tty = ::open(terminal_name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    const bool restarted = tty >= 0 && ::tcflow(tty, TCOON) == 0;
    if (tty >= 0)
        ::close(tty);
    return restarted;
}

TEST_F(program_test, a_terminal_that_takes_no_output_keeps_no_stop_waiting)
{
    const struct {
        const char *name;
        std::size_t length;
        int signal;
    } cases[] = {
        {"interrupt", 5, SIGINT},
        {"terminate", 5, SIGTERM},
        {"hang_up", 5, SIGHUP},
        {"long_title", 500'000, SIGTERM}, // more than the terminal holds
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_version_file(std::string(c.length, 'x'));
        process program(dir_, {.output_stopped = true});
        ASSERT_TRUE(blocked(program.pid()));
        ::kill(program.pid(), c.signal);
        const std::optional<int> status = program.wait();
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal);
        // Nothing of a sequence was left behind to swallow what follows.
        ASSERT_TRUE(restart_output(program.terminal_name()));
        EXPECT_EQ(program.watch_terminal(200ms), "");
    }

    // Held, not lost: the title follows once output goes on.
    write_version_file("2.4.1");
    process program(dir_, {.output_stopped = true});
    ASSERT_TRUE(blocked(program.pid()));
    ASSERT_TRUE(restart_output(program.terminal_name()));
    EXPECT_EQ(program.read_title(start_timeout), title("2.4.1"));
    EXPECT_TRUE(program.running());
}

TEST_F(program_test, leaves_blocked_what_its_parent_blocked)
{
    process program(dir_, {.blocked_signals = {SIGHUP}});
    ASSERT_EQ(program.read_title(start_timeout), title("Default Title"));
    ::kill(program.pid(), SIGHUP);
    ::kill(program.pid(), SIGTERM);
    const std::optional<int> status = program.wait();
    ASSERT_TRUE(status) << "still running";
    // Of two pending, the lower is taken first: SIGHUP, had it been let go.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;

    // While a title is written too, a signal that the title leaves free to
    // act, as faults of the program's own, stays blocked where the parent
    // blocked it.
    const std::string label(500'000, 'x');
    write_version_file(label);
    process writing(dir_, {.limits = {{RLIMIT_CORE, 0}}, .blocked_signals = {SIGBUS}});
    ASSERT_TRUE(writing.terminal_has_output(start_timeout));
    ::kill(writing.pid(), SIGBUS);
    EXPECT_TRUE(writing.read_title(start_timeout) == title(label));
    EXPECT_TRUE(writing.running());
}

// What the parent ignores stays ignored, while the file is read and after:
// nohup ignores SIGHUP, a shell's background job without job control SIGINT,
// and a batch system may ignore SIGXCPU to let a job end its own way.
TEST_F(program_test, leaves_ignored_what_its_parent_ignored)
{
    const std::filesystem::path fifo = dir_ / version_file_path;
    make_fifo(fifo);
    // Ends the process by default, and is taken after every signal below.
    const int stop = SIGRTMIN + 2;
    for (const int signal : {SIGHUP, SIGINT, SIGXCPU}) {
        SCOPED_TRACE(strsignal(signal));
        process program(dir_, {.limits = {{RLIMIT_CORE, 0}}, .ignored_signals = {signal}});
        const int writer = open_fifo_writer(fifo);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, "2.4", 3), 3);
        ::kill(program.pid(), signal);
        // A reader that has gone must not end the test.
        const auto before = std::signal(SIGPIPE, SIG_IGN);
        const bool rest_written = ::write(writer, ".1", 2) == 2;
        std::signal(SIGPIPE, before);
        ::close(writer);
        EXPECT_TRUE(rest_written);
        EXPECT_EQ(program.read_title(start_timeout), title("2.4.1"));
        EXPECT_EQ(program.errors(), "");
        ::kill(program.pid(), signal);
        ::kill(program.pid(), stop);
        const std::optional<int> status = program.wait();
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == stop) << *status;
    }
}

// A soft limit on processor time is met while the file is read as a failure
// to read it; once the title is set, as by any program.
TEST_F(program_test, a_processor_time_limit_ends_the_reading_with_one_line)
{
    const std::filesystem::path fifo = dir_ / version_file_path;
    make_fifo(fifo);
    process reading(dir_, {.limits = {{RLIMIT_CORE, 0}}});
    const int writer = open_fifo_writer(fifo);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "2.4", 3), 3);
    ::kill(reading.pid(), SIGXCPU);
    std::optional<int> status = reading.wait();
    ::close(writer);
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
    EXPECT_EQ(reading.errors(), "version-title: C:\\version.txt: CPU time limit exceeded\n");
    EXPECT_EQ(reading.watch_terminal(0ms), "");

    // Nobody reads the line: still status 1, not death by SIGPIPE.
    process unread(dir_, {.errors = error_stream::broken_pipe, .limits = {{RLIMIT_CORE, 0}}});
    const int again = open_fifo_writer(fifo);
    ASSERT_GE(again, 0);
    ASSERT_EQ(::write(again, "2.4", 3), 3);
    ::kill(unread.pid(), SIGXCPU);
    status = unread.wait();
    ::close(again);
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;

    std::filesystem::remove(fifo);
    write_version_file("2.4.1");
    process idle(dir_, {.limits = {{RLIMIT_CORE, 0}}});
    ASSERT_EQ(idle.read_title(start_timeout), title("2.4.1"));
    ::kill(idle.pid(), SIGXCPU);
    status = idle.wait();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGXCPU);
    EXPECT_EQ(idle.errors(), "");
}

// A locale of single bytes, ASCII alone, under dir/locales/crafted whose
// character set has the given name; false where localedef made none.
bool make_crafted_locale(const std::filesystem::path &dir, std::string_view code_set_name)
{
    const std::filesystem::path charmap = dir / "crafted";
    {
        std::ofstream out(charmap);
        out << "<code_set_name> " << code_set_name << "\n<mb_cur_min> 1\n<mb_cur_max> 1\nCHARMAP\n";
        for (unsigned byte = 0; byte < 0x80; ++byte) {
            char line[32];
            std::snprintf(line, sizeof line, "<U%04X> /x%02x\n", byte, byte);
            out << line;
        }
        out << "END CHARMAP\n";
    }
    const std::filesystem::path locales = dir / "locales";
    const std::string command = "localedef -c -i POSIX -f '" + charmap.string() + "' '" +
                                (locales / "crafted").string() + "' >/dev/null 2>&1";
    std::filesystem::create_directory(locales);
    return std::system(command.c_str()) == 0 ||
           std::filesystem::exists(locales / "crafted" / "LC_CTYPE");
}

// A locale may name its character set as it likes; the failure line shows
// the name without the controls in it.
TEST_F(program_test, a_crafted_character_set_name_cannot_drive_the_terminal)
{
    const struct {
        std::string code_set_name;
        std::string bytes;
        std::string line;
    } cases[] = {
        // No such set.
        {"X\x1b[7mY\x9b"
         "1m",
         "2.4.1", "no converter from X?[7mY?1m"},
        // The C library takes a set's name without the characters that no
        // name holds, so this one names UTF-8: a text invalid in it is
        // reported with the name as a failure line shows it.
        {"UTF-8\x1b\x7f\x1f", "2.4\xFF", "invalid UTF-8??? at byte offset 3"},
        // A name far longer than any: the line is cut short, and still ends.
        {std::string(3000, 'L'), "2.4.1", "no converter from " + std::string(3000, 'L')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        SKIP_WITHOUT(make_crafted_locale(dir_, c.code_set_name), "a locale made by localedef");
        write_version_file(c.bytes);
        process program(
            dir_, {.locale = "crafted", .environment = {"LOCPATH=" + (dir_ / "locales").string()}});
        const std::optional<int> status = program.wait();
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
        // 511 bytes at most, the LF last.
        EXPECT_EQ(program.errors(),
                  ("version-title: C:\\version.txt: " + c.line).substr(0, 510) + "\n");
    }
}

// A job in the background of a terminal that stops such jobs' output is
// stopped before its first byte reaches the terminal, whatever it holds back
// while a title is written; brought to the foreground, it sets the title
// whole, and Ctrl-Z meanwhile stops it only once the title is done. The job's
// group is not orphaned, so that it can be stopped: a leader in its session
// waits on it, as a shell does.
TEST_F(program_test, a_background_start_is_stopped_before_its_first_byte)
{
    // Far more than a pseudo-terminal holds unread.
    const std::string label(500'000, 'x');
    write_version_file(label);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    int report[2];
    int go_on[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go_on, O_CLOEXEC), 0);
    // Made before forking: the child only calls what is safe after a fork.
    const std::string program = VERSION_TITLE_PROGRAM;
    const std::string dir = dir_.string();
    std::string variables[] = {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
    char *const argv[] = {const_cast<char *>(program.c_str()), nullptr};
    char *const envp[] = {variables[0].data(), variables[1].data(), nullptr};

    const pid_t leader = ::fork();
    ASSERT_GE(leader, 0);
    if (leader == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGTTOU, SIGTSTP})
            std::signal(sig, SIG_DFL);
        ::setsid();
        const int tty = ::open(slave.c_str(), O_RDWR);
        termios mode{};
        if (tty < 0 || ::tcgetattr(tty, &mode) != 0)
            ::_exit(125);
        ::cfmakeraw(&mode);
        mode.c_lflag |= TOSTOP;
        if (::tcsetattr(tty, TCSANOW, &mode) != 0)
            ::_exit(125);
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            if (::dup2(tty, 0) < 0 || ::dup2(tty, 1) < 0 || ::dup2(tty, 2) < 0 ||
                ::chdir(dir.c_str()) != 0)
                ::_exit(125);
            ::execve(argv[0], argv, envp);
            ::_exit(127);
        }
        ::setpgid(job, job);
        int status = 0;
        if (job < 0 || ::write(report[1], &job, sizeof job) != sizeof job ||
            ::waitpid(job, &status, WUNTRACED) != job ||
            ::write(report[1], &status, sizeof status) != sizeof status)
            ::_exit(125);
        // As a shell's fg: the job's group takes the terminal, and goes on.
        char byte;
        if (::read(go_on[0], &byte, 1) != 1 || ::tcsetpgrp(tty, job) != 0 ||
            ::kill(-job, SIGCONT) != 0)
            ::_exit(125);
        if (::waitpid(job, &status, WUNTRACED) != job ||
            ::write(report[1], &status, sizeof status) != sizeof status)
            ::_exit(125);
        ::waitpid(job, &status, 0);
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(go_on[0]);
    const auto read_report = [&](void *message, std::size_t size) {
        pollfd p{report[0], POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(start_timeout).count())) >
                   0 &&
               ::read(report[0], message, size) == static_cast<ssize_t>(size);
    };
    pid_t job = -1;
    int status = 0;
    const bool stopped = read_report(&job, sizeof job) && read_report(&status, sizeof status);
    EXPECT_TRUE(stopped) << "neither stopped nor ended";
    if (stopped) {
        EXPECT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTTOU) << status;
    }
    // Stopped before any write went through: nothing can follow.
    pollfd p{master, POLLIN, 0};
    std::string shown(4096, '\0');
    const ssize_t n = ::poll(&p, 1, 0) > 0 ? ::read(master, shown.data(), shown.size()) : 0;
    EXPECT_LE(n, 0) << ::testing::PrintToString(shown.substr(0, n > 0 ? n : 0));

    if (stopped && ::write(go_on[1], "", 1) == 1) {
        p = {master, POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(start_timeout).count())),
                  0);
        ::kill(job, SIGTSTP);
        std::string screen;
        while (screen.find('\a') == std::string::npos) {
            p = {master, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(start_timeout).count())) <=
                0)
                break;
            const ssize_t got = ::read(master, shown.data(), shown.size());
            if (got <= 0)
                break;
            screen.append(shown.data(), static_cast<std::size_t>(got));
        }
        EXPECT_TRUE(screen == title(label)) << screen.size() << " bytes";
        EXPECT_TRUE(read_report(&status, sizeof status) && WIFSTOPPED(status) &&
                    WSTOPSIG(status) == SIGTSTP)
            << status;
    }
    if (job > 0)
        ::kill(job, SIGKILL);
    ::kill(leader, SIGKILL);
    ::waitpid(leader, nullptr, 0);
    for (int fd : {master, report[0], go_on[1]})
        ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(program_test, stops, ::testing::ValuesIn(stop_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

// The program as a user meets it: started in a directory, with a
// pseudo-terminal as its controlling terminal and its output on pipes.
#include "child_process.h"
#include "support.h"
#include "version_title.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace
{

constexpr auto start_timeout = 10s;

// The program under test, started in dir.
class process : public child_process
{
  public:
    process(const std::filesystem::path &dir, const launch_options &options)
        : child_process(VERSION_TITLE_PROGRAM, dir, options)
    {
    }
    std::optional<int> wait() { return child_process::wait(start_timeout); }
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

struct title_case {
    const char *name;
    std::optional<std::string> file; // none: no version file
    std::string body;
    launch_options options;
};

void PrintTo(const title_case &c, std::ostream *os)
{
    *os << c.name;
}

class titles : public program_test, public ::testing::WithParamInterface<title_case>
{
};

TEST_P(titles, reach_the_terminal)
{
    const title_case &c = GetParam();
    if (!locale_installed(c.options.locale.c_str()))
        GTEST_SKIP() << c.options.locale << " is not installed (see .ci/run)";
    if (c.file)
        write_version_file(*c.file);
    process program(dir_, c.options);
    EXPECT_EQ(program.read_title(start_timeout), title(c.body));
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.output(), "");
    EXPECT_EQ(program.errors(), "");
}

const title_case title_cases[] = {
    {"no_file", std::nullopt, "Default Title", {}},
    {"empty_file", "", "", {}},
    {"arguments_are_ignored", "2.4.1\r\n", "2.4.1", {.arguments = {"--help", "-v", "9.9"}}},
    {"utf8_label", "v\u00E9rsion \u20AC\n", "v\u00E9rsion \u20AC", {}},
    // The C locale is ASCII; the same bytes are read as UTF-8 there.
    {"utf8_label_in_c_locale", "v\u00E9rsion\n", "v\u00E9rsion", {.locale = "C"}},
    {"latin1_label", "v\xE9rsion\x85\n", "v\xE9rsion", {.locale = latin1_locale}},
    {"escape_injection", "1.0\x1b]2;evil\a\x1b[2J\u009B", "1.0?]2;evil??[2J?", {}},
    {"interior_line_end", "A\r\nB", "A B", {}},
    {"shell_syntax", "\"$(touch x)\" `id` %PATH% ^&|", "\"$(touch x)\" `id` %PATH% ^&|", {}},
};

INSTANTIATE_TEST_SUITE_P(program_test, titles, ::testing::ValuesIn(title_cases),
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

void feed_fifo(const std::filesystem::path &path, std::string_view bytes)
{
    const int fd = open_fifo_writer(path);
    ASSERT_GE(fd, 0);
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

constexpr std::size_t growing_start = 16 << 20;
constexpr std::size_t sparse_size = 64 << 20;

// An unusual or hostile version file gives a title or exit status 1 with one
// line, and nothing else: no crash, no hang, no other output.
struct fault_case {
    const char *name;
    void (*make)(const std::filesystem::path &version_file);
    // Runs beside the program, while it starts and reads; may be null.
    void (*feed)(const std::filesystem::path &version_file);
    bool (*title_is_right)(std::string_view body); // null: the program fails
    std::string reason;                            // why it fails
    bool unprivileged;
};

void PrintTo(const fault_case &c, std::ostream *os)
{
    *os << c.name;
}

class faults : public program_test, public ::testing::WithParamInterface<fault_case>
{
};

TEST_P(faults, give_a_title_or_one_line_and_status_1)
{
    const fault_case &c = GetParam();
    c.make(version_file());
    process program(dir_, {.unprivileged = c.unprivileged});
    std::thread feeder;
    if (c.feed != nullptr)
        feeder = std::thread(c.feed, version_file());

    if (c.title_is_right != nullptr) {
        // The terminal is read all the while, so a long title never blocks.
        const std::string screen = program.read_title(start_timeout);
        ASSERT_TRUE(screen.starts_with("\x1b]2;") && screen.ends_with("\a"))
            << ::testing::PrintToString(screen.substr(0, 80));
        const std::string_view body = std::string_view(screen).substr(4, screen.size() - 5);
        EXPECT_TRUE(c.title_is_right(body)) << ::testing::PrintToString(body.substr(0, 80));
        EXPECT_TRUE(program.running());
        EXPECT_EQ(program.errors(), "");
    } else {
        const std::optional<int> status = program.wait();
        ASSERT_TRUE(status) << "still running";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        EXPECT_EQ(program.errors(), "version-title: C:\\version.txt: " + c.reason + "\n");
        EXPECT_EQ(program.watch_terminal(100ms), "") << "no title is set";
    }
    EXPECT_EQ(program.output(), "");
    if (feeder.joinable())
        feeder.join();
}

bool is_typical(std::string_view body)
{
    return body == "2.4.1";
}

const fault_case fault_cases[] = {
    {"directory", [](const auto &path) { std::filesystem::create_directory(path); }, nullptr,
     nullptr, "Is a directory", false},
    {"dangling_link", [](const auto &path) { std::filesystem::create_symlink("nowhere", path); },
     nullptr, [](std::string_view body) { return body == "Default Title"; }, "", false},
    {"link_loop", [](const auto &path) { std::filesystem::create_symlink(path.filename(), path); },
     nullptr, nullptr, "Too many levels of symbolic links", false},
    {"unreadable",
     [](const auto &path) {
         write_file(path, "2.4.1");
         std::filesystem::permissions(path, std::filesystem::perms::none);
     },
     nullptr, nullptr, "Permission denied", true},
    {"fifo", [](const auto &path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); },
     [](const auto &path) { feed_fifo(path, "  2.4.1\r\n"); }, is_typical, "", false},
    {"growing_file", [](const auto &path) { write_file(path, std::string(growing_start, 'a')); },
     [](const auto &path) {
         std::ofstream file(path, std::ios::binary | std::ios::app);
         const std::string chunk(64 << 10, 'a');
         for (int i = 0; i < 64; ++i)
             file.write(chunk.data(), static_cast<std::streamsize>(chunk.size())).flush();
     },
     [](std::string_view body) {
         return body.size() >= growing_start && body.find_first_not_of('a') == body.npos;
     },
     "", false},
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
     "", false},
    {"invalid_at_start", [](const auto &path) { write_file(path, "\xFFv2.4.1"); }, nullptr, nullptr,
     "invalid UTF-8 at byte offset 0", false},
    {"invalid_in_middle", [](const auto &path) { write_file(path, "2.4\xFF.1"); }, nullptr, nullptr,
     "invalid UTF-8 at byte offset 3", false},
    {"invalid_at_end", [](const auto &path) { write_file(path, "2.4.1\xE2\x82"); }, nullptr,
     nullptr, "invalid UTF-8 at byte offset 5", false},
};

INSTANTIATE_TEST_SUITE_P(program_test, faults, ::testing::ValuesIn(fault_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The descriptors a process holds, by number, with what they refer to.
std::map<int, std::string> descriptors(pid_t pid)
{
    std::map<int, std::string> open;
    const std::filesystem::path dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        open[std::stoi(entry.path().filename())] = std::filesystem::read_symlink(entry.path());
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

INSTANTIATE_TEST_SUITE_P(program_test, stops, ::testing::ValuesIn(stop_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

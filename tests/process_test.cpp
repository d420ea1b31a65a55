// The program as a user meets it: started in a directory, with a
// pseudo-terminal as its controlling terminal and its output on pipes.
#include "support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace
{

constexpr auto start_timeout = 10s;

struct launch_options {
    bool terminal = true;
    bool unprivileged = false;
    std::string locale = "C.UTF-8";
    std::vector<std::string> arguments{};
};

[[noreturn]] void exec_child(const std::filesystem::path &dir, const launch_options &options,
                             int terminal, int out, int err)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        std::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // A new session; opening the terminal's slave makes it the controlling one.
    ::setsid();
    const int in =
        terminal >= 0 ? ::open(ptsname(terminal), O_RDWR) : ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
        ::close_range(3, ~0u, 0) != 0 || ::chdir(dir.c_str()) != 0)
        ::_exit(125);
    if (options.unprivileged)
        drop_privileges();

    std::vector<char *> argv{const_cast<char *>(VERSION_TITLE_PROGRAM)};
    for (const std::string &argument : options.arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    std::string locale = "LC_ALL=" + options.locale;
    char path[] = "PATH=/usr/bin:/bin";
    char *envp[] = {locale.data(), path, nullptr};
    ::execve(argv[0], argv.data(), envp);
    ::_exit(127);
}

// A running copy of the program; killed when the test ends.
class process
{
  public:
    process(const std::filesystem::path &dir, const launch_options &options)
    {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        if (options.terminal) {
            terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0)
                throw std::runtime_error("pseudo-terminal");
            make_raw();
        }
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork");
        if (pid_ == 0)
            exec_child(dir, options, terminal_, out[1], err[1]);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    process(const process &) = delete;
    process &operator=(const process &) = delete;
    ~process()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {terminal_, out_, err_})
            if (fd >= 0)
                ::close(fd);
    }

    pid_t pid() const { return pid_; }

    // Reads the terminal until it has shown `count` bytes, or the time is up.
    std::string read_terminal(std::size_t count, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (screen_.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms)
                break;
            pollfd p{terminal_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = ::read(terminal_, buffer, sizeof buffer);
            if (n <= 0) // EIO: nobody holds the terminal open any more
                break;
            screen_.append(buffer, static_cast<std::size_t>(n));
        }
        return screen_;
    }

    // Everything the terminal has shown during `period`.
    std::string watch_terminal(std::chrono::milliseconds period)
    {
        return read_terminal(std::string::npos, period);
    }

    bool running() { return !exited_ && ::waitpid(pid_, &status_, WNOHANG) == 0; }

    // The wait status, once the process has ended within the timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout = start_timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exited_ && std::chrono::steady_clock::now() < deadline) {
            const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
            exited_ = done == pid_;
            if (!exited_)
                std::this_thread::sleep_for(10ms);
        }
        return exited_ ? std::optional<int>(status_) : std::nullopt;
    }

    // What it has written to standard output or error so far.
    std::string output() { return drain(out_); }
    std::string errors() { return drain(err_); }

    void close_terminal()
    {
        ::close(terminal_);
        terminal_ = -1;
    }

  private:
    void make_raw() const
    {
        termios mode{};
        ::tcgetattr(terminal_, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(terminal_, TCSANOW, &mode);
    }

    static std::string drain(int fd)
    {
        std::string data;
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        return data;
    }

    pid_t pid_ = -1;
    int terminal_ = -1;
    int out_ = -1;
    int err_ = -1;
    int status_ = 0;
    bool exited_ = false;
    std::string screen_;
};

std::string title(std::string_view body)
{
    return "\x1b]2;" + std::string(body) + "\a";
}

struct cpu_sample {
    char state;
    unsigned long ticks; // user and system time
};

cpu_sample sample_cpu(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields after it do not.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    cpu_sample sample{};
    std::string skip;
    fields >> sample.state;
    for (int field = 4; field <= 13; ++field)
        fields >> skip;
    unsigned long user = 0;
    unsigned long system = 0;
    fields >> user >> system;
    sample.ticks = user + system;
    return sample;
}

class program_test : public temp_dir_test
{
};

TEST_F(program_test, sets_the_title_once_and_idles_silently)
{
    write_version_file("  2.4.1  \r\n");
    process program(dir_, {});
    ASSERT_EQ(program.read_terminal(title("2.4.1").size(), start_timeout), title("2.4.1"));

    // Read once: what happens to the file afterwards changes nothing.
    write_version_file("9.9.9");
    std::this_thread::sleep_for(100ms);
    const cpu_sample before = sample_cpu(program.pid());
    EXPECT_EQ(program.watch_terminal(1000ms), title("2.4.1"));
    std::filesystem::remove(version_file());
    const cpu_sample after = sample_cpu(program.pid());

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
    EXPECT_EQ(program.read_terminal(title(c.body).size(), start_timeout), title(c.body));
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

struct failure_case {
    const char *name;
    void (*make)(const std::filesystem::path &version_file);
    std::string reason;
    bool unprivileged;
};

void PrintTo(const failure_case &c, std::ostream *os)
{
    *os << c.name;
}

class failures : public program_test, public ::testing::WithParamInterface<failure_case>
{
};

TEST_P(failures, end_with_status_1_and_one_line)
{
    const failure_case &c = GetParam();
    c.make(version_file());
    process program(dir_, {.unprivileged = c.unprivileged});
    const std::optional<int> status = program.wait();
    ASSERT_TRUE(status) << "still running";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(program.errors(), "version-title: C:\\version.txt: " + c.reason + "\n");
    EXPECT_EQ(program.output(), "");
    EXPECT_EQ(program.watch_terminal(100ms), "") << "no title is set";
}

void write_file(const std::filesystem::path &path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

const failure_case failure_cases[] = {
    {"directory", [](const auto &path) { std::filesystem::create_directory(path); },
     "Is a directory", false},
    {"link_loop", [](const auto &path) { std::filesystem::create_symlink(path.filename(), path); },
     "Too many levels of symbolic links", false},
    {"invalid_byte", [](const auto &path) { write_file(path, "2.4\xFF.1"); },
     "invalid UTF-8 at byte offset 3", false},
    {"unreadable",
     [](const auto &path) {
         write_file(path, "2.4.1");
         std::filesystem::permissions(path, std::filesystem::perms::none);
     },
     "Permission denied", true},
};

INSTANTIATE_TEST_SUITE_P(program_test, failures, ::testing::ValuesIn(failure_cases),
                         [](const auto &info) { return std::string(info.param.name); });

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
    ASSERT_EQ(program.read_terminal(title("Default Title").size(), start_timeout),
              title("Default Title"));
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

// The program as a user meets it: started in a directory, with a
// pseudo-terminal as its controlling terminal and its output on pipes.
#include "child_process.h"
#include "support.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>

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

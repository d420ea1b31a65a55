// The title as real terminal emulators show it: tmux, and xterm on a virtual
// X server. Each test runs the program in a terminal of its own and stops it.
#include "support.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{

constexpr auto patience = 60s;
constexpr char utf8_locale[] = "LC_ALL=C.UTF-8";

bool is_running(pid_t pid)
{
    return pid > 0 && ::kill(pid, 0) == 0;
}

// Waits for a process that is not our child to be gone.
bool has_ended(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (is_running(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    return !is_running(pid);
}

void stop_child(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

std::string without_newline(std::string text)
{
    if (text.ends_with('\n'))
        text.pop_back();
    return text;
}

// A terminal emulator running the program in a directory.
class terminal
{
  public:
    virtual ~terminal() = default;
    virtual std::string title() = 0;
    virtual pid_t program() = 0;
    // Closes the window, or what stands for it.
    virtual void close() = 0;
};

class tmux_terminal : public terminal
{
  public:
    explicit tmux_terminal(const std::filesystem::path &dir)
        : socket_("version-title-test-" + std::to_string(::getpid()))
    {
        // exec: the pane's process is the program itself.
        tmux({"new-session", "-d", "-x", "80", "-y", "24", "-c", dir,
              std::string("exec ") + VERSION_TITLE_PROGRAM});
    }
    ~tmux_terminal() override { close(); }

    std::string title() override
    {
        return without_newline(tmux({"display", "-p", "#{pane_title}"}));
    }
    pid_t program() override { return std::stoi(tmux({"display", "-p", "#{pane_pid}"})); }
    void close() override { tmux({"kill-server"}); }

  private:
    std::string tmux(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
        return run_command(arguments, {utf8_locale}).output;
    }

    std::string socket_;
};

class xterm_terminal : public terminal
{
  public:
    static constexpr char initial_title[] = "version-title-test";

    explicit xterm_terminal(const std::filesystem::path &dir)
    {
        const std::string number = start_x_server();
        display_ = "DISPLAY=:" + number;
        // Without UTF-8 titles, non-ASCII titles arrive garbled.
        xterm_ = start_command({"xterm", "-T", initial_title, "-xrm", "XTerm*utf8Title: true", "-e",
                                VERSION_TITLE_PROGRAM},
                               {utf8_locale, display_}, dir);
    }
    ~xterm_terminal() override
    {
        close();
        stop_child(server_);
    }

    std::string title() override
    {
        const std::string window = without_newline(
            run_command({"xdotool", "search", "--class", "xterm"}, {display_}).output);
        if (window.empty() || window.find('\n') != std::string::npos)
            return initial_title;
        return without_newline(
            run_command({"xdotool", "getwindowname", window}, {utf8_locale, display_}).output);
    }

    pid_t program() override
    {
        std::ifstream children("/proc/" + std::to_string(xterm_) + "/task/" +
                               std::to_string(xterm_) + "/children");
        pid_t child = -1;
        children >> child;
        return child;
    }

    void close() override
    {
        stop_child(xterm_);
        xterm_ = -1;
    }

  private:
    // Starts Xvfb on a free display and gives its number.
    std::string start_x_server()
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return "";
        // Xvfb picks the display and tells its number on descriptor 3 once it
        // takes connections. -noreset: otherwise, each time its last client
        // leaves (a poll for the title), it resets and drops whoever connects.
        server_ = start_command({"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp",
                                 "-screen", "0", "640x480x24"},
                                {}, {}, ready[1]);
        ::close(ready[1]);
        std::string number;
        char c = 0;
        while (::read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(ready[0]);
        return number;
    }

    pid_t server_ = -1;
    pid_t xterm_ = -1;
    std::string display_;
};

struct terminal_kind {
    const char *name;
    std::vector<std::string> needs; // commands that must be installed
    std::unique_ptr<terminal> (*start)(const std::filesystem::path &dir);
    // A terminal may put a name of its own in place of an empty title.
    bool shows_empty_titles;
};

const terminal_kind terminals[] = {
    {"tmux",
     {"tmux"},
     [](const auto &dir) -> std::unique_ptr<terminal> {
         return std::make_unique<tmux_terminal>(dir);
     },
     true},
    {"xterm",
     {"xterm", "Xvfb", "xdotool"},
     [](const auto &dir) -> std::unique_ptr<terminal> {
         return std::make_unique<xterm_terminal>(dir);
     },
     false},
};

struct shown_case {
    const char *name;
    std::optional<std::string> file; // none: no version file
    std::string title;
};

const shown_case shown_cases[] = {
    {"typical", "  2.4.1  \r\n", "2.4.1"},
    {"no_file", std::nullopt, "Default Title"},
    {"utf8_label", "v\u00E9rsion \u00FC\u20AC \u65E5\u672C\n",
     "v\u00E9rsion \u00FC\u20AC \u65E5\u672C"},
    {"injected_title", "1.0\x1b]2;injected\a\x1b]0;injected\x1b\\",
     "1.0?]2;injected??]0;injected?\\"},
    {"empty_file", "", ""},
};

void PrintTo(const terminal_kind &kind, std::ostream *os)
{
    *os << kind.name;
}

void PrintTo(const shown_case &c, std::ostream *os)
{
    *os << c.name;
}

class shown : public temp_dir_test,
              public ::testing::WithParamInterface<std::tuple<terminal_kind, shown_case>>
{
};

TEST_P(shown, in_a_real_terminal)
{
    const auto &[kind, c] = GetParam();
    for (const std::string &command : kind.needs)
        SKIP_WITHOUT(on_path(command), command);
    if (c.file)
        write_version_file(*c.file);

    const std::unique_ptr<terminal> window = kind.start(dir_);
    const bool exact = kind.shows_empty_titles || !c.title.empty();
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::string title = window->title();
    while ((exact ? title != c.title : title == xterm_terminal::initial_title) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        title = window->title();
    }
    if (exact)
        EXPECT_EQ(title, c.title);
    else
        EXPECT_NE(title, xterm_terminal::initial_title) << "the empty title did not replace it";

    const pid_t program = window->program();
    EXPECT_TRUE(is_running(program)) << "the program stopped by itself";
    window->close();
    EXPECT_TRUE(has_ended(program)) << "closing the terminal did not stop the program";
}

INSTANTIATE_TEST_SUITE_P(terminals, shown,
                         ::testing::Combine(::testing::ValuesIn(terminals),
                                            ::testing::ValuesIn(shown_cases)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

} // namespace

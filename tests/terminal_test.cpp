// The title as real terminal emulators show it: tmux, and xterm and
// LXTerminal on a virtual X server. Each test runs the program in a terminal
// of its own and stops it.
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
#include <utility>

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

// A terminal emulator in a window on an X server of its own, Xvfb, where
// xdotool reads the window's title.
class x_terminal : public terminal
{
  public:
    // What title() gives while there is no window to read it from.
    static constexpr char initial_title[] = "version-title-test";

    ~x_terminal() override
    {
        close();
        stop_child(server_);
    }

    std::string title() override
    {
        const std::string window = without_newline(
            run_command({"xdotool", "search", "--onlyvisible", "--class", window_class_},
                        {display_})
                .output);
        if (window.empty() || window.find('\n') != std::string::npos)
            return initial_title;
        return without_newline(
            run_command({"xdotool", "getwindowname", window}, {utf8_locale, display_}).output);
    }

    pid_t program() override
    {
        // The emulator may fork from any of its threads.
        std::error_code error;
        for (const auto &task : std::filesystem::directory_iterator(
                 "/proc/" + std::to_string(emulator_) + "/task", error)) {
            std::ifstream children(task.path() / "children");
            pid_t child = -1;
            if (children >> child)
                return child;
        }
        return -1;
    }

    void close() override
    {
        stop_child(emulator_);
        emulator_ = -1;
    }

  protected:
    explicit x_terminal(std::string window_class)
        : window_class_(std::move(window_class)), display_("DISPLAY=:" + start_x_server())
    {
    }

    void start(const std::vector<std::string> &argv, const std::filesystem::path &dir,
               std::vector<std::string> environment = {})
    {
        environment.insert(environment.end(), {utf8_locale, display_});
        emulator_ = start_command(argv, environment, dir);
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

    std::string window_class_;
    pid_t server_ = -1;
    pid_t emulator_ = -1;
    std::string display_;
};

class xterm_terminal : public x_terminal
{
  public:
    explicit xterm_terminal(const std::filesystem::path &dir) : x_terminal("xterm")
    {
        // Without UTF-8 titles, non-ASCII titles arrive garbled.
        start({"xterm", "-T", initial_title, "-xrm", "XTerm*utf8Title: true", "-e",
               VERSION_TITLE_PROGRAM},
              dir);
    }
};

// A terminal built on VTE, the widget of GNOME Terminal and others. Until a
// title is set, it names the window after the command, so an empty title
// shows as one.
class lxterminal_terminal : public x_terminal
{
  public:
    explicit lxterminal_terminal(const std::filesystem::path &dir) : x_terminal("lxterminal")
    {
        // No -t: LXTerminal would keep that title for good. --no-remote: a
        // second instance would hand its window to the first, on another
        // X server. GDK_BACKEND: under Wayland, GTK would not use Xvfb.
        // XDG_CONFIG_HOME: it writes a settings file as it starts, which
        // belongs nowhere near the user's own.
        start({"lxterminal", "--no-remote", "-e", VERSION_TITLE_PROGRAM}, dir,
              {"GDK_BACKEND=x11", "XDG_CONFIG_HOME=" + (dir / "config").string()});
    }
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
    {"lxterminal",
     {"lxterminal", "Xvfb", "xdotool"},
     [](const auto &dir) -> std::unique_ptr<terminal> {
         return std::make_unique<lxterminal_terminal>(dir);
     },
     true},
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
    while ((exact ? title != c.title : title == x_terminal::initial_title) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        title = window->title();
    }
    if (exact)
        EXPECT_EQ(title, c.title);
    else
        EXPECT_NE(title, x_terminal::initial_title) << "the empty title did not replace it";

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

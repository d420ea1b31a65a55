// A program started the way a user starts it in a terminal window: in its own
// session, with a pseudo-terminal as controlling terminal and standard input,
// and standard output and error on pipes.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

enum class error_stream {
    pipe,        // read by the test
    broken_pipe, // a pipe whose reading end is closed
    closed,
    file,     // a regular file, "errors" in the program's directory
    terminal, // the terminal, as a console's
};

// Set as the program starts, soft and hard alike.
struct resource_limit {
    int resource; // RLIMIT_...
    rlim_t value;
};

struct launch_options {
    bool terminal = true;            // without one the child has no controlling terminal
    bool output_on_terminal = false; // standard output too, as Wine's console needs
    bool output_stopped = false;     // the terminal takes no output, as after Ctrl-S
    bool unprivileged = false;
    std::string locale = "C.UTF-8"; // LC_ALL; empty: not set
    error_stream errors = error_stream::pipe;
    std::vector<resource_limit> limits{};
    std::vector<int> blocked_signals{}; // as a parent may leave them
    std::vector<int> ignored_signals{}; // as nohup or a shell's background job leaves them
    std::vector<std::string> arguments{};
    // NAME=value, besides LC_ALL, PATH and the runner's LOCPATH, which these
    // replace.
    std::vector<std::string> environment{};
    // If set, the child and what it starts find this directory where the C
    // library keeps its locales and their archive, /usr/lib/locale; empty, an
    // empty one. Needs system_locales_replaceable().
    std::optional<std::filesystem::path> system_locales{};
    // If set, the program runs under this waiter (waiter.c), so that its peak
    // memory leaves out the test runner's.
    std::string waiter{};
    // The command that runs the program, and the waiter, where they are built
    // for another machine (see emulator() in support.h).
    std::vector<std::string> emulator{};
};

// Killed, if still running, when destroyed.
class child_process
{
  public:
    child_process(const std::string &program, const std::filesystem::path &dir,
                  const launch_options &options);
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;
    ~child_process();

    pid_t pid() const { return program_; } // never the waiter's

    // Everything the terminal has shown, read until a title sequence has
    // ended (with BEL) or the time is up.
    std::string read_title(std::chrono::milliseconds timeout);
    // Everything the terminal has shown by the end of `period`.
    std::string watch_terminal(std::chrono::milliseconds period);
    // Whether the terminal has something to show within the timeout, which
    // is left unread.
    bool terminal_has_output(std::chrono::milliseconds timeout);
    // The terminal's device, for another writer beside the program.
    std::string terminal_name() const;
    void close_terminal();

    bool running();
    // The wait status once the child has ended, or nothing after the timeout;
    // `usage` is the program's own only under a waiter.
    std::optional<int> wait(std::chrono::milliseconds timeout, rusage *usage = nullptr);

    // What the child has written to standard output or error so far.
    std::string output();
    std::string errors();

  private:
    std::string read_terminal(std::chrono::milliseconds timeout, bool until_bel);
    bool reap(int flags);

    pid_t pid_ = -1;     // the child: the program, or its waiter
    pid_t program_ = -1; // the program
    int terminal_ = -1;
    int out_ = -1;
    int err_ = -1;
    int report_ = -1; // from the waiter
    int status_ = 0;
    rusage usage_{};
    bool exited_ = false;
    std::string screen_;
};

// What /proc says of a process now.
struct process_state {
    char state = '?';        // R running, S sleeping, ...
    unsigned long ticks = 0; // processor time used, user and system, in clock ticks
    long resident_kib = 0;
};
process_state read_process_state(pid_t pid);

// Whether a child may have /usr/lib/locale of its own: it takes a mount
// namespace, as root or in a user namespace.
bool system_locales_replaceable();

// Root may read everything, so a permission failure needs another user.
// Call only in a child process; it exits with 126 if it cannot switch.
void drop_privileges();

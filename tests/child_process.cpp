#include "child_process.h"
#include "waiter.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{

bool write_whole(const char *path, const std::string &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool written =
        fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        ::close(fd);
    return written;
}

// In a mount namespace of this process's own, and private all the way down so
// that nothing mounted in it reaches the machine's. Without the privilege for
// one, a user namespace gives it, in which the user stays who they are.
bool replace_system_locales(const std::filesystem::path &dir)
{
    if (::unshare(CLONE_NEWNS) != 0) {
        const std::string user = std::to_string(::geteuid());
        const std::string group = std::to_string(::getegid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
            !write_whole("/proc/self/setgroups", "deny") ||
            !write_whole("/proc/self/uid_map", user + ' ' + user + " 1") ||
            !write_whole("/proc/self/gid_map", group + ' ' + group + " 1"))
            return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    constexpr char locales[] = "/usr/lib/locale";
    if (dir.empty())
        return ::mount("none", locales, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                       "mode=0755,size=64k") == 0;
    return ::mount(dir.c_str(), locales, nullptr, MS_BIND, nullptr) == 0;
}

[[noreturn]] void exec_child(const std::string &program, const std::filesystem::path &dir,
                             const launch_options &options, int terminal, int out, int err,
                             int report)
{
    // Whatever the test runner ignores or blocks, the child starts as a
    // terminal's shell would start it.
    // A background job of a shell without job control ignores SIGQUIT as
    // well as SIGINT: every signal gets its default action back.
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            std::signal(sig, SIG_DFL);
    for (const int sig : options.ignored_signals)
        std::signal(sig, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int sig : options.blocked_signals)
        sigaddset(&blocked, sig);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);

    // A new session; opening the terminal's slave makes it the controlling one.
    // Under a waiter it must stay free, for the program's own session.
    ::setsid();
    const bool waited = report >= 0;
    const int in = terminal >= 0 ? ::open(ptsname(terminal), O_RDWR | (waited ? O_NOCTTY : 0))
                                 : ::open("/dev/null", O_RDONLY);
    if (options.output_on_terminal && terminal >= 0)
        out = in;
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
        (waited &&
         (::dup2(report, waiter_report_fd) < 0 || ::fcntl(waiter_report_fd, F_SETFD, 0) != 0)) ||
        ::close_range(waited ? waiter_report_fd + 1 : 3, ~0u, 0) != 0 || ::chdir(dir.c_str()) != 0)
        ::_exit(125);
    if (options.output_stopped && ::tcflow(STDIN_FILENO, TCOOFF) != 0)
        ::_exit(125);
    if (options.errors == error_stream::closed)
        ::close(2);
    if (options.errors == error_stream::terminal && ::dup2(STDIN_FILENO, 2) < 0)
        ::_exit(125);
    if (options.errors == error_stream::file) {
        const int file = ::open("errors", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (file < 0 || ::dup2(file, 2) < 0 || ::close(file) != 0)
            ::_exit(125);
    }
    if (options.system_locales && !replace_system_locales(*options.system_locales))
        ::_exit(125);
    if (options.unprivileged)
        drop_privileges();

    // A waiter sets the limits for the program alone.
    std::vector<std::string> limits;
    for (const resource_limit &limit : options.limits) {
        const rlimit both{limit.value, limit.value};
        if (waited)
            limits.push_back(waiter_limit_option(limit.resource, limit.value));
        else if (::setrlimit(limit.resource, &both) != 0)
            ::_exit(125);
    }
    std::vector<std::string> command(options.emulator);
    if (waited) {
        command.push_back(options.waiter);
        command.insert(command.end(), limits.begin(), limits.end());
        command.insert(command.end(), options.emulator.begin(), options.emulator.end());
    }
    command.push_back(program);
    command.insert(command.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char *> argv;
    for (std::string &argument : command)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The locales are looked for where the runner's are, unless the options
    // say otherwise; an empty locale leaves LC_ALL unset.
    std::vector<std::string> variables(options.environment);
    std::vector<std::string> defaults{"PATH=/usr/bin:/bin"};
    if (!options.locale.empty())
        defaults.push_back("LC_ALL=" + options.locale);
    if (const char *locales = std::getenv("LOCPATH"))
        defaults.push_back(std::string("LOCPATH=") + locales);
    for (const std::string &variable : defaults)
        if (std::none_of(variables.begin(), variables.end(), [&](const std::string &given) {
                return given.starts_with(variable.substr(0, variable.find('=') + 1));
            }))
            variables.push_back(variable);
    std::vector<char *> envp;
    for (std::string &variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

// Bytes cross the terminal unchanged: no LF to CR LF, no echo.
void make_raw(int terminal)
{
    termios mode{};
    ::tcgetattr(terminal, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(terminal, TCSANOW, &mode);
}

// Each message is written whole, in one write of less than PIPE_BUF bytes.
bool read_message(int fd, void *message, std::size_t size)
{
    ssize_t n;
    do
        n = ::read(fd, message, size);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
}

std::string drain(int fd)
{
    std::string data;
    if (fd < 0)
        return data;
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

} // namespace

child_process::child_process(const std::string &program, const std::filesystem::path &dir,
                             const launch_options &options)
{
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    if (options.terminal) {
        terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0)
            throw std::runtime_error("pseudo-terminal");
        make_raw(terminal_);
    }
    if (options.errors == error_stream::broken_pipe) {
        // Closed before the child exists, so it never has a reader.
        ::close(err[0]);
        err[0] = -1;
    }
    int report[2] = {-1, -1};
    if (!options.waiter.empty() && ::pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork");
    if (pid_ == 0)
        exec_child(program, dir, options, terminal_, out[1], err[1], report[1]);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    program_ = pid_;
    if (report[1] >= 0) {
        ::close(report[1]);
        report_ = report[0];
        // Nothing comes from a waiter that never started the program.
        pid_t started = -1;
        if (read_message(report_, &started, sizeof started))
            program_ = started;
    }
}

child_process::~child_process()
{
    // A waiter ends the program, and then itself, once nobody reads its report.
    if (report_ >= 0)
        ::close(report_);
    if (pid_ > 0 && !exited_) {
        if (program_ == pid_)
            ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {terminal_, out_, err_})
        if (fd >= 0)
            ::close(fd);
}

std::string child_process::read_terminal(std::chrono::milliseconds timeout, bool until_bel)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool bel = false;
    while (terminal_ >= 0 && !(until_bel && bel)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            break;
        pollfd p{terminal_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[65536];
        const ssize_t n = ::read(terminal_, buffer, sizeof buffer);
        if (n <= 0) // EIO: nobody holds the terminal open any more
            break;
        screen_.append(buffer, static_cast<std::size_t>(n));
        bel = std::memchr(buffer, '\a', static_cast<std::size_t>(n)) != nullptr;
    }
    return screen_;
}

std::string child_process::read_title(std::chrono::milliseconds timeout)
{
    return read_terminal(timeout, true);
}

std::string child_process::watch_terminal(std::chrono::milliseconds period)
{
    return read_terminal(period, false);
}

bool child_process::terminal_has_output(std::chrono::milliseconds timeout)
{
    pollfd p{terminal_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

std::string child_process::terminal_name() const
{
    return ::ptsname(terminal_);
}

void child_process::close_terminal()
{
    ::close(terminal_);
    terminal_ = -1;
}

bool child_process::reap(int flags)
{
    if (!exited_ && ::wait4(pid_, &status_, flags, &usage_) == pid_) {
        exited_ = true;
        waiter_outcome outcome{};
        if (report_ >= 0 && read_message(report_, &outcome, sizeof outcome)) {
            status_ = outcome.status;
            usage_ = outcome.usage;
        }
    }
    return exited_;
}

bool child_process::running()
{
    return !reap(WNOHANG);
}

std::optional<int> child_process::wait(std::chrono::milliseconds timeout, rusage *usage)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reap(WNOHANG) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    if (exited_ && usage != nullptr)
        *usage = usage_;
    return exited_ ? std::optional<int>(status_) : std::nullopt;
}

std::string child_process::output()
{
    return drain(out_);
}

std::string child_process::errors()
{
    return drain(err_);
}

bool system_locales_replaceable()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(replace_system_locales({}) ? 0 : 1);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void drop_privileges()
{
    if (::geteuid() != 0)
        return;
    const passwd *nobody = ::getpwnam("nobody");
    if (nobody == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
        ::setuid(nobody->pw_uid) != 0)
        ::_exit(126);
}

process_state read_process_state(pid_t pid)
{
    process_state result;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream stat_file(dir + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
    // The command name may hold spaces; the fields after it, from the third
    // on, do not. utime and stime are the 14th and 15th.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    fields >> result.state;
    std::string skip;
    for (int field = 4; field <= 13; ++field)
        fields >> skip;
    unsigned long user = 0;
    unsigned long system = 0;
    fields >> user >> system;
    result.ticks = user + system;

    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            result.resident_kib = std::stol(line.substr(6));
    return result;
}

#include "platform.h"
#include "version_title.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace
{

// What reading and decoding, a failure's unwinding and its line, or the
// title with the character set's converter loaded, take below main: with
// every function bound at start, the limit sweep of the tests passes from
// 11 KiB on; the rest is margin.
constexpr std::size_t stack_reserve = 16 << 10;

// "version-title: C:\version.txt: reason", one line, cut short where the
// reason is long: made in out, as the heap may be what ran out.
std::string_view failure_line(const char *reason, std::span<char> out)
{
    const int length =
        std::snprintf(out.data(), out.size(), "version-title: %s: %s\n", version_file_path, reason);
    if (length < 0)
        return {};
    const std::size_t size = std::min(static_cast<std::size_t>(length), out.size() - 1);
    out[size - 1] = '\n';
    return {out.data(), size};
}

// Best effort: a standard error that nobody reads, or a file that may grow
// no more, must not turn status 1 into death by a signal; nor may a limit on
// processor time reached meanwhile add a second line. Safe in a signal
// handler.
void report(std::string_view line)
{
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
#ifdef SIGXCPU
    std::signal(SIGXCPU, SIG_IGN);
#endif
    write_standard_error(line);
}

void report_failure(const char *reason)
{
    char line[512];
    report(failure_line(reason, line));
}

// An exception needs memory of its own; with too little even for that, the
// C++ runtime gives up in std::terminate, and nothing else leads there.
[[noreturn]] void out_of_memory()
{
    report_failure(std::strerror(ENOMEM));
    std::_Exit(1);
}

#ifdef SIGXCPU
// A soft limit on processor time reached while the file is read ends the
// reading as any other failure to read it does.
char cpu_limit_buffer[128];
std::string_view cpu_limit_line;

extern "C" void cpu_limit_reached(int)
{
    report(cpu_limit_line);
    std::_Exit(1);
}
#endif

} // namespace

#if !defined(_WIN32)
// The C++ runtime's default terminate handler prints the type of an uncaught
// exception, demangled, and the demangler is a third of the program's code.
// main puts its own in place before anything can throw: this one, defined
// here, keeps the runtime's out of the link, whatever the linker and the
// architecture (a symbol bound to abort on the linker's command line is
// beyond the linker for arm64).
namespace __gnu_cxx
{
void __verbose_terminate_handler()
{
    std::abort();
}
} // namespace __gnu_cxx
#endif

int main()
{
    std::set_terminate(out_of_memory);
    reserve_stack(stack_reserve);

    // On POSIX systems the version file is text in the locale's character set.
    const std::optional<text_charset> charset = use_locale();
    if (!charset) {
        report_failure(std::strerror(ENOMEM));
        return 1;
    }

#ifdef SIGXCPU
    cpu_limit_line = failure_line("CPU time limit exceeded", cpu_limit_buffer);
    // One that the parent ignores stays ignored, while reading and after.
    const auto cpu_limit_before = std::signal(SIGXCPU, SIG_IGN);
    if (cpu_limit_before != SIG_IGN)
        std::signal(SIGXCPU, cpu_limit_reached);
#endif
    text_string version_title;
    try {
        version_title = read_version_file(*charset);
    } catch (...) {
        report_failure(failure_reason(std::current_exception()));
        return 1;
    }
#ifdef SIGXCPU
    std::signal(SIGXCPU, cpu_limit_before == SIG_IGN ? SIG_IGN : SIG_DFL);
#endif
    run_background_process(std::move(version_title), *charset);
}

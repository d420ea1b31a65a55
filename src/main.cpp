#include "platform.h"
#include "version_title.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace
{

// What reading and decoding, a failure's unwinding and its line, or the
// title with the character set's converter loaded, take below main: with
// every function bound at start, the limit sweep of the tests passes from
// 11 KiB on; the rest is margin.
constexpr std::size_t deepest_way_out = 16 << 10;

// Best effort: a standard error that nobody reads, or a file that may grow
// no more, must not turn status 1 into death by a signal.
void report_failure(const char *reason)
{
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
#ifdef _WIN32
    // One LF, as everywhere, not the C runtime's CR LF.
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    std::fprintf(stderr, "version-title: %s: %s\n", version_file_path, reason);
}

// An exception needs memory of its own; with too little even for that, the
// C++ runtime gives up in std::terminate, and nothing else leads there.
[[noreturn]] void out_of_memory()
{
    report_failure(std::strerror(ENOMEM));
    std::_Exit(1);
}

} // namespace

int main()
{
    std::set_terminate(out_of_memory);
    reserve_stack(deepest_way_out);

    // On POSIX systems the version file is text in the locale's character set.
    if (!use_locale()) {
        report_failure(std::strerror(ENOMEM));
        return 1;
    }

    text_string version_title;
    try {
        version_title = read_version_file();
    } catch (...) {
        report_failure(failure_reason(std::current_exception()));
        return 1;
    }
    run_background_process(std::move(version_title));
}

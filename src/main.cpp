#include "version_title.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

int main()
{
    // On POSIX systems the version file is text in the locale's character set.
    std::setlocale(LC_CTYPE, "");

    std::string version_title;
    try {
        version_title = read_version_file();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
#ifdef SIGPIPE
        // Best effort: a standard error that nobody reads must not turn
        // status 1 into death by a signal.
        std::signal(SIGPIPE, SIG_IGN);
#endif
        std::fprintf(stderr, "version-title: %s: %s\n", version_file_path, failure_reason(failure));
        return 1;
    }
    run_background_process(std::move(version_title));
}

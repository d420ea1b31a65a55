#include "version_title.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>

int main()
{
    // On POSIX systems the version file is text in the locale's character set.
    std::setlocale(LC_CTYPE, "");

    std::string version_title;
    try {
        version_title = read_version_file();
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "version-title: %s: %s\n", version_file_path, std::strerror(ENOMEM));
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "version-title: %s\n", e.what());
        return 1;
    }
    run_background_process(std::move(version_title));
}

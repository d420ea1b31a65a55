// The start-up floor for a C++ program doing what bench/locale_title.c does:
// the title held in a std::string, a failure carried by an exception, and
// built as version-title is: hardened alike, with the C++ runtime linked in.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace
{

std::string encode(std::string label)
{
    const char *codeset = nl_langinfo(CODESET);
    if (std::strcmp(codeset, "UTF-8") == 0)
        return label;
    const iconv_t cd = iconv_open(codeset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("no converter");
    std::string encoded(4 * label.size(), '\0');
    char *in = label.data();
    std::size_t in_left = label.size();
    char *out = encoded.data();
    std::size_t out_left = encoded.size();
    const bool failed = iconv(cd, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (failed)
        throw std::runtime_error("not encodable");
    encoded.resize(encoded.size() - out_left);
    return encoded;
}

} // namespace

// As version-title leaves out the C++ runtime's terminate handler, and the
// demangler it brings.
namespace __gnu_cxx
{
void __verbose_terminate_handler()
{
    std::abort();
}
} // namespace __gnu_cxx

int main()
{
    try {
        std::setlocale(LC_CTYPE, "");
        const std::string title = "\033]2;" + encode("2.4.1") + "\a";
        const int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || write(fd, title.data(), title.size()) < 0)
            return 1;
        close(fd);
    } catch (const std::exception &) {
        return 1;
    }
    pause();
}

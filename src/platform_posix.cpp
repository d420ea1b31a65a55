// Linux and other POSIX systems: the title is an escape sequence for the
// controlling terminal, and text is in the locale's character set.
#include "platform.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <langinfo.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace
{

constexpr char terminal_path[] = "/dev/tty";
constexpr std::size_t first_read_size = 4096; // when the size is not known in advance

class file_descriptor
{
  public:
    explicit file_descriptor(int fd) : fd_(fd) {}
    file_descriptor(const file_descriptor &) = delete;
    file_descriptor &operator=(const file_descriptor &) = delete;
    ~file_descriptor() { ::close(fd_); }
    int get() const { return fd_; }

  private:
    int fd_;
};

[[noreturn]] void throw_errno(const char *what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

int open_retrying(const char *path, int flags)
{
    int fd = 0;
    do
        fd = ::open(path, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

text_encoding current_encoding()
{
    const std::string_view codeset = nl_langinfo(CODESET);
    // glibc calls ASCII by its ANSI name; other C libraries use the short ones.
    if (codeset == "UTF-8" || codeset == "ANSI_X3.4-1968" || codeset == "ASCII" ||
        codeset == "US-ASCII")
        return text_encoding::utf8;
    return text_encoding::locale;
}

std::string encoding_name(text_encoding encoding)
{
    return encoding == text_encoding::utf8 ? "UTF-8" : nl_langinfo(CODESET);
}

std::optional<std::string> read_file(const char *path)
{
    // O_NOCTTY: whatever the name points at must not become our terminal.
    const int fd = open_retrying(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw_errno(path);
    }
    const file_descriptor file(fd);

    struct stat status;
    if (::fstat(file.get(), &status) != 0)
        throw_errno(path);
    // One byte beyond the size so that the read which sees the end needs no
    // second allocation; content is held only once.
    std::string content;
    content.resize(S_ISREG(status.st_mode) ? static_cast<std::size_t>(status.st_size) + 1
                                           : first_read_size);
    std::size_t used = 0;
    for (;;) {
        if (used == content.size())
            content.resize(content.size() * 2);
        const ssize_t n = ::read(file.get(), content.data() + used, content.size() - used);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw_errno(path);
        }
        used += static_cast<std::size_t>(n);
    }
    content.resize(used);
    return content;
}

text_encoding decode_file_text(std::string &content, const char *path)
{
    const text_encoding encoding = current_encoding();
    const std::size_t invalid_at = find_invalid_sequence(content, encoding);
    if (invalid_at != all_valid)
        throw std::runtime_error(std::string(path) + ": invalid " + encoding_name(encoding) +
                                 " at byte offset " + std::to_string(invalid_at));
    return encoding;
}

// The controlling terminal, not standard output, so that redirecting the
// standard streams changes nothing.
void set_console_title(std::string_view title)
{
    const int fd = open_retrying(terminal_path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    const file_descriptor terminal(fd);
    write_all(terminal.get(), title_sequence(title, current_encoding()));
}

void sleep_seconds(unsigned seconds)
{
    std::timespec remaining{static_cast<std::time_t>(seconds), 0};
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR) {
    }
}

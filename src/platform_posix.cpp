// Linux and other POSIX systems: the title is an escape sequence for the
// controlling terminal, and text is in the locale's character set.
#include "platform.h"

#include "charset.h"
#include "line_ends.h"
#include "terminal_title.h"
#include "utf8_check.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace
{

constexpr char terminal_path[] = "/dev/tty";
constexpr char locale_archive[] = "/usr/lib/locale/locale-archive";
// Each read is checked while it is still in the cache, and reading stops at
// the first invalid byte, so that an endless device of noise fails at once.
constexpr std::size_t read_size = 1 << 20;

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

[[noreturn]] void throw_errno()
{
    throw std::system_error(errno, std::generic_category());
}

[[noreturn]] void throw_invalid(std::size_t offset)
{
    throw std::runtime_error(std::string("invalid ") + locale_charset_name() + " at byte offset " +
                             std::to_string(offset));
}

std::size_t read_some(int fd, char *buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throw_errno();
    }
}

// A large file fills memory the kernel has not handed out yet, and a fault
// for every 4 KiB page costs more than reading it; asked before the first
// touch, the kernel backs the room with 2 MiB pages where it can.
void advise_huge_pages(const std::string &text)
{
    constexpr std::uintptr_t huge_page = 2 << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = (begin + text.capacity()) & ~(huge_page - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
}

// UTF-8 is read straight into the text, which is then held only once.
std::string read_utf8(int fd, std::size_t expected_size)
{
    std::string text;
    text.reserve(expected_size);
    advise_huge_pages(text);
    std::size_t used = 0;
    utf8_reads reads;
    for (bool at_end = false; !at_end;) {
        const std::size_t room = text.capacity() > used ? text.capacity() - used : read_size;
        const std::size_t wanted = std::min(room, read_size);
        text.resize(used + wanted);
        const std::size_t n = read_some(fd, text.data() + used, wanted);
        used += n;
        // Only a read that finds nothing is the end: some file systems read
        // short anywhere in a regular file.
        at_end = n == 0;
        if (const std::size_t invalid_at = reads.check({text.data(), used}, at_end);
            invalid_at != all_valid)
            throw_invalid(invalid_at);
    }
    text.resize(used);
    normalise_line_ends_fast(text, reads.first_carriage_return());
    return text;
}

std::string read_charset(int fd, std::size_t expected_size, const char *charset)
{
    charset_decoder decoder(charset);
    decoder.expect(expected_size);
    std::size_t read = 0;
    for (bool at_end = false; !at_end;) {
        const std::size_t wanted = std::min(
            charset_decoder::max_read, read < expected_size ? expected_size - read : read_size);
        const std::size_t n = read_some(fd, decoder.read_buffer(wanted), wanted);
        read += n;
        at_end = n == 0;
        if (const std::size_t invalid_at = decoder.decode_read(n); invalid_at != all_valid)
            throw_invalid(invalid_at);
    }
    if (const std::size_t invalid_at = decoder.finish(); invalid_at != all_valid)
        throw_invalid(invalid_at);
    std::string text = decoder.take();
    if (decoder.may_hold_carriage_return())
        normalise_line_ends_fast(text);
    return text;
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

bool use_locale()
{
    if (std::setlocale(LC_CTYPE, "") != nullptr)
        return true;
    // glibc maps its locale archive whole, and when the address space will
    // not hold it, setlocale fails just as for a locale that is missing. The
    // archive mapped the same way tells the two apart.
    const int fd = open_retrying(locale_archive, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    const file_descriptor archive(fd);
    struct stat status;
    if (::fstat(archive.get(), &status) != 0 || status.st_size <= 0)
        return true;
    const auto size = static_cast<std::size_t>(status.st_size);
    void *mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, archive.get(), 0);
    if (mapped == MAP_FAILED)
        return errno != ENOMEM;
    ::munmap(mapped, size);
    return true;
}

std::optional<std::string> read_text_file(const char *path)
{
    // O_NOCTTY: whatever the name points at must not become our terminal.
    const int fd = open_retrying(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw_errno();
    }
    const file_descriptor file(fd);

    struct stat status;
    if (::fstat(file.get(), &status) != 0)
        throw_errno();
    // One byte beyond the size, so that the read which sees the end needs no
    // more room.
    std::size_t expected_size = 0;
    if (S_ISREG(status.st_mode)) {
        if (static_cast<std::uintmax_t>(status.st_size) >= std::string().max_size())
            throw std::system_error(EFBIG, std::generic_category());
        expected_size = static_cast<std::size_t>(status.st_size) + 1;
    }
    if (const char *charset = locale_charset())
        return read_charset(file.get(), expected_size, charset);
    return read_utf8(file.get(), expected_size);
}

// The controlling terminal, not standard output, so that redirecting the
// standard streams changes nothing.
void set_console_title(std::string_view title)
{
    const int fd = open_retrying(terminal_path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    const file_descriptor terminal(fd);
    title_sequence_pieces pieces(title);
    for (std::string_view piece = pieces.next(); !piece.empty(); piece = pieces.next())
        if (!write_all(terminal.get(), piece))
            return;
}

void sleep_seconds(unsigned seconds)
{
    std::timespec remaining{static_cast<std::time_t>(seconds), 0};
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR) {
    }
}

int files_exhausted()
{
    const int fd = open_retrying("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == EMFILE || errno == ENFILE ? errno : 0;
    ::close(fd);
    return 0;
}

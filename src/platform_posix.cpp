// Linux and other POSIX systems.
#include "platform.h"

#include <algorithm>
#include <alloca.h>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace
{

constexpr char terminal_path[] = "/dev/tty";
constexpr char locale_archive[] = "/usr/lib/locale/locale-archive";

[[noreturn]] void throw_errno()
{
    throw std::system_error(errno, std::generic_category());
}

int open_retrying(const char *path, int flags)
{
    int fd = 0;
    do
        fd = ::open(path, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// All of bytes, or false. Safe in a signal handler.
bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The C library's sigprocmask leaves out the two signals it keeps for its
// threads, whose default action still ends a process that has no threads:
// the system call itself holds them too.
void set_signal_mask(int how, const sigset_t *set, sigset_t *before)
{
    ::syscall(SYS_rt_sigprocmask, how, set, before, _NSIG / 8);
}

int descriptor(std::intptr_t handle)
{
    return static_cast<int>(handle);
}

} // namespace

// nl_langinfo's name stays valid, as the locale is never changed again.
std::optional<text_charset> use_locale()
{
    const bool taken = std::setlocale(LC_CTYPE, "") != nullptr;
    const text_charset in_use(nl_langinfo(CODESET));
    if (taken)
        return in_use;
    // glibc maps its locale archive whole, and when the address space will
    // not hold it, setlocale fails just as for a locale that is missing. The
    // archive mapped the same way tells the two apart.
    const int fd = open_retrying(locale_archive, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return in_use;
    struct stat status;
    void *mapped = MAP_FAILED;
    if (::fstat(fd, &status) == 0 && status.st_size > 0)
        mapped = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE,
                        fd, 0);
    const bool no_memory = mapped == MAP_FAILED && errno == ENOMEM;
    if (mapped != MAP_FAILED)
        ::munmap(mapped, static_cast<std::size_t>(status.st_size));
    ::close(fd);
    if (no_memory)
        return std::nullopt;
    return in_use;
}

std::optional<input_file> input_file::open(const char *path)
{
    // O_NOCTTY: whatever the name points at must not become our terminal.
    const int fd = open_retrying(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0)
        return input_file(fd);
    if (errno == ENOENT)
        return std::nullopt;
    throw_errno();
}

input_file::input_file(input_file &&other) noexcept : handle_(other.handle_)
{
    other.handle_ = -1;
}

input_file::~input_file()
{
    if (handle_ >= 0)
        ::close(descriptor(handle_));
}

std::optional<std::uintmax_t> input_file::regular_size() const
{
    struct stat status;
    if (::fstat(descriptor(handle_), &status) != 0)
        throw_errno();
    if (!S_ISREG(status.st_mode))
        return std::nullopt;
    return static_cast<std::uintmax_t>(status.st_size);
}

std::size_t input_file::read(char *buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(descriptor(handle_), buffer, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throw_errno();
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

// The controlling terminal, not standard output, so that redirecting the
// standard streams changes nothing.
std::optional<terminal> terminal::open()
{
    const int fd = open_retrying(terminal_path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return terminal(fd);
}

terminal::terminal(terminal &&other) noexcept : fd_(other.fd_)
{
    other.fd_ = -1;
}

terminal::~terminal()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool terminal::write(std::string_view bytes)
{
    return write_all(fd_, bytes);
}

signals_held::signals_held()
{
    sigset_t held;
    // Every signal, the C library's own two as well, which sigfillset leaves
    // out.
    std::memset(&held, 0xff, sizeof held);
    // Faults of the program's own act at once; and a background process
    // must still be stopped before its first byte reaches the terminal.
    for (const int signal : {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP, SIGTTOU})
        ::sigdelset(&held, signal);
    set_signal_mask(SIG_BLOCK, &held, &before_);
}

signals_held::~signals_held()
{
    set_signal_mask(SIG_SETMASK, &before_, nullptr);
}

void signals_held::wait_for(const terminal &tty) const
{
    // A failed wait is left to the write, which fails the same way or blocks.
    pollfd room{tty.fd_, POLLOUT, 0};
    while (::ppoll(&room, 1, nullptr, &before_) < 0 && errno == EINTR) {
    }
}

void *allocate_huge_pages(std::size_t size)
{
    // Mapped with a huge page to spare, then cut to an aligned run of them.
    if (size > SIZE_MAX - huge_page_size)
        return nullptr;
    void *mapped = ::mmap(nullptr, size + huge_page_size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + huge_page_size - 1) & ~(huge_page_size - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const std::uintptr_t tail = start + huge_page_size - aligned; tail > 0)
        ::munmap(reinterpret_cast<void *>(aligned + size), tail);
    // Only asks; where the system cannot, small pages do.
    ::madvise(reinterpret_cast<void *>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void *>(aligned);
}

void free_huge_pages(void *memory, std::size_t size)
{
    ::munmap(memory, size);
}

void reserve_stack(std::size_t bytes)
{
    constexpr std::size_t page = 4096;
    // alloca, in a frame of its own that goes away again.
    auto *room = static_cast<volatile char *>(alloca(bytes));
    // From the top down, a page at a time, as a stack grows.
    for (std::size_t at = bytes; at > 0; at -= std::min(at, page))
        room[at - 1] = 0;
    const auto begin = (reinterpret_cast<std::uintptr_t>(room) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(room) + bytes) & ~(page - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_DONTNEED);
}

void write_standard_error(std::string_view line)
{
    write_all(STDERR_FILENO, line);
}

void sleep_seconds(unsigned seconds)
{
    std::timespec remaining{static_cast<std::time_t>(seconds), 0};
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR) {
    }
}

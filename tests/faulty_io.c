/* Preloaded into the program by the tests: the system calls it makes return
 * what the kernel may return but rarely does on a local disk. Every other
 * open, read and write is interrupted (EINTR), as with a signal handler
 * installed without SA_RESTART; the others read and write at most three
 * bytes, as a FUSE file system with direct_io may read anywhere in a regular
 * file; and the first sleep is interrupted a second into it. Only the process named by
 * FAULTY_IO_PROGRAM is touched, not a waiter in front of it; each fault is
 * noted as one letter in the file FAULTY_IO_LOG, so that a test can tell the
 * faults happened. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum { most = 3 };

static int enabled(void)
{
    static int state = -1;
    if (state < 0) {
        const char *name = getenv("FAULTY_IO_PROGRAM");
        state = name != NULL && strcmp(name, program_invocation_short_name) == 0;
    }
    return state;
}

/* Raw system calls, so that the log neither recurses nor counts itself. */
static void note(char fault)
{
    const char *log = getenv("FAULTY_IO_LOG");
    if (log == NULL)
        return;
    const int saved = errno;
    const int fd =
        (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        syscall(SYS_write, fd, &fault, 1);
        syscall(SYS_close, fd);
    }
    errno = saved;
}

/* True on every other call of each kind, starting with the first. */
static int interrupt_now(unsigned *calls, char fault)
{
    if ((*calls)++ % 2 != 0)
        return 0;
    note(fault);
    errno = EINTR;
    return 1;
}

int open(const char *path, int flags, ...)
{
    static int (*real)(const char *, int, ...);
    static unsigned calls;
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "open");
    if (enabled() && interrupt_now(&calls, 'o'))
        return -1;
    return real(path, flags, mode);
}

ssize_t read(int fd, void *buffer, size_t size)
{
    static ssize_t (*real)(int, void *, size_t);
    static unsigned calls;
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "read");
    if (!enabled() || fd < 3)
        return real(fd, buffer, size);
    if (interrupt_now(&calls, 'r'))
        return -1;
    if (size > most) {
        note('s');
        size = most;
    }
    return real(fd, buffer, size);
}

ssize_t write(int fd, const void *buffer, size_t size)
{
    static ssize_t (*real)(int, const void *, size_t);
    static unsigned calls;
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "write");
    if (!enabled() || fd < 3)
        return real(fd, buffer, size);
    if (interrupt_now(&calls, 'w'))
        return -1;
    if (size > most) {
        note('p');
        size = most;
    }
    return real(fd, buffer, size);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec *request,
                    struct timespec *remaining)
{
    static int (*real)(clockid_t, int, const struct timespec *, struct timespec *);
    static unsigned calls;
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "clock_nanosleep");
    if (enabled() && calls++ == 0 && request->tv_sec > 0) {
        note('n');
        const struct timespec rest = {request->tv_sec - 1, request->tv_nsec};
        if (remaining != NULL)
            *remaining = rest;
        return EINTR;
    }
    return real(clock, flags, request, remaining);
}

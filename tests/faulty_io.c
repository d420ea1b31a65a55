/* Preloaded into the program by the tests: the system calls it makes return
 * what the kernel may return but rarely does on a local disk. Every other
 * open, read and write is interrupted (EINTR), as with a signal handler
 * installed without SA_RESTART; the others read and write at most three
 * bytes, as a FUSE file system with direct_io may read anywhere in a regular
 * file; and the first sleep is interrupted a second into it. Only the process
 * named by FAULTY_IO_PROGRAM is touched, not a waiter in front of it, and
 * not at all where FAULTY_IO_FAULTS is "none". Each fault is noted as one
 * letter in the file FAULTY_IO_LOG, so that a test can tell the faults
 * happened, and so is each open ('O'), each write ('W') and each close ('c')
 * of a file the program opened. */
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

static int watched(void)
{
    static int state = -1;
    if (state < 0) {
        const char *name = getenv("FAULTY_IO_PROGRAM");
        state = name != NULL && strcmp(name, program_invocation_short_name) == 0;
    }
    return state;
}

static int enabled(void)
{
    static int state = -1;
    if (state < 0) {
        const char *faults = getenv("FAULTY_IO_FAULTS");
        state = watched() && (faults == NULL || strcmp(faults, "none") != 0);
    }
    return state;
}

/* Looked up before main, where the program's own stack is not yet short. */
static int (*real_open)(const char *, int, ...);
static ssize_t (*real_read)(int, void *, size_t);
static ssize_t (*real_write)(int, const void *, size_t);
static int (*real_clock_nanosleep)(clockid_t, int, const struct timespec *, struct timespec *);
static int (*real_close)(int);

__attribute__((constructor)) static void look_up(void)
{
    *(void **)&real_open = dlsym(RTLD_NEXT, "open");
    *(void **)&real_read = dlsym(RTLD_NEXT, "read");
    *(void **)&real_write = dlsym(RTLD_NEXT, "write");
    *(void **)&real_clock_nanosleep = dlsym(RTLD_NEXT, "clock_nanosleep");
    *(void **)&real_close = dlsym(RTLD_NEXT, "close");
    watched();
    enabled();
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
    static unsigned calls;
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if (watched())
        note('O');
    if (enabled() && interrupt_now(&calls, 'o'))
        return -1;
    return real_open(path, flags, mode);
}

ssize_t read(int fd, void *buffer, size_t size)
{
    static unsigned calls;
    if (!enabled() || fd < 3)
        return real_read(fd, buffer, size);
    if (interrupt_now(&calls, 'r'))
        return -1;
    if (size > most) {
        note('s');
        size = most;
    }
    return real_read(fd, buffer, size);
}

ssize_t write(int fd, const void *buffer, size_t size)
{
    static unsigned calls;
    if (watched() && fd >= 3)
        note('W');
    if (!enabled() || fd < 3)
        return real_write(fd, buffer, size);
    if (interrupt_now(&calls, 'w'))
        return -1;
    if (size > most) {
        note('p');
        size = most;
    }
    return real_write(fd, buffer, size);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec *request,
                    struct timespec *remaining)
{
    static unsigned calls;
    if (enabled() && calls++ == 0 && request->tv_sec > 0) {
        note('n');
        const struct timespec rest = {request->tv_sec - 1, request->tv_nsec};
        if (remaining != NULL)
            *remaining = rest;
        return EINTR;
    }
    return real_clock_nanosleep(clock, flags, request, remaining);
}

int close(int fd)
{
    if (watched() && fd >= 3)
        note('c');
    return real_close(fd);
}

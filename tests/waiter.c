// Runs a program as its only child and reports on it (see waiter.h), then
// ends as the program ended. A process forked from the test runner counts the
// runner's resident memory in its own peak; one forked from this small,
// freshly started program does not.
#include "waiter.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    struct {
        int resource;
        struct rlimit limit;
    } limits[8];
    int count = 0;
    for (; argc > 1 && strncmp(argv[1], WAITER_LIMIT_OPTION, strlen(WAITER_LIMIT_OPTION)) == 0;
         --argc, ++argv) {
        unsigned long long value = 0;
        if (count == 8 || sscanf(argv[1] + strlen(WAITER_LIMIT_OPTION), "%d:%llu",
                                 &limits[count].resource, &value) != 2)
            return 125;
        limits[count].limit.rlim_cur = limits[count].limit.rlim_max = (rlim_t)value;
        ++count;
    }
    if (argc < 2 || fcntl(waiter_report_fd, F_SETFD, FD_CLOEXEC) != 0)
        return 125;
    const pid_t waiter = getpid();
    const pid_t program = fork();
    if (program < 0)
        return 125;
    if (program == 0) {
        // As if started directly: it leads a session, with the terminal on
        // standard input, if any, as its controlling terminal; and it never
        // outlives the waiter.
        if (setsid() < 0 || (isatty(0) && ioctl(0, TIOCSCTTY, 0) != 0) ||
            prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != waiter)
            _exit(125);
        for (int i = 0; i < count; ++i)
            if (setrlimit(limits[i].resource, &limits[i].limit) != 0)
                _exit(125);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    // The terminal and the pipes then close when the program lets them go.
    close(0);
    close(1);
    close(2);

    // The program ends, or the reader of the report goes away, which ends it.
    const int ended = pidfd_open(program, 0);
    struct pollfd watch[] = {{ended, POLLIN, 0}, {waiter_report_fd, 0, 0}};
    if (ended < 0 || write(waiter_report_fd, &program, sizeof program) != sizeof program)
        kill(program, SIGKILL);
    else
        while (poll(watch, 2, -1) < 0 && errno == EINTR)
            ;
    if (watch[1].revents != 0)
        kill(program, SIGKILL);

    struct waiter_outcome outcome = {0};
    while (wait4(program, &outcome.status, 0, &outcome.usage) < 0)
        if (errno != EINTR)
            return 125;
    if (ended < 0 || write(waiter_report_fd, &outcome, sizeof outcome) != sizeof outcome)
        return 125;
    if (WIFSIGNALED(outcome.status)) {
        const struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        signal(WTERMSIG(outcome.status), SIG_DFL);
        raise(WTERMSIG(outcome.status));
    }
    return WIFEXITED(outcome.status) ? WEXITSTATUS(outcome.status) : 125;
}

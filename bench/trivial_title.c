/* The start-up baseline: the least a program can do to set a title. */
#include <fcntl.h>
#include <unistd.h>

int main(void)
{
    static const char sequence[] = "\033]2;2.4.1\a";
    int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);

    if (fd < 0 || write(fd, sequence, sizeof sequence - 1) < 0)
        return 1;
    close(fd);
    pause();
    return 0;
}

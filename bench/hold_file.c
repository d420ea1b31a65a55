/* The floor for holding a file whole: read into fresh memory, backed by huge
 * pages where the kernel can, with no decoding. Unlike cat, it pays for the
 * kernel clearing every page it hands out. */
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const uintptr_t huge_page = 2 << 20;
    struct stat status;
    size_t size;
    size_t used = 0;
    char *text;
    uintptr_t first;
    uintptr_t last;
    int fd;

    if (argc != 2 || (fd = open(argv[1], O_RDONLY | O_CLOEXEC)) < 0 || fstat(fd, &status) != 0)
        return 1;
    size = (size_t)status.st_size + 1;
    if ((text = malloc(size)) == NULL)
        return 1;
    first = ((uintptr_t)text + huge_page - 1) & ~(huge_page - 1);
    last = ((uintptr_t)text + size) & ~(huge_page - 1);
    if (last > first)
        madvise((void *)first, last - first, MADV_HUGEPAGE);
    for (;;) {
        const ssize_t n = read(fd, text + used, size - used);
        if (n < 0)
            return 1;
        if (n == 0 || (used += (size_t)n) == size)
            break;
    }
    close(fd);
    free(text);
    return 0;
}

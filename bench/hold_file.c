/* The floor for holding a file whole: read into fresh memory, backed by huge
 * pages where the kernel can, with no decoding. Unlike cat, it pays for the
 * kernel clearing every page it hands out. */
#include <fcntl.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const size_t huge_page = 2 << 20;
    struct stat status;
    size_t size;
    size_t used = 0;
    char *mapped;
    char *text;
    int fd;

    if (argc != 2 || (fd = open(argv[1], O_RDONLY | O_CLOEXEC)) < 0 || fstat(fd, &status) != 0)
        return 1;
    /* Whole huge pages, aligned to them and advised for them, as the
     * program holds a large text. */
    size = ((size_t)status.st_size + 1 + huge_page - 1) / huge_page * huge_page;
    mapped =
        mmap(NULL, size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return 1;
    text = (char *)(((uintptr_t)mapped + huge_page - 1) & ~(uintptr_t)(huge_page - 1));
    madvise(text, size, MADV_HUGEPAGE);
    for (;;) {
        const ssize_t n = read(fd, text + used, size - used);
        if (n < 0)
            return 1;
        if (n == 0 || (used += (size_t)n) == size)
            break;
    }
    close(fd);
    munmap(mapped, size + huge_page);
    return 0;
}

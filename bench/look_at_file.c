/* The limit of looking at every byte of a file in the page cache: mapped,
 * not copied, and each byte read once. */
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    struct stat status;
    const unsigned char *bytes;
    uint64_t seen = 0;
    size_t size;
    size_t i;
    int fd;

    if (argc != 2 || (fd = open(argv[1], O_RDONLY | O_CLOEXEC)) < 0 || fstat(fd, &status) != 0)
        return 1;
    size = (size_t)status.st_size;
    bytes = mmap(NULL, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (bytes == MAP_FAILED)
        return 1;
    /* Words at a time: the compiler may widen this to its vectors. */
    for (i = 0; i + 8 <= size; i += 8) {
        uint64_t word;
        memcpy(&word, bytes + i, sizeof word);
        seen |= word;
    }
    for (; i < size; ++i)
        seen |= bytes[i];
    munmap((void *)bytes, size);
    close(fd);
    /* Whether any byte is outside ASCII, so that no byte goes unread. */
    return (seen & 0x8080808080808080u) != 0 ? 0 : 2;
}

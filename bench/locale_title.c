/* The start-up baseline in a locale: the least a program can do to take up
 * the locale's character set and set a title in it, opening a converter to
 * that set where it is not UTF-8. */
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <string.h>
#include <unistd.h>

int main(void)
{
    static const char label[] = "2.4.1";
    char title[64] = "\033]2;";
    char *out = title + 4;
    size_t out_left = sizeof title - 5;

    setlocale(LC_CTYPE, "");
    const char *codeset = nl_langinfo(CODESET);
    if (strcmp(codeset, "UTF-8") != 0) {
        iconv_t cd = iconv_open(codeset, "UTF-8");
        char *in = (char *)label;
        size_t in_left = sizeof label - 1;
        if (cd == (iconv_t)-1 || iconv(cd, &in, &in_left, &out, &out_left) == (size_t)-1)
            return 1;
        iconv_close(cd);
    } else {
        memcpy(out, label, sizeof label - 1);
        out += sizeof label - 1;
    }
    *out++ = '\a';
    int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || write(fd, title, (size_t)(out - title)) < 0)
        return 1;
    close(fd);
    pause();
    return 0;
}

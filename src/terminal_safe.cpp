#include "terminal_safe.h"

#include "utf8.h"

#include <cstring>

namespace
{

bool is_control(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

std::size_t neutralised_pieces::next(char *buffer, std::size_t size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(rest_.data());
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < rest_.size()) {
        utf8_character c = decode_utf8(p + in, rest_.size() - in);
        if (c.length == 0)
            c = {0, 1}; // never a byte of a broken sequence on its own
        const std::size_t shown =
            c.code == '\t' || c.code == '\n' || is_control(c.code) ? 1 : c.length;
        if (size - out < shown)
            break;
        if (c.code == '\t' || c.code == '\n')
            buffer[out] = ' ';
        else if (is_control(c.code))
            buffer[out] = '?';
        else
            std::memcpy(buffer + out, p + in, c.length);
        out += shown;
        in += c.length;
    }
    rest_.remove_prefix(in);
    return out;
}

std::string neutralised_title(std::string_view title)
{
    std::string shown;
    neutralised_pieces pieces(title);
    char buffer[4096];
    while (const std::size_t n = pieces.next(buffer, sizeof buffer))
        shown.append(buffer, n);
    return shown;
}

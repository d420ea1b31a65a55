#include "terminal_safe.h"

#include "utf8.h"

#include <algorithm>
#include <cstring>

namespace
{

// A control code point: the same C0, DEL and C1 as the bytes of a set of
// single bytes.
bool is_control(char32_t c)
{
    return c <= 0xFF && terminal_may_obey(static_cast<unsigned char>(c), true);
}

} // namespace

std::size_t character_length(std::string_view text)
{
    return std::min(text.size(), utf8_sequence_length(static_cast<unsigned char>(text.front())));
}

std::span<char> neutralise(std::span<char> title)
{
    const auto *p = reinterpret_cast<const unsigned char *>(title.data());
    std::size_t out = 0;
    for (std::size_t in = 0; in < title.size();) {
        utf8_character c = decode_utf8(p + in, title.size() - in);
        if (c.length == 0)
            c = {0, 1}; // never a byte of a broken sequence on its own
        if (c.code == '\t' || c.code == '\n')
            title[out++] = ' ';
        else if (is_control(c.code))
            title[out++] = '?';
        else
            for (std::size_t i = 0; i < c.length; ++i)
                title[out++] = title[in + i];
        in += c.length;
    }
    return title.first(out);
}

std::string neutralised_title(std::string_view title)
{
    std::string shown(title);
    shown.resize(neutralise(shown).size());
    return shown;
}

// The console window's title, on Windows. A console in a terminal, as Wine's
// is, passes the title on inside a control sequence, in the character set of
// the Unix locale, where a letter may be a byte the terminal obeys.
#include "show_title.h"

#include "platform.h"
#include "terminal_safe.h"
#include "utf8.h"

#include <algorithm>
#include <optional>
#include <string>

namespace
{

bool may_be_obeyed(const std::optional<std::string> &bytes, bool single_bytes)
{
    return bytes && std::any_of(bytes->begin(), bytes->end(), [single_bytes](char c) {
               return terminal_may_obey(static_cast<unsigned char>(c), single_bytes);
           });
}

// Each character whose bytes a terminal behind the console may obey, as '?'.
std::string without_what_the_terminal_may_obey(const std::string &text)
{
    // Most titles hold no such byte, in any character set; asking whether
    // the set is one of single bytes costs more than looking.
    if (!may_be_obeyed(console_terminal_bytes(text), true))
        return text;
    const bool single_bytes = console_terminal_single_bytes();
    std::string shown;
    for (std::string_view rest = text; !rest.empty();) {
        const std::string_view character = rest.substr(
            0, std::min(rest.size(), utf8_sequence_length(static_cast<unsigned char>(rest[0]))));
        if (may_be_obeyed(console_terminal_bytes(character), single_bytes))
            shown += '?';
        else
            shown += character;
        rest.remove_prefix(character.size());
    }
    return shown;
}

} // namespace

// The console takes the title as text: the charset is Wine's concern.
void show_title(std::string_view title, const text_charset &)
{
    set_console_title(without_what_the_terminal_may_obey(neutralised_title(title)));
}

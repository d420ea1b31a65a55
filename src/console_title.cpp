// The console window's title, on Windows. A console in a terminal, as Wine's
// is, passes the title on inside a control sequence, in the character set of
// the Unix locale, where a letter may be a byte the terminal obeys.
#include "console_title.h"
#include "show_title.h"

#include "platform.h"
#include "terminal_safe.h"
#include "utf8.h"

#include <algorithm>
#include <optional>
#include <string>

bool unix_locale_is_utf8()
{
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const std::optional<std::string> value = environment_variable(name);
        if (!value || value->empty())
            continue;
        std::string codeset = value->substr(0, value->find('@'));
        const std::size_t dot = codeset.find('.');
        if (dot == std::string::npos)
            return false;
        codeset.erase(0, dot + 1);
        std::transform(codeset.begin(), codeset.end(), codeset.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
        return codeset == "UTF-8" || codeset == "UTF8";
    }
    return false;
}

// Wine writes in the Unix locale's character set where it knows that set,
// and in UTF-8 where it does not: there the terminal still reads the bytes
// as the locale says, in a set of single bytes, unless the locale is one of
// UTF-8.
bool console_terminal_single_bytes()
{
    const std::optional<std::string> e_acute = console_terminal_bytes("\u00E9");
    if (e_acute && *e_acute == "\xC3\xA9")
        return !unix_locale_is_utf8();
    return !some_byte_leads_a_pair(from_console_terminal_bytes);
}

bool some_byte_leads_a_pair(std::optional<std::string> (*decode)(std::string_view bytes))
{
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
        const char pair[2] = {static_cast<char>(byte), static_cast<char>(0xA1)};
        const std::optional<std::string> decoded = decode({pair, 2});
        if (decoded && !decoded->empty() && decoded->size() <= 3 &&
            utf8_sequence_length(static_cast<unsigned char>(decoded->front())) == decoded->size())
            return true;
    }
    return false;
}

namespace
{

// Each character whose bytes a terminal behind the console may obey, as '?'.
std::string without_what_the_terminal_may_obey(std::string_view text)
{
    // Most titles hold no such byte, in any character set: one conversion of
    // the whole title looks, where asking whether the set is one of single
    // bytes takes up to 128 conversions.
    const auto as_if_single_bytes = [] { return true; };
    const std::optional<std::string> whole = console_terminal_bytes(text);
    if (!whole || shown_as_itself(*whole, as_if_single_bytes))
        return std::string(text);
    const bool single_bytes = console_terminal_single_bytes();
    std::string shown;
    for (std::string_view rest = text; !rest.empty();) {
        const std::string_view character = rest.substr(0, character_length(rest));
        const std::optional<std::string> bytes = console_terminal_bytes(character);
        if (!bytes || shown_as_itself(*bytes, [single_bytes] { return single_bytes; }))
            shown += character;
        else
            shown += '?';
        rest.remove_prefix(character.size());
    }
    return shown;
}

} // namespace

// The console takes the title as text: the charset is Wine's concern.
void show_title(std::span<char> title, const text_charset &)
{
    const std::span<char> shown = neutralise(title);
    set_console_title(without_what_the_terminal_may_obey({shown.data(), shown.size()}));
}

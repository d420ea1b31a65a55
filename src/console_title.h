// What the console title on Windows needs to know of a terminal that a
// console may pass the title on to, as Wine's does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Whether the terminal takes each byte on its own.
bool console_terminal_single_bytes();
// Whether some byte from 0x80 up leads a character that takes the byte after
// it in, in the set that decode reads (into UTF-8; nothing where the bytes
// are not text): a lead byte with 0xA1 after it decodes to one character of
// the basic plane.
bool some_byte_leads_a_pair(std::optional<std::string> (*decode)(std::string_view bytes));
// Whether the Unix locale that Wine runs in is one of UTF-8, as the C library
// takes it from the variables: the first of LC_ALL, LC_CTYPE and LANG set.
bool unix_locale_is_utf8();

// What the console title on Windows needs to know of a terminal that a
// console may pass the title on to, as Wine's does.
#pragma once

// Whether the terminal takes each byte on its own.
bool console_terminal_single_bytes();
// Whether the Unix locale that Wine runs in is one of UTF-8, as the C library
// takes it from the variables: the first of LC_ALL, LC_CTYPE and LANG set.
bool unix_locale_is_utf8();

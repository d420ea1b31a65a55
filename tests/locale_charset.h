// The character set a locale's name gives, as the C library names it: what a
// test hands down, where it would otherwise switch the process's locale.
#pragma once

#include "text_charset.h"

#include <cstring>
#include <string_view>

// Valid while the name is; "ja_JP.EUC-JP" gives "EUC-JP", C and POSIX ASCII.
inline text_charset charset_of_locale(const char *locale)
{
    const char *dot = std::strchr(locale, '.');
    if (dot == nullptr)
        return text_charset("ANSI_X3.4-1968");
    return text_charset(dot + 1);
}

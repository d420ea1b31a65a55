// The character set of the locale's text, as the C library names it: that of
// the version file and of the terminal. Taken once, with the locale, and
// handed to each step that reads or writes text.
#pragma once

#include <string_view>

class text_charset
{
  public:
    // codeset outlives the text_charset: the C library's own name, or a
    // literal.
    constexpr explicit text_charset(const char *codeset) : codeset_(codeset) {}

    constexpr const char *codeset() const { return codeset_; }
    // A plain ASCII locale (C, POSIX), whose text is read and written as
    // UTF-8, of which ASCII is a subset, to a terminal of single bytes.
    constexpr bool is_ascii() const
    {
        const std::string_view name = codeset_;
        // glibc calls ASCII by its ANSI name; other C libraries use the short
        // ones.
        return name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII";
    }
    // The set that text is converted from and to, or nullptr where it is
    // UTF-8 (or ASCII) already.
    constexpr const char *converted() const
    {
        return is_ascii() || std::string_view(codeset_) == "UTF-8" ? nullptr : codeset_;
    }

  private:
    const char *codeset_;
};

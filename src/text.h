// Decoding, trimming and title escaping of the version text; no I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How bytes are turned into characters.
enum class text_encoding {
    utf8,   // strict RFC 3629, by a decoder of our own
    locale, // the C library's converter for the LC_CTYPE locale
};

// The encoding in which the program holds text. On POSIX systems it is the
// LC_CTYPE locale's, where a plain ASCII locale (C, POSIX) counts as UTF-8,
// of which ASCII is a subset; on Windows text is converted to UTF-8.
text_encoding current_encoding();

// A name for error messages: "UTF-8", or the locale's character set.
std::string encoding_name(text_encoding encoding);

inline constexpr std::size_t all_valid = std::string_view::npos;

// The byte offset at which the first invalid or truncated sequence starts,
// or all_valid.
std::size_t find_invalid_sequence(std::string_view text, text_encoding encoding);

bool is_whitespace(char32_t c);

// Removes whitespace characters from both ends. The text must be valid.
void trim_whitespace(std::string &text, text_encoding encoding);

// CR LF and a lone CR each become one LF.
void normalise_line_ends(std::string &text);

// The title as it may be shown. A title reaches terminals inside a control
// sequence, and a control character in it could end the sequence early and
// let the rest drive the terminal, so tab and LF become a space and every
// other C0, DEL and C1 control becomes '?'.
std::string neutralised_title(std::string_view title, text_encoding encoding);

// The terminal control sequence that sets the window title (OSC 2) to the
// neutralised title.
std::string title_sequence(std::string_view title, text_encoding encoding);

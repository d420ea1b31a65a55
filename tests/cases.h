// Version files and what becomes of them, shared by the tests of the reader
// and of the program: the same bytes, the same text, the same title.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

struct text_case {
    std::string name;
    const char *locale;
    std::string bytes; // in the version file
    std::string text;  // read_version_file, as UTF-8
    std::string title; // what the terminal receives between ESC ] 2 ; and BEL
};

// Valid files in every kind of locale: UTF-8, single-byte, multibyte, and
// character sets in which letters combine or wait for a mark.
const std::vector<text_case> &text_cases();

// Files in every locale the cases use, each with a letter that its character
// set writes in several bytes, a CR LF, and what the set writes as one, at
// each place around the ends of reads, of the decoder's steps and of the
// title's pieces; after ASCII, and after letters, which leave a piece no
// ASCII to end before. Named here, and made only when a test runs: they run
// to hundreds of kilobytes, worked out with iconv over the whole text.
struct boundary_case {
    std::string name;
    std::size_t charset; // which of the character sets
    std::size_t count;   // of ASCII or letters before the rest
    bool letters;
};

// Some near each end of each kind, or many.
std::vector<boundary_case> boundary_cases(bool many);
text_case make_case(const boundary_case &c);

struct invalid_case {
    const char *name;
    const char *locale;
    std::string bytes;
    std::string reason; // after "version-title: C:\version.txt: "
};

const std::vector<invalid_case> &invalid_cases();

// Test names show the case's name, and nothing that changes between runs.
inline void PrintTo(const text_case &c, std::ostream *os)
{
    *os << c.name;
}

inline void PrintTo(const invalid_case &c, std::ostream *os)
{
    *os << c.name;
}

inline void PrintTo(const boundary_case &c, std::ostream *os)
{
    *os << c.name;
}

// Every locale the cases use.
std::vector<std::string> case_locales();

// Version files and what becomes of them, shared by the tests of the reader
// and of the program: the same bytes, the same text, the same title.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct text_case {
    const char *name;
    const char *locale;
    std::string bytes; // in the version file
    std::string text;  // read_version_file, as UTF-8
    std::string title; // what the terminal receives between ESC ] 2 ; and BEL
};

// Valid files in every kind of locale: UTF-8, single-byte, multibyte, and
// character sets in which letters combine or wait for a mark.
const std::vector<text_case> &text_cases();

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

// Every locale the cases use.
std::vector<std::string> case_locales();

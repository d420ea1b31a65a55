// UTF-8, valid and not, and where it stops being valid: for the plain
// decoder and the vector check alike.
#pragma once

#include "utf8.h"

#include <string>
#include <vector>

struct validity_case {
    std::string bytes;
    std::size_t invalid_at; // or all_valid
};

inline const std::vector<validity_case> &utf8_cases()
{
    using namespace std::string_literals;
    const std::string ascii_run(40, 'a');
    static const std::vector<validity_case> cases = {
        {"", all_valid},
        {"2.4.1", all_valid},
        {"a\0b"s, all_valid},                  // NUL is a character
        {"\u00E9\u20AC\U0001D11E", all_valid}, // two, three, four bytes
        {"\U0010FFFF", all_valid},             // the last code point
        {"\uFEFF1.0", all_valid},              // BOM
        {"\x80", 0},                           // lone continuation
        {"ab\xC0\xAF", 2},                     // overlong '/'
        {"\xC1\xBF", 0},                       // overlong, 2 bytes
        {"\xE0\x80\xAF", 0},                   // overlong, 3 bytes
        {"\xF0\x80\x80\xAF", 0},               // overlong, 4 bytes
        {"\xED\xA0\x80", 0},                   // surrogate U+D800
        {"\xED\xBF\xBF", 0},                   // surrogate U+DFFF
        {"\xF4\x90\x80\x80", 0},               // U+110000
        {"\xF5\x80\x80\x80", 0},               // lead beyond U+10FFFF
        {"\xF8\x88\x80\x80\x80", 0},           // 5-byte form
        {"\xFC\x84\x80\x80\x80\x80", 0},       // 6-byte form
        {"x\xFE", 1},
        {"x\xFF", 1},
        {"ab\xE2\x82", 2},                               // truncated at the end
        {"\342\202A", 0},                                // truncated inside
        {"\u00E9\xC3", 2},                               // truncated after valid
        {ascii_run + "\x80", 40},                        // after a fast ASCII run
        {ascii_run + "\u00E9" + ascii_run + "\xFF", 82}, // after runs and a pair
        {ascii_run + "\u00E9" + ascii_run, all_valid},
        {"\x80" + std::string(63, 'a') + "\x80", 0}, // the same error a block later
    };
    return cases;
}

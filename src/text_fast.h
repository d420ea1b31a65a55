// Fast paths for the work of text.h on long texts, each tested against the
// plain loop there that it stands for. No I/O.
#pragma once

#include "text.h"

#include <cstddef>
#include <string>
#include <string_view>

// As find_invalid_utf8.
std::size_t find_invalid_utf8_fast(std::string_view text);

// Checks text a read at a time as it grows in one buffer: the bytes from
// `checked` on, up to a sequence the end cuts off (which waits for the next
// read) unless at_end. Moves `checked` past what is valid, or returns the
// offset of the first invalid sequence in text, or all_valid.
std::size_t check_utf8_reads(std::string_view text, std::size_t &checked, bool at_end);

// As normalise_line_ends.
void normalise_line_ends_fast(std::string &text);

// The same, for the tests: with `vector` false, only the code that runs where
// the processor has no vector instructions for it.
std::size_t find_invalid_utf8_fast(std::string_view text, bool vector);
void normalise_line_ends_fast(std::string &text, bool vector);

// Line ends as one LF each, whatever the file used. No I/O.
#pragma once

#include "text_memory.h"

#include <cstddef>
#include <string>

// CR LF and a lone CR each become one LF. The plain loop, which the fast
// path below is tested against.
void normalise_line_ends(text_string &text);

// As normalise_line_ends, a vector at a time, where the first CR is known
// to be at first_cr (npos: none).
void normalise_line_ends_fast(text_string &text, std::size_t first_cr);

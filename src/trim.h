// Whitespace at both ends of a text, which a version label is not made of.
#pragma once

#include "text_memory.h"

// Tab to CR, the information separators, space, NEL, and Unicode's space,
// line and paragraph separators.
bool is_whitespace(char32_t c);

// Removes whitespace characters from both ends of valid UTF-8.
void trim_whitespace(text_string &text);

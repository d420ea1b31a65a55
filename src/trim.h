// Whitespace at both ends of a text, which a version label is not made of.
#pragma once

#include "text_memory.h"

// Removes whitespace characters from both ends of valid UTF-8: tab to CR,
// the information separators, space, NEL, and Unicode's space, line and
// paragraph separators.
void trim_whitespace(text_string &text);

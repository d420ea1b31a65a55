// Line ends as one LF each, whatever the file used.
#pragma once

#include <string>

// CR LF and a lone CR each become one LF. The plain loop; the vector
// versions in text_fast.h are tested against it.
void normalise_line_ends(std::string &text);

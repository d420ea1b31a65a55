// The title on the console the process runs in.
#pragma once

#include <span>

#include "text_charset.h"

// On POSIX systems, the control sequence that sets a terminal's title,
// written to the controlling terminal in its charset; on Windows, the console window's own
// title. Every character is shown literally, or as '?' where it could make
// the terminal do something. Failures are ignored: without a console there
// is nothing to title.
// The title is neutralised in place.
void show_title(std::span<char> title, const text_charset &charset);

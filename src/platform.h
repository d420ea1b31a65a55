// What the program needs of the platform it runs on; one source file per
// platform implements it.
#pragma once

#include "text.h"

#include <optional>
#include <string>
#include <string_view>

// The whole file at path, or nothing when there is no file there. Throws on
// every other failure; what() names the path.
std::optional<std::string> read_file(const char *path);

// Turns the bytes of a file into text in the encoding it returns, for the
// platform-neutral trimming. Throws, naming the path, when they are not
// valid text in the platform's default encoding.
text_encoding decode_file_text(std::string &content, const char *path);

// Sets the title of the console the process runs in. Failures are ignored:
// without a console there is nothing to title.
void set_console_title(std::string_view title);

void sleep_seconds(unsigned seconds);

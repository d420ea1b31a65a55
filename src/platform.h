// What the program needs of the platform it runs on; one source file per
// platform implements it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Takes up the character set of the user's locale for the text. False when
// that failed for want of memory, where reading on would decode the text in
// the wrong character set.
bool use_locale();

// The text of the file at path, decoded from the platform's default encoding
// to UTF-8 with each line end as one LF, or nothing when there is no file
// there. Throws on every other
// failure, with the reason alone: the caller knows the path.
std::optional<std::string> read_text_file(const char *path);

// Sets the title of the console the process runs in to a UTF-8 title.
// Failures are ignored: without a console there is nothing to title.
void set_console_title(std::string_view title);

void sleep_seconds(unsigned seconds);

// EMFILE or ENFILE where the process can open no more files, or 0. POSIX
// only.
int files_exhausted();

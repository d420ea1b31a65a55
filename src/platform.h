// What the program needs of the system it runs on. One source file per system
// implements it, and talks to that system and to nothing else: the rest of
// the program is the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text_charset.h"

// Takes up the user's locale for the text, and gives its character set (on
// Windows "ANSI": the system decodes the ANSI code page). Nothing when that
// failed for want of memory, where reading on would decode the text in the
// wrong character set.
std::optional<text_charset> use_locale();

// A file open for reading, closed when destroyed. Failures throw, with the
// system's reason alone: the caller knows the path.
class input_file
{
  public:
    // Nothing where no file exists at path.
    static std::optional<input_file> open(const char *path);
    input_file(input_file &&other) noexcept;
    input_file &operator=(input_file &&) = delete;
    ~input_file();

    // The size of a regular file; nothing for others, whose size says
    // nothing of what a read will find.
    std::optional<std::uintmax_t> regular_size() const;
    // Up to `size` bytes; 0 only at the end.
    std::size_t read(char *buffer, std::size_t size);

  private:
    explicit input_file(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

void sleep_seconds(unsigned seconds);

// A line of the program's own on standard error, best effort, as the reader
// of that stream reads text: on a Windows console as characters, elsewhere as
// bytes. Safe in a signal handler on POSIX systems.
void write_standard_error(std::string_view line);

// Grows the stack by `bytes` below the caller, as far as the deepest way the
// program may take from there needs, so that a limit on the stack too small
// for that ends the program now, not once it has read the file. Gives the
// memory back; the room stays.
void reserve_stack(std::size_t bytes);

#if defined(_WIN32)

// Text in the system's ANSI code page, strictly, as UTF-8. Throws where it
// is not valid there, with the system's reason.
std::string ansi_to_utf8(std::string_view bytes);

// Sets the title of the console window the process runs in; failures are
// ignored, as without a console there is nothing to title.
void set_console_title(std::string_view title);

// Where the console passes its title on to a terminal as bytes, as Wine's
// does in the character set of the Unix locale: those bytes; nothing where
// it keeps the title as text, as Windows' own console does.
std::optional<std::string> console_terminal_bytes(std::string_view text);
// The other way: bytes in that character set, as UTF-8; nothing where they
// are not valid there or there is no such set.
std::optional<std::string> from_console_terminal_bytes(std::string_view bytes);
// The value of an environment variable; nothing where it is not set.
std::optional<std::string> environment_variable(const char *name);

#else

#include <signal.h>

inline constexpr std::size_t huge_page_size = 2 << 20;

// `size` bytes, a multiple of huge_page_size, aligned to it, which the
// system may back with huge pages, or nullptr where there is no room.
void *allocate_huge_pages(std::size_t size);
void free_huge_pages(void *memory, std::size_t size);

// EMFILE or ENFILE where the process can open no more files, else 0.
int files_exhausted();

// The controlling terminal, open for writing, closed when destroyed.
class terminal
{
  public:
    // Nothing without a controlling terminal.
    static std::optional<terminal> open();
    terminal(terminal &&other) noexcept;
    terminal &operator=(terminal &&) = delete;
    ~terminal();

    // All of bytes, or false.
    bool write(std::string_view bytes);

  private:
    explicit terminal(int fd) : fd_(fd) {}
    int fd_;
    friend class signals_held;
};

// While one lives, the signals that would end or stop the process wait, and
// then act as they would have: a title sequence cut short leaves the
// terminal taking all that follows for part of the title.
class signals_held
{
  public:
    signals_held();
    signals_held(const signals_held &) = delete;
    signals_held &operator=(const signals_held &) = delete;
    ~signals_held();

    // Waits, with the signals free to act, until the terminal takes output:
    // one that takes none, as after Ctrl-S, must not keep the process from
    // being stopped before anything has been sent.
    void wait_for(const terminal &tty) const;

  private:
    sigset_t before_;
};

#endif

// One conversion of the C library's iconv, owned: opened once, closed when
// destroyed. POSIX only; no I/O.
#pragma once

#include <cstddef>
#include <iconv.h>
#include <string_view>

class iconv_converter
{
  public:
    iconv_converter(const char *to, const char *from);
    iconv_converter(const iconv_converter &) = delete;
    iconv_converter &operator=(const iconv_converter &) = delete;
    ~iconv_converter();

    bool ok() const { return cd_ != failed(); }
    // Why it could not be opened: errno from iconv_open.
    int error() const { return error_; }
    // Back to the first state.
    void reset() const;

    // As iconv does: as much of the input as converts and fits, both moved
    // on past it. False where it stopped short, with errno saying why.
    bool convert(const char *&in, std::size_t &in_left, char *&out, std::size_t &out_left) const;
    // What the converter held back to see what would follow, written out.
    bool flush(char *&out, std::size_t &out_left) const;

    struct converted {
        bool ok = false;      // all of it, and its end
        bool cut_off = false; // it ends inside a character
        bool held = false;    // some came out only at its end
        std::size_t size = 0; // written to out
    };
    // Text on its own, from the converter's first state to its last.
    converted convert_whole(std::string_view text, char *out, std::size_t out_size) const;

  private:
    static iconv_t failed() { return reinterpret_cast<iconv_t>(-1); }
    iconv_t cd_;
    int error_ = 0;
};

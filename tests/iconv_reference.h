// glibc's iconv over a whole text at once, from its first state to its last:
// what the tests, the fuzzer and the benchmark hold the program's decoding
// and encoding against.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct iconv_result {
    std::string text;                           // converted, up to where it stopped
    std::size_t stopped_at = std::string::npos; // at an invalid or cut-off sequence
    bool cut_off = false;                       // the bytes end inside a sequence
};

// One conversion kept open, for many texts.
class iconv_reference
{
  public:
    // Throws std::runtime_error where iconv has no such conversion.
    iconv_reference(const char *to, const char *from);
    iconv_reference(const iconv_reference &) = delete;
    iconv_reference &operator=(const iconv_reference &) = delete;
    ~iconv_reference();
    iconv_result convert(std::string_view bytes) const;

  private:
    void *cd_;
};

iconv_result iconv_whole(const char *to, const char *from, std::string_view bytes);

// The same where the text must convert whole; throws where it does not.
std::string iconv_converted(const char *to, const char *from, std::string_view bytes);

/*
 * Wraps one iconv descriptor for its whole life and turns iconv's return values into true or
 * false, leaving errno for the caller to read.
 */
#include "iconv_converter.h"

#include <cerrno>

namespace
{

constexpr std::size_t conversion_failed = static_cast<std::size_t>(-1);

} // namespace

iconv_converter::iconv_converter(const char *to, const char *from) : cd_(::iconv_open(to, from))
{
    if (!ok())
        error_ = errno;
}

iconv_converter::~iconv_converter()
{
    if (ok())
        ::iconv_close(cd_);
}

void iconv_converter::reset() const
{
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
}

bool iconv_converter::convert(const char *&in, std::size_t &in_left, char *&out,
                              std::size_t &out_left) const
{
    // POSIX declares the input pointer as char ** although iconv never
    // writes through it.
    char *input = const_cast<char *>(in);
    const std::size_t result = ::iconv(cd_, &input, &in_left, &out, &out_left);
    in = input;
    // Any other result counts characters converted irreversibly, so a lossy conversion is still
    // true.
    return result != conversion_failed;
}

bool iconv_converter::flush(char *&out, std::size_t &out_left) const
{
    return ::iconv(cd_, nullptr, nullptr, &out, &out_left) != conversion_failed;
}

iconv_converter::converted iconv_converter::convert_whole(std::string_view text, char *out,
                                                          std::size_t out_size) const
{
    converted result;
    // The descriptor keeps its shift state between calls, and an earlier text may have stopped
    // midway.
    reset();
    const char *in = text.data();
    std::size_t in_left = text.size();
    char *end = out;
    std::size_t out_left = out_size;
    if (!convert(in, in_left, end, out_left)) {
        // EINVAL is iconv's word for input ending in an incomplete character; ok stays false and
        // nothing is flushed.
        result.cut_off = errno == EINVAL;
    } else {
        // The flush moves end only if it writes, for instance a closing shift sequence.
        char *const before_end = end;
        result.ok = flush(end, out_left);
        result.held = end != before_end;
    }
    // Set after a failure too: it counts what was written before the stop.
    result.size = static_cast<std::size_t>(end - out);
    return result;
}

#include "iconv_reference.h"

#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace
{

// Room for all of it at once: glibc's converters for JIS X 0213 repeat a
// character they hold back, without end, when the output runs out. One byte
// of TSCII is four characters, sixteen bytes of UTF-32.
constexpr std::size_t room_for(std::size_t bytes)
{
    return 16 * bytes + 64;
}

constexpr std::size_t failed = static_cast<std::size_t>(-1);

} // namespace

iconv_reference::iconv_reference(const char *to, const char *from) : cd_(::iconv_open(to, from))
{
    if (cd_ == reinterpret_cast<void *>(-1))
        throw std::runtime_error(std::string("iconv converts no ") + from + " to " + to);
}

iconv_reference::~iconv_reference()
{
    ::iconv_close(static_cast<iconv_t>(cd_));
}

iconv_result iconv_reference::convert(std::string_view bytes) const
{
    const auto cd = static_cast<iconv_t>(cd_);
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    iconv_result result;
    result.text.resize(room_for(bytes.size()));
    // POSIX declares the input pointer as char ** although iconv never
    // writes through it.
    char *in = const_cast<char *>(bytes.data());
    std::size_t in_left = bytes.size();
    char *out = result.text.data();
    std::size_t out_left = result.text.size();
    if (::iconv(cd, &in, &in_left, &out, &out_left) == failed) {
        result.stopped_at = bytes.size() - in_left;
        result.cut_off = errno == EINVAL;
    } else
        ::iconv(cd, nullptr, nullptr, &out, &out_left);
    result.text.resize(result.text.size() - out_left);
    return result;
}

iconv_result iconv_whole(const char *to, const char *from, std::string_view bytes)
{
    return iconv_reference(to, from).convert(bytes);
}

std::string iconv_converted(const char *to, const char *from, std::string_view bytes)
{
    iconv_result result = iconv_whole(to, from, bytes);
    if (result.stopped_at != std::string::npos)
        throw std::runtime_error(std::string("iconv stops in ") + from + " at byte " +
                                 std::to_string(result.stopped_at));
    return std::move(result.text);
}

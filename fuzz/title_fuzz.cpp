// The whole path from the version file's bytes to the terminal's bytes, in
// the locale that LC_ALL names. glibc's iconv, converting from the same
// character set, is the reference decoder; everything else is checked
// against invariants and against a model that works on code points.
#include "text.h"

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <optional>
#include <string>
#include <string_view>

namespace
{

text_encoding encoding;
iconv_t to_code_points;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "title_fuzz: %s\n", what);
    std::abort();
}

struct decoded {
    std::u32string code_points;
    std::size_t invalid_at = all_valid; // where iconv stopped, if it did
};

decoded reference_decode(std::string_view text)
{
    decoded result;
    ::iconv(to_code_points, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(text.data());
    std::size_t in_left = text.size();
    while (in_left > 0) {
        char32_t buffer[1024];
        char *out = reinterpret_cast<char *>(buffer);
        std::size_t out_left = sizeof buffer;
        const std::size_t done = ::iconv(to_code_points, &in, &in_left, &out, &out_left);
        result.code_points.append(buffer, (sizeof buffer - out_left) / sizeof(char32_t));
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // EILSEQ: an invalid sequence; EINVAL: one cut off at the end.
            result.invalid_at = text.size() - in_left;
            break;
        }
    }
    return result;
}

bool is_control(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// What reading should give, worked out on code points.
std::u32string model_read(std::u32string text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_whitespace(text[begin]))
        ++begin;
    while (end > begin && is_whitespace(text[end - 1]))
        --end;
    std::u32string result;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] == U'\r' && i + 1 < end && text[i + 1] == U'\n')
            continue;
        result += text[i] == U'\r' ? U'\n' : text[i];
    }
    return result;
}

void check_title(std::string_view title, std::optional<std::size_t> characters)
{
    const std::string sequence = title_sequence(title, encoding);
    constexpr std::string_view prefix = "\x1b]2;";
    if (!sequence.starts_with(prefix) || !sequence.ends_with('\a'))
        fail("the title sequence is not ESC ] 2 ; ... BEL");
    const std::string_view body(sequence.data() + prefix.size(),
                                sequence.size() - prefix.size() - 1);
    const decoded shown = reference_decode(body);
    if (shown.invalid_at != all_valid)
        fail("the title sequence holds an invalid sequence");
    for (char32_t c : shown.code_points)
        if (is_control(c))
            fail("a control character reaches the terminal");
    // Each character is shown as one character, never dropped or doubled.
    if (characters && shown.code_points.size() != *characters)
        fail("the title has another number of characters than the text");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (std::setlocale(LC_CTYPE, "") == nullptr)
        fail("the locale in LC_ALL is not installed");
    encoding = current_encoding();
    const char *charset = encoding == text_encoding::utf8 ? "UTF-8" : nl_langinfo(CODESET);
    to_code_points = ::iconv_open("UTF-32LE", charset);
    if (to_code_points == reinterpret_cast<iconv_t>(-1))
        fail("iconv cannot convert from the locale's character set");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const decoded reference = reference_decode(bytes);

    // Decoding accepts exactly what the reference accepts, and stops where it does.
    if (find_invalid_sequence(bytes, encoding) != reference.invalid_at)
        fail("decoding and iconv disagree");

    // Whatever the bytes, no control character reaches the terminal.
    check_title(bytes, std::nullopt);
    if (reference.invalid_at != all_valid)
        return 0;

    std::string text = bytes;
    trim_whitespace(text, encoding);
    normalise_line_ends(text);
    const decoded read = reference_decode(text);
    if (read.invalid_at != all_valid)
        fail("reading made the text invalid");
    if (!read.code_points.empty() &&
        (is_whitespace(read.code_points.front()) || is_whitespace(read.code_points.back())))
        fail("the text starts or ends with whitespace");
    if (read.code_points.find(U'\r') != std::u32string::npos)
        fail("the text holds a CR");
    if (read.code_points != model_read(reference.code_points))
        fail("reading gave other characters than the model");

    check_title(text, read.code_points.size());
    return 0;
}

// The whole path from the version file's bytes to the terminal's bytes, in
// the locale that LC_ALL names. glibc's iconv, converting from the same
// character set over the whole text at once, is the reference decoder; the
// rest is checked against rules and a model on code points, written here
// from the rules and not taken from the code under test.
#include "decoder_driver.h"
#include "iconv_reference.h"
#include "line_ends.h"
#include "text_decoding.h"
#include "title_sequence.h"
#include "trim.h"
#include "utf8.h"
#include "utf8_check.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>
#include <string_view>
#include <utility>

namespace
{

const text_charset *locale_text;            // the locale's
const char *charset;                        // the locale's, or nullptr for UTF-8
bool single_bytes;                          // no byte starts a longer sequence
bool ascii_locale;                          // C or POSIX: text is UTF-8, the terminal's set ASCII
const iconv_reference *to_code_points;      // from the locale's character set, or UTF-8
const iconv_reference *utf8_to_code_points; // from UTF-8

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "title_fuzz: %s\n", what);
    std::abort();
}

struct decoded {
    std::u32string code_points;
    std::size_t invalid_at = all_valid; // where iconv stopped, if it did
};

decoded convert(const iconv_reference &cd, std::string_view text)
{
    const iconv_result converted = cd.convert(text);
    decoded result;
    result.invalid_at = converted.stopped_at;
    result.code_points.resize(converted.text.size() / sizeof(char32_t));
    std::memcpy(result.code_points.data(), converted.text.data(),
                result.code_points.size() * sizeof(char32_t));
    return result;
}

// Tab to CR, the information separators, space, NEL, and Unicode's space,
// line and paragraph separators (Zs, Zl, Zp).
bool model_whitespace(char32_t c)
{
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2000:
    case 0x2001:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008:
    case 0x2009:
    case 0x200A:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return false;
    }
}

// Whether c in UTF-8 holds a byte from 0x80 to 0x9F, which a terminal in an
// ASCII locale may read as a C1 control.
bool utf8_has_c1_byte(char32_t c)
{
    unsigned char bytes[4] = {};
    if (c < 0x80)
        return false;
    if (c < 0x800) {
        bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
        bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
        bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
    for (const unsigned char byte : bytes)
        if (byte >= 0x80 && byte <= 0x9F)
            return true;
    return false;
}

bool is_control(char32_t c)
{
    return c <= 0x1F || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

// What reading should give, worked out on code points.
std::u32string model_read(const std::u32string &text)
{
    std::u32string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n')
            continue;
        lines += text[i] == U'\r' ? U'\n' : text[i];
    }
    std::size_t begin = 0;
    std::size_t end = lines.size();
    while (begin < end && model_whitespace(lines[begin]))
        ++begin;
    while (end > begin && model_whitespace(lines[end - 1]))
        --end;
    return lines.substr(begin, end - begin);
}

// The text read, cut into pieces where the input's first byte says.
decoded read_in_pieces(std::string_view bytes, text_string &text, unsigned seed)
{
    decoded result;
    const std::size_t step = 1 + seed % 97;
    if (charset == nullptr) {
        utf8_reads reads;
        for (std::size_t end = 0; result.invalid_at == all_valid;) {
            end = std::min(bytes.size(), end + step);
            result.invalid_at = reads.check(bytes.substr(0, end), end == bytes.size());
            if (end == bytes.size())
                break;
        }
        text = bytes;
        if (result.invalid_at == all_valid && reads.first_carriage_return() != text.find('\r'))
            fail("the reads noted another CR than the first");
    } else {
        decoder_driver<charset_decoder> decoder(charset);
        for (std::size_t at = 0; at < bytes.size() && result.invalid_at == all_valid; at += step)
            result.invalid_at = decoder.decode(bytes.substr(at, step));
        if (result.invalid_at == all_valid)
            result.invalid_at = decoder.finish();
        text = decoder.take();
        if (result.invalid_at == all_valid && !decoder.may_hold_carriage_return() &&
            text.find('\r') != text.npos)
            fail("the decoder missed a CR");
    }
    return result;
}

void check_title(std::string_view title, const std::u32string *characters)
{
    const std::string sequence = title_sequence(title, *locale_text);
    constexpr std::string_view prefix = "\x1b]2;";
    if (!sequence.starts_with(prefix) || !sequence.ends_with('\a'))
        fail("the title sequence is not ESC ] 2 ; ... BEL");
    const std::string_view body(sequence.data() + prefix.size(),
                                sequence.size() - prefix.size() - 1);
    for (const char c : body) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x1F || byte == 0x7F)
            fail("a C0 or DEL byte reaches the terminal");
        if ((single_bytes || ascii_locale) && byte >= 0x80 && byte <= 0x9F)
            fail("an 8-bit C1 byte reaches the terminal");
    }
    const decoded shown = convert(*to_code_points, body);
    if (shown.invalid_at != all_valid)
        fail("the title sequence holds an invalid sequence");
    for (const char32_t c : shown.code_points)
        if (is_control(c))
            fail("a control character reaches the terminal");
    if (characters == nullptr || charset != nullptr)
        return;
    // In UTF-8 each character is shown as itself, or as one stand-in.
    if (shown.code_points.size() != characters->size())
        fail("the title has another number of characters than the text");
    for (std::size_t i = 0; i < characters->size(); ++i) {
        const char32_t c = (*characters)[i];
        const char32_t expected = c == U'\t' || c == U'\n'              ? U' '
                                  : is_control(c)                       ? U'?'
                                  : ascii_locale && utf8_has_c1_byte(c) ? U'?'
                                                                        : c;
        if (shown.code_points[i] != expected)
            fail("a character of the title is not what the rules show");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The locales built for the tests, not the machine's shared archive.
    ::setenv("LOCPATH", VERSION_TITLE_LOCALE_DIR, 1);
    if (std::setlocale(LC_CTYPE, "") == nullptr) {
        const char *name = std::getenv("LC_ALL");
        std::fprintf(stderr, "title_fuzz: the locale %s is not in %s (tests/run builds it)\n",
                     name != nullptr ? name : "in LC_ALL", VERSION_TITLE_LOCALE_DIR);
        std::exit(std::getenv("CI") != nullptr ? 1 : 77);
    }
    locale_text = new text_charset(nl_langinfo(CODESET));
    charset = locale_text->converted();
    ascii_locale = std::string_view(nl_langinfo(CODESET)) == "ANSI_X3.4-1968";
    to_code_points = new iconv_reference("UTF-32LE", charset != nullptr ? charset : "UTF-8");
    utf8_to_code_points = new iconv_reference("UTF-32LE", "UTF-8");
    // In a character set of single bytes no byte is cut off on its own.
    single_bytes = charset != nullptr;
    for (unsigned byte = 0x80; byte <= 0xFF && single_bytes; ++byte)
        single_bytes = !to_code_points->convert(std::string(1, static_cast<char>(byte))).cut_off;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned seed = data[0];
    const std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    const decoded reference = convert(*to_code_points, bytes);

    // Decoding accepts exactly what the reference accepts, and stops where
    // it does, however the reads fall.
    text_string text;
    if (read_in_pieces(bytes, text, seed).invalid_at != reference.invalid_at)
        fail("decoding and iconv disagree");

    // Whatever the bytes, nothing a terminal obeys reaches it.
    check_title(bytes, nullptr);
    if (reference.invalid_at != all_valid)
        return 0;

    const decoded read_as_decoded = convert(*utf8_to_code_points, text);
    if (read_as_decoded.invalid_at != all_valid ||
        read_as_decoded.code_points != reference.code_points)
        fail("the decoded text is not the characters iconv gives");
    normalise_line_ends_fast(text, text.find('\r'));
    trim_whitespace(text);
    const decoded read = convert(*utf8_to_code_points, text);
    if (read.invalid_at != all_valid)
        fail("reading made the text invalid");
    if (read.code_points != model_read(reference.code_points))
        fail("reading gave other characters than the model");

    check_title(text, &read.code_points);
    return 0;
}

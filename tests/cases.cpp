#include "cases.h"

#include "iconv_reference.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

using namespace std::string_literals;

namespace
{

constexpr char utf8[] = "C.UTF-8";

} // namespace

const std::vector<text_case> &text_cases()
{
    static const std::vector<text_case> cases = {
        {"typical", utf8, "2.4.1\r\n", "2.4.1", "2.4.1"},
        {"empty_file", utf8, "", "", ""},
        {"only_whitespace", utf8, " \t\r\n\v\f \r\n", "", ""},
        {"spaces_around", utf8, "  1.2.3  \r\n", "1.2.3", "1.2.3"},
        {"interior_crlf", utf8, "A\r\nB\r\n", "A\nB", "A B"},
        {"lone_cr", utf8, "A\rB\r", "A\nB", "A B"},
        {"cr_then_crlf", utf8, "A\r\r\nB", "A\n\nB", "A  B"},
        {"lf_cr_is_two_ends", utf8, "A\n\rB", "A\n\nB", "A  B"},
        {"interior_whitespace", utf8, "A \t\v B", "A \t\v B", "A  ? B"},
        {"information_separators", utf8, "\x1c\x1d\x1e\x1f\x31\x1f", "1", "1"},
        {"nel_and_nbsp", utf8, "\u0085\u00A01\u00A0\u0085", "1", "1"},
        {"bom_stays", utf8, "\uFEFF1.0\n", "\uFEFF1.0", "\uFEFF1.0"},
        {"zero_width_space_stays", utf8, "1.0\u200B\n", "1.0\u200B", "1.0\u200B"},
        {"nul_is_a_character", utf8, "1.0\0\n"s, "1.0\0"s, "1.0?"},
        {"utf8_label", utf8, " v\u00E9rsion \u20AC\r\n", "v\u00E9rsion \u20AC",
         "v\u00E9rsion \u20AC"},
        // The C locale is ASCII; its files are read as UTF-8.
        {"c_locale_reads_utf8", "C", "v\u00E9rsion\n", "v\u00E9rsion", "v\u00E9rsion"},
        // ASCII is a set of single bytes: no UTF-8 byte from 0x80 to 0x9F,
        // which a terminal in 8-bit mode reads as C1 (C4 9B, E2 82 AC).
        {"c_locale_no_c1_bytes", "C", "v\u011B\u20AC\u00E9\u00FC", "v\u011B\u20AC\u00E9\u00FC",
         "v??\u00E9\u00FC"},
        // The edges of each range a title may not carry, and the characters
        // just outside them.
        {"c0_and_del_edges", utf8,
         "1\x01\x1f\x20\x7e\x7f"
         "2",
         "1\x01\x1f\x20\x7e\x7f"
         "2",
         "1?? ~?2"},
        {"c1_edges", utf8,
         "1\u0080\u009F\u00A0\u00A1"
         "2",
         "1\u0080\u009F\u00A0\u00A1"
         "2",
         "1??\u00A0\u00A1"
         "2"},
        // In UTF-8: the first and last characters with a byte from 0x80 to
        // 0x9F after a lead byte, and those just before and after them.
        {"c_locale_c1_byte_edges", "C", "\u00FF\u0100\u011F\u0120\u07FF\u0800",
         "\u00FF\u0100\u011F\u0120\u07FF\u0800", "\u00FF??\u0120\u07FF?"},
        {"escape_injection", utf8, "1.0\x1b]2;evil\a\x1b[2J\u009B", "1.0\x1b]2;evil\a\x1b[2J\u009B",
         "1.0?]2;evil??[2J?"},
        {"shell_syntax", utf8, "\"$(touch x)\" `id` %PATH% ^&|", "\"$(touch x)\" `id` %PATH% ^&|",
         "\"$(touch x)\" `id` %PATH% ^&|"},

        // One byte sequence, two characters: E with macron, as E and U+0304.
        {"big5hkscs_injection", "zh_HK.BIG5-HKSCS", "1.0\x88\x62\a\x88\x62\x1b]2;pwned",
         "1.0\u00CA\u0304\a\u00CA\u0304\x1b]2;pwned", "1.0\x88\x62?\x88\x62?]2;pwned"},
        // KA with the semi-voiced mark, one sequence for two characters.
        {"eucjisx0213_injection", "ja_JP.EUC-JISX0213", "\xA4\xF7\a\x1b]2;pwned",
         "\u304B\u309A\a\x1b]2;pwned", "\xA4\xF7??]2;pwned"},
        {"shiftjisx0213_combined", "ja_JP.SHIFT_JISX0213", " \x82\xF5\x1b[31m",
         "\u304B\u309A\x1b[31m", "\x82\xF5?[31m"},
        // A letter waits to see whether a combining mark follows; BEL does.
        {"tcvn_held_back_letter", "vi_VN.TCVN5712-1", "1.0a\a\x1b]2;x", "1.0a\a\x1b]2;x",
         "1.0a??]2;x"},
        {"tcvn_letter_and_mark", "vi_VN.TCVN5712-1", "a\xB3 v2", "\u00E1 v2", "\xB8 v2"},
        // Capitals encoded as C0 bytes, and at 0x80 to 0x9F, cannot be sent.
        {"tcvn_capitals_in_control_bytes", "vi_VN.TCVN5712-1", "A\x01\x02\x80Z",
         "A\u00DA\u1EE4\u00C0Z", "A???Z"},
        {"cp1258_label", "vi_VN.CP1258", "v2.4.1-rc\r\n", "v2.4.1-rc", "v2.4.1-rc"},
        {"cp1258_letter_and_mark", "vi_VN.CP1258", "a\xEC", "\u00E1", "\xE1"},
        {"cp1255_hebrew", "he_IL.CP1255", "\xF9\xEC\xE5\xED \xE1\xCC",
         "\u05E9\u05DC\u05D5\u05DD \uFB31", "\xF9\xEC\xE5\xED \xE1\xCC"},
        // Printable in these character sets, but C1 controls to a terminal
        // that reads 8-bit controls: 0x9C is ST and 0x9D OSC.
        {"koi8r_8bit_controls", "ru_RU.KOI8-R", "1\x9C\x9D\x32;pwned\x9C \xF7\xC5\xD2",
         "1\u00B0\u00B2\x32;pwned\u00B0 \u0412\u0435\u0440", "1??2;pwned? \xF7\xC5\xD2"},
        {"cp1251_c1_byte_edges", "ru_RU.CP1251", "1\x7E\x7F\x80\x9F\xA0\xA1 2",
         "1~\x7F\u0402\u045F\u00A0\u040E 2", "1~???\xA0\xA1 2"},
        {"koi8r_c1_byte_edges", "ru_RU.KOI8-R", "1\x7F\x80\x9F\xA0 2", "1\x7F\u2500\u00F7\u2550 2",
         "1???\xA0 2"},
        // In a multibyte set those bytes are parts of characters, not C1.
        {"shiftjis_bytes_0x80_to_0x9f_in_characters", "ja_JP.SHIFT_JIS",
         "\x81\x80\x81\x9F\x9F\x40 1", "\u00F7\u25C6\u6A97 1", "\x81\x80\x81\x9F\x9F\x40 1"},
        {"eucjp_single_shifts", "ja_JP.EUC-JP", "\x8E\xB1\x8F\xB0\xA1 1", "\uFF71\u4E02 1",
         "\x8E\xB1\x8F\xB0\xA1 1"},
        {"gb18030_bytes_0x80_to_0x9f_in_characters", "zh_CN.GB18030", "\x81\x80\x81\x40\xFE\x9F 1",
         "\u4E90\u4E02\u4DAE 1", "\x81\x80\x81\x40\xFE\x9F 1"},
        {"cp1251_letters_at_0x80", "ru_RU.CP1251", "\x80\x81\x9A\xC2", "\u0402\u0403\u0459\u0412",
         "???\xC2"},
        // Line ends between multibyte characters, and files that end in a
        // character that the decoder holds back to see what follows.
        {"eucjp_interior_crlf", "ja_JP.EUC-JP", "\xC6\xFC\r\n\xCB\xDC\r\xC6\xFC\r\n",
         "\u65E5\n\u672C\n\u65E5", "\xC6\xFC \xCB\xDC \xC6\xFC"},
        {"big5hkscs_interior_crlf", "zh_HK.BIG5-HKSCS", "\x88\x62\r\n\x88\x66\r\x87\x40",
         "\u00CA\u0304\n\u00CA\n\u43F0", "\x88\x62 \x88\x66 \x87\x40"},
        {"big5hkscs_ends_in_a_pair", "zh_HK.BIG5-HKSCS", "1.0 \x88\x62", "1.0 \u00CA\u0304",
         "1.0 \x88\x62"},
        {"eucjisx0213_ends_in_a_pair", "ja_JP.EUC-JISX0213", "1.0 \xA4\xF7", "1.0 \u304B\u309A",
         "1.0 \xA4\xF7"},
        {"shiftjisx0213_ends_in_a_pair", "ja_JP.SHIFT_JISX0213", "1.0 \x83\x9D", "1.0 \u30C4\u309A",
         "1.0 \x83\x9D"},
        {"tcvn_ends_in_a_letter", "vi_VN.TCVN5712-1", "1.0a", "1.0a", "1.0a"},
        {"eucjp_label", "ja_JP.EUC-JP", "\xA1\xA1 \xC6\xFC\xCB\xDC 1.0\xA1\xA1\r\n",
         "\u65E5\u672C 1.0", "\xC6\xFC\xCB\xDC 1.0"},
        {"shiftjis_label", "ja_JP.SHIFT_JIS", "\x93\xFA\x96\x7B 1.0", "\u65E5\u672C 1.0",
         "\x93\xFA\x96\x7B 1.0"},
        // U+0080, a C1 control, in four bytes.
        {"gb18030_label", "zh_CN.GB18030", "\xC8\xD5\xB1\xBE\x81\x30\x81\x30", "\u65E5\u672C\u0080",
         "\xC8\xD5\xB1\xBE?"},
        {"big5_label", "zh_TW.BIG5", "\xA4\xE9\xA5\xBB", "\u65E5\u672C", "\xA4\xE9\xA5\xBB"},
        {"euckr_label", "ko_KR.EUC-KR", "\xB9\xF6\xC0\xFC 1", "\uBC84\uC804 1",
         "\xB9\xF6\xC0\xFC 1"},
        {"latin1_label", "en_US.ISO-8859-1", "\x85\xA0\x31.0\xE9\x9B\xA0\x85\r\n",
         "1.0\u00E9\u009B", "1.0\xE9?"},
        {"latin1_bom_is_three_letters", "en_US.ISO-8859-1", "\xEF\xBB\xBF\x31",
         "\u00EF\u00BB\u00BF\x31", "\xEF\xBB\xBF\x31"},
        // Bytes from 0x80 to 0x9F that stand for CR, LF and tab.
        {"isiri3342_line_ends_beyond_ascii", "fa_IR.ISIRI-3342",
         "1\x8D\x8A"
         "2\x8D"
         "3\x89"
         "4",
         "1\n2\n3\t4", "1 2 3 4"},
        {"latin9_euro", "en_US.ISO-8859-15", "\xA4 2", "\u20AC 2", "\xA4 2"},
        // Line ends among letters, and inside an ASCII run long enough to be
        // checked in blocks.
        {"latin1_line_ends_after_letters", "en_US.ISO-8859-1", "\xE9\r\n\xE8\r2",
         "\u00E9\n\u00E8\n2", "\xE9 \xE8 2"},
        {"latin1_line_ends_in_ascii_blocks", "en_US.ISO-8859-1",
         std::string(70, 'a') + "\r\n" + std::string(70, 'b'),
         std::string(70, 'a') + "\n" + std::string(70, 'b'),
         std::string(70, 'a') + " " + std::string(70, 'b')},
    };
    return cases;
}

const std::vector<invalid_case> &invalid_cases()
{
    static const std::vector<invalid_case> cases = {
        {"utf8_at_start", utf8, "\xFFv2.4.1", "invalid UTF-8 at byte offset 0"},
        {"utf8_in_middle", utf8, "2.4\xFF.1", "invalid UTF-8 at byte offset 3"},
        {"utf8_cut_off", utf8, "2.4.1\xE2\x82", "invalid UTF-8 at byte offset 5"},
        {"utf8_surrogate", utf8, "  \xED\xA0\x80 1", "invalid UTF-8 at byte offset 2"},
        {"c_locale_is_utf8", "C", "2.4.1\xC0\xAF", "invalid UTF-8 at byte offset 5"},
        {"eucjp_cut_off", "ja_JP.EUC-JP", "1.0 \xC6", "invalid EUC-JP at byte offset 4"},
        {"big5hkscs_after_a_pair", "zh_HK.BIG5-HKSCS", "\x88\x62\xFF",
         "invalid BIG5-HKSCS at byte offset 2"},
        {"gb18030_cut_off", "zh_CN.GB18030", "1\x81\x30", "invalid GB18030 at byte offset 1"},
        // ISO-8859-3 leaves a few bytes undefined.
        {"latin3_undefined_byte", "mt_MT.ISO-8859-3", "1.0\xA5",
         "invalid ISO-8859-3 at byte offset 3"},
    };
    return cases;
}

namespace
{

struct boundary_charset {
    const char *locale;
    const char *charset; // for iconv
    std::string letter;  // of several bytes of UTF-8, in the charset
    std::string one;     // what the charset writes as one, possibly two characters
};

const boundary_charset boundary_charsets[] = {
    {utf8, "UTF-8", "\u00E9", "\U0001D11E"},
    {"C", "UTF-8", "\u00E9", "\uFFFD"}, // with no byte from 0x80 to 0x9F
    {"en_US.ISO-8859-1", "ISO-8859-1", "\xE9", "\xFC"},
    {"en_US.ISO-8859-15", "ISO-8859-15", "\xE9", "\xA4"},
    {"mt_MT.ISO-8859-3", "ISO-8859-3", "\xE9", "\xFC"},
    {"ru_RU.KOI8-R", "KOI8-R", "\xC1", "\xF7"},
    {"ru_RU.CP1251", "CP1251", "\xC2", "\xE9"},
    {"he_IL.CP1255", "CP1255", "\xF9", "\xE1\xCC"},
    {"vi_VN.CP1258", "CP1258", "\xE9", "a\xEC"},
    {"vi_VN.TCVN5712-1", "TCVN5712-1", "\xB8", "a\xB3"},
    {"ja_JP.EUC-JP", "EUC-JP", "\xC6\xFC", "\x8F\xB0\xA1"},
    {"ja_JP.SHIFT_JIS", "SHIFT_JIS", "\x93\xFA", "\x96\x7B"},
    {"ja_JP.EUC-JISX0213", "EUC-JISX0213", "\xC6\xFC", "\xA4\xF7"},
    {"ja_JP.SHIFT_JISX0213", "SHIFT_JISX0213", "\x93\xFA", "\x83\x9D"},
    {"zh_CN.GB18030", "GB18030", "\xC8\xD5", "\x82\x35\x8F\x33"},
    {"zh_TW.BIG5", "BIG5", "\xA4\xE9", "\xA5\xBB"},
    {"zh_HK.BIG5-HKSCS", "BIG5-HKSCS", "\xA4\xE9", "\x88\x62"},
    {"ko_KR.EUC-KR", "EUC-KR", "\xB9\xF6", "\xC0\xFC"},
};

// Title pieces end at 1024 bytes of UTF-8, the decoder's steps at 4096 bytes
// of the file, and reads at 256 KiB or 1 MiB.
constexpr std::size_t boundaries[] = {1024, 4096, 256 << 10};

} // namespace

std::vector<boundary_case> boundary_cases(bool many)
{
    std::vector<boundary_case> cases;
    for (std::size_t charset = 0; charset < std::size(boundary_charsets); ++charset) {
        const boundary_charset &c = boundary_charsets[charset];
        std::string locale = c.locale;
        std::replace_if(
            locale.begin(), locale.end(),
            [](char n) { return !std::isalnum(static_cast<unsigned char>(n)); }, '_');
        const auto add = [&](std::size_t count, bool letters) {
            cases.push_back(
                {locale + "_after_" + std::to_string(count) + (letters ? "_letters" : "_ascii"),
                 charset, count, letters});
        };
        const std::size_t letter_sizes[] = {iconv_converted("UTF-8", c.charset, c.letter).size(),
                                            c.letter.size()};
        for (const std::size_t boundary : boundaries) {
            const std::size_t around = many ? 3 : 0;
            for (std::size_t count = boundary - around; count <= boundary; ++count)
                add(count, false);
            // Where the letters cross the end of a piece of the title, and of
            // the file's steps.
            for (const std::size_t size : letter_sizes) {
                const std::size_t letters = boundary / size;
                for (std::size_t count = letters - (many ? 2 : 0); count <= letters; ++count)
                    add(count, true);
            }
        }
    }
    std::sort(cases.begin(), cases.end(),
              [](const boundary_case &a, const boundary_case &b) { return a.name < b.name; });
    cases.erase(std::unique(cases.begin(), cases.end(),
                            [](const boundary_case &a, const boundary_case &b) {
                                return a.name == b.name;
                            }),
                cases.end());
    return cases;
}

text_case make_case(const boundary_case &b)
{
    const boundary_charset &c = boundary_charsets[b.charset];
    const std::string letter = iconv_converted("UTF-8", c.charset, c.letter);
    const std::string one = iconv_converted("UTF-8", c.charset, c.one);
    std::string bytes;
    std::string text;
    for (std::size_t i = 0; i < b.count; ++i) {
        bytes += b.letters ? c.letter : "x";
        text += b.letters ? letter : "x";
    }
    bytes += c.one + "\r\n" + c.one + "zz";
    text += one + "\n" + one + "zz";
    std::string shown = text;
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    return {b.name, c.locale, bytes, text,
            std::string(c.charset) == "UTF-8" ? shown : iconv_converted(c.charset, "UTF-8", shown)};
}

std::vector<std::string> case_locales()
{
    std::vector<std::string> locales;
    for (const text_case &c : text_cases())
        locales.emplace_back(c.locale);
    for (const invalid_case &c : invalid_cases())
        locales.emplace_back(c.locale);
    std::sort(locales.begin(), locales.end());
    locales.erase(std::unique(locales.begin(), locales.end()), locales.end());
    return locales;
}

// Text in the locale's character set, against the C library's iconv over the
// whole text at once: random files in every character set that glibc builds
// locales for, read a piece at a time, and the titles made from them.
#include "decoder_driver.h"
#include "iconv_reference.h"
#include "support.h"
#include "terminal_safe.h"
#include "text_decoding.h"
#include "title_encoding.h"
#include "utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <langinfo.h>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace
{

using fed_decoder = decoder_driver<charset_decoder>;

struct charset_info {
    const char *name;
    bool single_bytes; // no byte starts a longer sequence
};

// glibc's SUPPORTED list, less UTF-8, and the character sets in which
// letters combine that localedef builds all the same.
const charset_info charsets[] = {
    {"ARMSCII-8", true},     {"BIG5", false},       {"BIG5-HKSCS", false},
    {"CP1251", true},        {"CP1255", true},      {"CP1258", true},
    {"EUC-JISX0213", false}, {"EUC-JP", false},     {"EUC-KR", false},
    {"EUC-TW", false},       {"GB18030", false},    {"GB2312", false},
    {"GBK", false},          {"GEORGIAN-PS", true}, {"ISO-8859-1", true},
    {"ISO-8859-10", true},   {"ISO-8859-13", true}, {"ISO-8859-14", true},
    {"ISO-8859-15", true},   {"ISO-8859-2", true},  {"ISO-8859-3", true},
    {"ISO-8859-5", true},    {"ISO-8859-6", true},  {"ISO-8859-7", true},
    {"ISO-8859-8", true},    {"ISO-8859-9", true},  {"KOI8-R", true},
    {"KOI8-T", true},        {"KOI8-U", true},      {"PT154", true},
    {"RK1048", true},        {"SHIFT_JIS", false},  {"SHIFT_JISX0213", false},
    {"TCVN5712-1", true},    {"TIS-620", true},
};

void PrintTo(const charset_info &charset, std::ostream *os)
{
    *os << charset.name;
}

// Byte sequences of one to four bytes that iconv reads as whole characters:
// the pieces random files are made of.
std::vector<std::string> characters_of(const char *charset, std::mt19937 &random)
{
    std::vector<std::string> found;
    for (unsigned byte = 0; byte < 256; ++byte) {
        const std::string c(1, static_cast<char>(byte));
        if (iconv_whole("UTF-8", charset, c).stopped_at == all_valid)
            found.push_back(c);
    }
    std::uniform_int_distribution<unsigned> high(0x80, 0xFF);
    std::uniform_int_distribution<unsigned> any(0x21, 0xFF);
    for (std::size_t length = 2; length <= 4; ++length) {
        for (int tries = 0; tries < 3000; ++tries) {
            std::string c(1, static_cast<char>(high(random)));
            while (c.size() < length)
                c += static_cast<char>(any(random));
            if (iconv_whole("UTF-8", charset, c).stopped_at == all_valid)
                found.push_back(c);
        }
    }
    return found;
}

// Decodes with charset_decoder, cut into pieces at random points.
iconv_result decode_in_pieces(const char *charset, const std::string &bytes, std::mt19937 &random)
{
    fed_decoder decoder(charset);
    iconv_result result;
    std::size_t at = 0;
    while (at < bytes.size() && result.stopped_at == all_valid) {
        const std::size_t size =
            std::uniform_int_distribution<std::size_t>(0, bytes.size() - at)(random);
        result.stopped_at = decoder.decode(std::string_view(bytes).substr(at, size));
        at += size;
    }
    if (result.stopped_at == all_valid)
        result.stopped_at = decoder.finish();
    result.text = decoder.take();
    return result;
}

struct read_result {
    std::string text;
    std::size_t capacity;              // of the string the text came in
    std::size_t first_carriage_return; // npos: the text holds none
};

// Read as read_text does: told the size first, then a read into room() at a
// time until one finds nothing.
read_result read_sized(const char *charset, std::string_view bytes)
{
    charset_decoder decoder(charset);
    decoder.expect(bytes.size() + 1);
    for (bool at_end = false; !at_end;) {
        const std::span<char> room = decoder.room();
        const std::size_t size = std::min(room.size(), bytes.size());
        std::memcpy(room.data(), bytes.data(), size);
        bytes.remove_prefix(size);
        at_end = size == 0;
        EXPECT_EQ(decoder.decode(size, at_end), all_valid);
    }
    read_result result;
    const text_string text = decoder.take(result.first_carriage_return);
    result.text = text;
    result.capacity = text.capacity();
    return result;
}

// The whole text through the encoder, pieces of at most `limit` bytes.
std::string encoded(const charset_encoder &encoder, std::string_view text, std::size_t limit = 1024)
{
    std::string out;
    std::string buffer(charset_encoder::out_size_for(limit), '\0');
    while (!text.empty()) {
        const charset_encoder::piece piece = encoder.encode(text, limit, buffer.data());
        out.append(buffer, 0, piece.written);
        text.remove_prefix(piece.taken);
    }
    return out;
}

// The control functions of ISO 6429 by their names, in the order of their
// code points: the C0 set from U+0000, DEL, and the C1 set from U+0080.
bool is_control(char32_t c)
{
    static constexpr std::string_view c0[] = {
        "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
        "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
        "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "IS4", "IS3", "IS2", "IS1"};
    static constexpr std::string_view c1[] = {
        "PAD", "HOP", "BPH", "NBH",  "IND", "NEL", "SSA", "ESA", "HTS", "HTJ", "VTS",
        "PLD", "PLU", "RI",  "SS2",  "SS3", "DCS", "PU1", "PU2", "STS", "CCH", "MW",
        "SPA", "EPA", "SOS", "SGCI", "SCI", "CSI", "ST",  "OSC", "PM",  "APC"};
    static_assert(std::size(c0) == 32 && std::size(c1) == 32);
    return c < std::size(c0) || c == 0x7F || (c >= 0x80 && c - 0x80 < std::size(c1));
}

std::u32string code_points(const std::string &utf8)
{
    const iconv_result wide = iconv_whole("UTF-32LE", "UTF-8", utf8);
    std::u32string result(wide.text.size() / 4, U'\0');
    std::copy_n(wide.text.data(), result.size() * 4, reinterpret_cast<char *>(result.data()));
    return result;
}

class charsets_test : public ::testing::TestWithParam<charset_info>
{
};

TEST_P(charsets_test, decode_as_iconv_does_and_titles_hold_nothing_a_terminal_obeys)
{
    const charset_info charset = GetParam();
    std::mt19937 random(20261216);
    const std::vector<std::string> characters = characters_of(charset.name, random);
    ASSERT_GT(characters.size(), 90u) << "iconv knows " << charset.name;
    std::uniform_int_distribution<std::size_t> pick(0, characters.size() - 1);
    std::uniform_int_distribution<unsigned> roll(0, 99);
    const charset_encoder encoder(charset.name);

    for (int n = 0; n < 400; ++n) {
        // Whole characters, a few control bytes, and now and then a random
        // byte that may break a sequence or cut one off.
        std::string bytes;
        const int length = std::uniform_int_distribution<int>(0, 80)(random);
        for (int i = 0; i < length; ++i) {
            const unsigned r = roll(random);
            if (r < 5)
                bytes += static_cast<char>(std::uniform_int_distribution<unsigned>(0, 255)(random));
            else if (r < 10)
                bytes += "\a\x1b\x9b\x9c\r\n"[r - 5];
            else
                bytes += characters[pick(random)];
        }
        SCOPED_TRACE(::testing::PrintToString(bytes));

        const iconv_result expected = iconv_whole("UTF-8", charset.name, bytes);
        const iconv_result decoded = decode_in_pieces(charset.name, bytes, random);
        ASSERT_EQ(decoded.stopped_at, expected.stopped_at);
        if (expected.stopped_at != all_valid)
            continue;
        ASSERT_EQ(decoded.text, expected.text);

        const std::string title = encoded(encoder, neutralised_title(decoded.text));
        for (const char c : title) {
            const auto byte = static_cast<unsigned char>(c);
            ASSERT_FALSE(byte < 0x20 || byte == 0x7F) << "C0 or DEL in the title";
            ASSERT_FALSE(charset.single_bytes && byte >= 0x80 && byte <= 0x9F)
                << "an 8-bit C1 control in the title";
        }
        const iconv_result seen = iconv_whole("UTF-8", charset.name, title);
        ASSERT_EQ(seen.stopped_at, all_valid) << "the title is text in " << charset.name;
        for (const char32_t c : code_points(seen.text))
            ASSERT_FALSE(is_control(c)) << "a control in the title";
    }
}

INSTANTIATE_TEST_SUITE_P(charset, charsets_test, ::testing::ValuesIn(charsets),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(charset_decoder, reads_long_runs_of_held_back_characters_in_one_piece)
{
    // Each pair of characters here comes out one call late; a converter
    // short of room for them repeats one without end.
    const struct {
        const char *charset;
        std::string character;
    } cases[] = {
        {"SHIFT_JISX0213", "\x86\x86"},
        {"EUC-JISX0213", "\xA4\xF7"},
        {"BIG5-HKSCS", "\x88\x62"},
        {"TCVN5712-1", "a"},
        {"TSCII", "\x82"}, // four characters, twelve bytes of UTF-8
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.charset);
        std::string bytes;
        for (int i = 0; i < 5000; ++i)
            bytes += c.character;
        fed_decoder decoder(c.charset);
        ASSERT_EQ(decoder.decode(bytes), all_valid);
        ASSERT_EQ(decoder.finish(), all_valid);
        // Compared whole, and not printed: the texts run to tens of kilobytes.
        const std::string expected = iconv_whole("UTF-8", c.charset, bytes).text;
        const std::string text(decoder.take());
        EXPECT_TRUE(text == expected) << text.size() << " bytes, not " << expected.size();
    }
}

TEST(charset_decoder, agrees_with_iconv_across_slices_and_reads)
{
    // Texts longer than one conversion, with characters across every edge
    // of it, read whole and in pieces cut at every point of a character.
    const struct {
        const char *charset;
        std::string character;
    } cases[] = {
        {"GB18030", "\x81\x30\x81\x30"},                             // four bytes
        {"GB18030", "\xC8\xD5"},         {"EUC-JP", "\x8F\xB0\xA1"}, // three bytes
        {"SHIFT_JISX0213", "\x82\xF5"},  {"BIG5-HKSCS", "\x88\x62"},
    };
    for (const auto &c : cases) {
        for (std::size_t lead = 0; lead < c.character.size(); ++lead) {
            SCOPED_TRACE(std::string(c.charset) + ", " + std::to_string(lead) + " bytes before");
            std::string bytes(lead, 'x');
            while (bytes.size() < 3 * 4096)
                bytes += c.character;
            const std::string expected = iconv_whole("UTF-8", c.charset, bytes).text;
            fed_decoder whole(c.charset);
            ASSERT_EQ(whole.decode(bytes), all_valid);
            ASSERT_EQ(whole.finish(), all_valid);
            EXPECT_TRUE(std::string_view(whole.take()) == expected);
            for (std::size_t cut = 1; cut < 2 * c.character.size(); ++cut) {
                for (std::size_t second = cut; second < cut + 2 * c.character.size(); ++second) {
                    fed_decoder pieces(c.charset);
                    const std::string_view view = bytes;
                    ASSERT_EQ(pieces.decode(view.substr(0, cut)), all_valid);
                    ASSERT_EQ(pieces.decode(view.substr(cut, second - cut)), all_valid);
                    ASSERT_EQ(pieces.decode(view.substr(second)), all_valid);
                    ASSERT_EQ(pieces.finish(), all_valid);
                    ASSERT_TRUE(std::string_view(pieces.take()) == expected)
                        << "cut at " << cut << " and " << second;
                }
            }
        }
    }
}

TEST(charset_decoder, learns_the_set_from_its_first_byte_beyond_ascii)
{
    // ASCII is taken as it is until the first byte beyond it, which may make
    // one character with the letter before it, wherever the reads fall.
    const struct {
        const char *charset;
        std::string after_ascii;
    } cases[] = {
        {"TCVN5712-1", "\xB0"},     // a combining grave: "a" and it are U+00E0
        {"CP1258", "\xCC"},         // the same, in another set
        {"ISO-8859-1", "\xE9\r"},   // a set of single bytes: the table from here
        {"ISIRI-3342", "\x8D"},     // a byte beyond ASCII that is CR
        {"EUC-JP", "\x8F\xB0\xA1"}, // three bytes
        {"BIG5-HKSCS", "\x88\x62"}, // a letter and its mark, both beyond ASCII
        {"SHIFT_JIS", "\x82\x60"},  // a second byte that is ASCII on its own
    };
    for (const auto &c : cases) {
        const std::string bytes = "2.4.1-a" + c.after_ascii + "z";
        const std::string expected = iconv_whole("UTF-8", c.charset, bytes).text;
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
            SCOPED_TRACE(std::string(c.charset) + ", cut at " + std::to_string(cut));
            fed_decoder decoder(c.charset);
            const std::string_view view = bytes;
            ASSERT_EQ(decoder.decode(view.substr(0, cut)), all_valid);
            ASSERT_EQ(decoder.decode(view.substr(cut)), all_valid);
            ASSERT_EQ(decoder.finish(), all_valid);
            const bool carriage_return = decoder.may_hold_carriage_return();
            const std::string text(decoder.take());
            EXPECT_EQ(text, expected);
            EXPECT_TRUE(carriage_return || text.find('\r') == text.npos);
        }
    }
}

TEST(charset_decoder, decodes_escape_sequences_made_of_ascii)
{
    // Sets that shift between character sets with ASCII bytes: all of ASCII
    // in one block may come out as itself (the converter passes an ESC that
    // starts no sequence it knows), but a byte alone does not.
    const struct {
        const char *charset;
        std::string bytes;
    } cases[] = {
        {"ISO-2022-JP", "2.4 \x1b$BF|K\\\x1b(Bz"},             // JIS X 0208, and back
        {"ISO-2022-JP-2", "2.4 \x1b.A\x1bNi\x1b$(D+1\x1b(Bz"}, // a single shift
        {"ISO-2022-JP-3", "2.4 \x1b$(O$w\x1b(Bz"},             // two characters
        {"ISO-2022-KR", "\x1b$)C2.4 \x0eGQ\x0fz"},             // SO and SI
        {"ISO-2022-CN-EXT", "2.4 \x1b$)A\x0eVP\x0fz"},
        {"UTF-7", "2.4 +ZeVnLA-z"},
    };
    for (const auto &c : cases) {
        const iconv_result expected = iconv_whole("UTF-8", c.charset, c.bytes);
        ASSERT_EQ(expected.stopped_at, all_valid) << c.charset;
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            SCOPED_TRACE(std::string(c.charset) + ", cut at " + std::to_string(cut));
            fed_decoder decoder(c.charset);
            const std::string_view view = c.bytes;
            ASSERT_EQ(decoder.decode(view.substr(0, cut)), all_valid);
            ASSERT_EQ(decoder.decode(view.substr(cut)), all_valid);
            ASSERT_EQ(decoder.finish(), all_valid);
            EXPECT_EQ(std::string(decoder.take()), expected.text);
        }
        // Read as a file is: short enough for the converter alone, and long
        // enough to ask of ASCII first.
        EXPECT_EQ(read_sized(c.charset, c.bytes).text, expected.text) << c.charset;
        const std::string long_text = std::string(3 * charset_decoder::slice, 'x') + c.bytes;
        EXPECT_TRUE(read_sized(c.charset, long_text).text ==
                    iconv_whole("UTF-8", c.charset, long_text).text)
            << c.charset;
    }
}

TEST(charset_decoder, reads_each_set_of_single_bytes_by_its_own_table)
{
    // Decoders of several sets in one process, side by side: each reads the
    // letters beyond ASCII through its own set's table, noting CRs as it
    // goes, so that the reader need not look for them again.
    const char *const charsets[] = {"KOI8-R", "CP1251", "ISO-8859-5", "KOI8-R"};
    std::string bytes = "2.4.1 ";
    for (unsigned byte = 0xC0; byte <= 0xFF; ++byte)
        bytes += static_cast<char>(byte);
    const std::string_view view = bytes;
    const std::size_t half = bytes.size() / 2;
    std::vector<std::unique_ptr<fed_decoder>> decoders;
    for (const char *charset : charsets) {
        decoders.push_back(std::make_unique<fed_decoder>(charset));
        ASSERT_EQ(decoders.back()->decode(view.substr(0, half)), all_valid) << charset;
    }
    for (std::size_t i = 0; i < decoders.size(); ++i) {
        SCOPED_TRACE(charsets[i]);
        fed_decoder &decoder = *decoders[i];
        ASSERT_EQ(decoder.decode(view.substr(half)), all_valid);
        ASSERT_EQ(decoder.finish(), all_valid);
        EXPECT_FALSE(decoder.may_hold_carriage_return());
        EXPECT_EQ(std::string(decoder.take()), iconv_whole("UTF-8", charsets[i], bytes).text);
    }
}

TEST(charset_decoder, asks_of_ascii_only_where_the_text_is_long_enough_to_pay)
{
    // Asking whether each ASCII byte stands for itself costs what the
    // converter takes to decode a few kilobytes. A text that fits one slice
    // goes through the converter alone, its CRs not looked for; a longer one
    // passes ASCII by it, noting CRs as it is read.
    const struct {
        const char *charset;
        std::size_t size;
        bool in_place;
    } cases[] = {
        {"KOI8-R", charset_decoder::slice - 1, false}, // with the byte beyond: one slice
        {"KOI8-R", charset_decoder::slice, true},
        {"EUC-JP", 16 * charset_decoder::slice, true},
        {"CP1258", 16 * charset_decoder::slice, true}, // letters held back
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.charset) + ", " + std::to_string(c.size) + " bytes");
        const std::string bytes(c.size, 'a');
        const read_result read = read_sized(c.charset, bytes);
        EXPECT_TRUE(read.text == bytes);
        EXPECT_EQ(read.first_carriage_return == std::string::npos, c.in_place);
    }
}

TEST(charset_decoder, gives_a_text_the_room_its_first_slices_foretell)
{
    // A byte of TSCII is up to twelve bytes of UTF-8, far beyond the twice
    // its input that a text is given at first: once the converter has shown
    // how it grows, room is made for all of it, not doubled as it fills.
    const struct {
        std::string character;
        std::size_t count;
    } cases[] = {
        {"\x82", 128 << 10}, // four characters
        {"\x82", 256 << 10}, // as much as one read
        {"\x87", 512 << 10}, // three characters, and two reads
    };
    for (const auto &c : cases) {
        std::string bytes;
        for (std::size_t i = 0; i < c.count; ++i)
            bytes += c.character;
        SCOPED_TRACE(std::to_string(bytes.size()) + " bytes");
        const read_result read = read_sized("TSCII", bytes);
        ASSERT_TRUE(read.text == iconv_whole("UTF-8", "TSCII", bytes).text);
        EXPECT_LT(read.capacity, read.text.size() / 4 * 5) << read.text.size() << " bytes of text";
    }
}

TEST(charset_decoder, notes_a_cr_wherever_it_falls)
{
    // A CR at each place in and around the blocks that ASCII is checked in,
    // before a letter or not: the reader skips line ends the decoder did not
    // note.
    for (std::size_t at = 0; at < 140; ++at) {
        for (const std::string after : {"", "\xE9"}) {
            std::string bytes(140, 'a');
            bytes[at] = '\r';
            bytes += after;
            fed_decoder decoder("ISO-8859-1");
            ASSERT_EQ(decoder.decode(bytes), all_valid);
            EXPECT_TRUE(decoder.may_hold_carriage_return()) << "CR at " << at;
        }
    }
}

TEST(charset_decoder, takes_no_ascii_byte_on_trust)
{
    // INIS lacks some of ASCII; its bytes are no table's to pass through.
    for (const std::string bytes : {"1.0!", "1.0 ok"}) {
        fed_decoder decoder("INIS");
        std::size_t invalid_at = decoder.decode(bytes);
        if (invalid_at == all_valid)
            invalid_at = decoder.finish();
        EXPECT_EQ(invalid_at, iconv_whole("UTF-8", "INIS", bytes).stopped_at) << bytes;
    }
}

TEST(charset_decoder, names_a_set_it_has_no_converter_for_in_printable_ascii)
{
    // A crafted locale's name reaches standard error, perhaps a terminal:
    // the edges of C0, DEL and C1 and the bytes beside them.
    const std::string name = "X\x1F\x20\x7E\x7F\x80\x9F\xA0Y";
    try {
        const charset_decoder decoder(name.c_str());
        FAIL() << "a converter for " << ::testing::PrintToString(name);
    } catch (const std::system_error &e) {
        FAIL() << e.what();
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "no converter from X? ~????Y");
    }
}

// As the C library names each locale's set.
TEST(text_charset, ascii_locales_read_as_utf8)
{
    const struct {
        const char *locale;
        bool ascii;
        const char *converted;
    } cases[] = {
        {"C", true, nullptr},
        {"POSIX", true, nullptr},
        {"C.UTF-8", false, nullptr},
        {"ja_JP.EUC-JP", false, "EUC-JP"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        const locale_scope locale(c.locale);
        if (!case_has(locale.ok(), the_locale(c.locale)))
            continue;
        const text_charset charset(nl_langinfo(CODESET));
        EXPECT_EQ(charset.is_ascii(), c.ascii);
        if (c.converted == nullptr)
            EXPECT_EQ(charset.converted(), nullptr);
        else
            EXPECT_STREQ(charset.converted(), c.converted);
    }
}

TEST(charset_encoder, shows_a_character_it_cannot_send_as_a_question_mark)
{
    const struct {
        const char *charset;
        std::string text; // UTF-8, free of controls
        std::string sent;
    } cases[] = {
        {"ISO-8859-1", "1.0\u00E9 \u20AC\u65E5", "1.0\xE9 ??"},   // not in the set
        {"KOI8-R", "25\u00B0C \u0412", "25?C \xF7"},              // 0x9C, ST in C1
        {"TCVN5712-1", "\u00DA\u00C0a\u0301", "??a\xB3"},         // 0x01, 0x80; a mark
        {"BIG5-HKSCS", "\u00CA\u0304\u00CA", "\x88\x62\x88\x66"}, // one pair, one letter
        {"EUC-JP", "\u65E5\u00E9\u0E01", "\xC6\xFC\x8F\xAB\xB1?"},
        // Every byte a character: the edges of C0, DEL and C1 and the bytes
        // just outside them.
        {"ISO_11548-1", "\u2801\u281F\u2820\u287E\u287F\u2880\u289F\u28A0", "?? \x7E???\xA0"},
        // What the set encodes as one is shown whole, or as one '?': KA with
        // virama, beside a letter it lacks; KA, SSA and virama at 0x8C.
        {"TSCII", "\u0B95\u0BCD\u00E9", "\xEC?"},
        {"TSCII", "\u0B95\u0BCD\u0BB7\u0BCD\u0B95", "?\xB8"},
        // A mark on its own, which the set lacks, and a letter without it.
        {"EUC-JISX0213", "\u309A\u304B\u309A\u304B", "?\xA4\xF7\xA4\xAB"},
        // No converter: ASCII as it is, and only that.
        {"NEXTSTEP", "1.0\u00E9\u20AC", "1.0??"},
        // A set that shifts by escapes, which are controls: a conversion
        // that fails after a shift leaves the converter shifted, and the
        // next character must start from its first state all the same.
        {"ISO-2022-JP", "\u65E5\u00E9x", "??x"},
        // ASCII that the set lacks is no exception: '[' would show as 'Ä'.
        {"ISO646-DE", "[1.0]", "?1.0?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.charset);
        EXPECT_EQ(encoded(charset_encoder(c.charset), c.text), c.sent);
    }
}

TEST(charset_encoder, ends_a_piece_no_sooner_than_it_must)
{
    // A title longer than a piece goes out a piece at a time, so the fewer
    // the better: a piece ends before the ASCII character at its limit, or
    // with the last character that the set writes as one, or as '?', that
    // ends within it.
    std::string kanji;
    for (int i = 0; i < 21; ++i)
        kanji += "\u65E5";
    std::string euros;
    for (int i = 0; i < 21; ++i)
        euros += "\u20AC";
    std::string kana;
    for (int i = 0; i < 30; ++i)
        kana += "\u304B";
    const struct {
        const char *charset;
        std::string text;
        std::size_t limit;
        std::size_t taken;
    } cases[] = {
        {"ISO-8859-1", "1.0 \u00E9 \u20AC", 64, 10},   // one piece, the euro as '?'
        {"ISO-8859-1", std::string(100, 'x'), 64, 64}, // ASCII alone
        {"EUC-JP", "a" + kanji + "bcd", 64, 64},       // letters up to ASCII at the limit
        {"ISO-8859-1", euros + "xyz", 64, 64},         // '?'s up to the limit
        // Kana, each held back by the converter to see whether a mark
        // follows, and none followed by one.
        {"EUC-JISX0213", kana, 64, 63},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.charset) + ", " + std::to_string(c.text.size()) + " bytes");
        const charset_encoder encoder(c.charset);
        std::string out(charset_encoder::out_size_for(c.limit), '\0');
        EXPECT_EQ(encoder.encode(c.text, c.limit, out.data()).taken, c.taken);
    }
}

TEST(charset_encoder, gives_the_same_title_however_the_pieces_fall)
{
    // A letter with its combining mark, and longer sequences that the set
    // writes as one, at every place around the end of a piece, after ASCII
    // or after letters that give the piece no ASCII to end before; alone, or
    // with a character the set lacks (U+0E01) in the same piece.
    const struct {
        const char *charset;
        std::string filler; // one character
        std::string one;    // several characters, one in the set
    } cases[] = {
        {"BIG5-HKSCS", "\u65E5", "\u00CA\u0304"},
        {"EUC-JISX0213", "\u65E5", "\u304B\u309A"},
        {"EUC-JISX0213", "\u304B", "\u304B\u309A"}, // each held back in case
        {"SHIFT_JISX0213", "\u65E5", "\u30C4\u309A"},
        {"TSCII", "\u0B85", "\u0B95\u0BCA"}, // the vowel sign goes round the letter
        {"TSCII", "\u0B95", "\u0B95\u0BCD"},
    };
    constexpr std::size_t limit = charset_encoder::look_ahead;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.charset);
        const charset_encoder encoder(c.charset);
        for (const std::string lacking : {"", "\u0E01"}) {
            for (const std::string &before : {std::string("x"), c.filler}) {
                for (std::size_t count = 0; count * before.size() <= 2 * limit; ++count) {
                    std::string start;
                    for (std::size_t i = 0; i < count; ++i)
                        start += before;
                    start += c.one + c.filler;
                    const std::string end = "zz" + c.one;
                    const std::string text = start + lacking + end;
                    const iconv_result expected =
                        iconv_whole(c.charset, "UTF-8", start + (lacking.empty() ? "" : "?") + end);
                    ASSERT_EQ(expected.stopped_at, all_valid);
                    for (const std::size_t piece : {limit, limit + 1, limit + 2, 2 * limit})
                        ASSERT_EQ(encoded(encoder, text, piece), expected.text)
                            << ::testing::PrintToString(text) << " in pieces of " << piece;
                }
            }
        }
    }
}

} // namespace

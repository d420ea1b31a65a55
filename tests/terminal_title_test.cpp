// The title sequence in pieces: where they end, what each holds, and how a
// title that fits one piece goes out whole.
#include "iconv_reference.h"
#include "terminal_safe.h"
#include "terminal_title.h"
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

constexpr std::string_view start = "\x1b]2;";
constexpr std::string_view end = "\a";

std::vector<std::string> pieces_of(const std::string &title, const char *codeset)
{
    const std::string shown = neutralised_title(title);
    title_sequence_pieces pieces(shown, text_charset(codeset));
    std::vector<std::string> result;
    for (std::string_view piece = pieces.next(); !piece.empty(); piece = pieces.next())
        result.emplace_back(piece);
    return result;
}

// A title that fits one piece is one piece, so one write: anything written
// to the terminal between two would break the sequence.
TEST(title_sequence_pieces, a_short_title_is_one_piece_with_its_start_and_end)
{
    const struct {
        const char *codeset;
        std::string title;
        std::string body;
    } cases[] = {
        {"UTF-8", "2.4.1", "2.4.1"},
        {"UTF-8", "", ""},
        {"ANSI_X3.4-1968", "2.4.1", "2.4.1"},
        {"KOI8-R", "2.4.1", "2.4.1"},
        {"KOI8-R", "\u0416 1.0", "\xF6 1.0"},
        {"EUC-JP", "\u65E5 1.0", "\xC6\xFC 1.0"},
        {"UTF-8", std::string(1024, 'x'), std::string(1024, 'x')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.codeset) + " " + c.title.substr(0, 16));
        const std::vector<std::string> pieces = pieces_of(c.title, c.codeset);
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_EQ(pieces[0], std::string(start) + c.body + std::string(end));
    }
}

// An ASCII locale's terminal gets UTF-8 but takes single bytes: a character
// with a byte from 0x80 to 0x9F in its UTF-8 is '?', the rest as they are.
TEST(title_sequence_pieces, an_ascii_locale_sends_utf8_without_c1_bytes)
{
    const std::string title = "\u00C0\u00E9\u0100\u20AC\U0001F600x";
    // U+00C0 is C3 80; U+0100 C4 80; U+20AC E2 82 AC; U+1F600 F0 9F 98 80.
    EXPECT_EQ(pieces_of(title, "ANSI_X3.4-1968")[0],
              std::string(start) + "?\u00E9???x" + std::string(end));
    EXPECT_EQ(pieces_of(title, "UTF-8")[0], std::string(start) + title + std::string(end));
}

// A long title: bounded pieces of whole characters, which joined are the
// title in the set, as iconv gives it whole.
TEST(title_sequence_pieces, a_long_title_comes_in_bounded_pieces_of_whole_characters)
{
    const struct {
        const char *codeset;
        std::string character;
    } cases[] = {
        {"UTF-8", "\u20AC"},  {"ANSI_X3.4-1968", "\u00E9"},
        {"KOI8-R", "\u0416"}, {"EUC-JP", "\u65E5"},
        {"UTF-8", "a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.codeset) + " " + c.character);
        std::string title;
        while (title.size() < 5000)
            title += c.character + (title.size() % 7 == 0 ? "." : "");
        const std::vector<std::string> pieces = pieces_of(title, c.codeset);
        ASSERT_GT(pieces.size(), 1u);
        std::string joined;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            std::string_view piece = pieces[i];
            if (i == 0) {
                ASSERT_TRUE(piece.starts_with(start));
                piece.remove_prefix(start.size());
            }
            if (i + 1 == pieces.size()) {
                ASSERT_TRUE(piece.ends_with(end));
                piece.remove_suffix(end.size());
            }
            ASSERT_LE(piece.size(), 4 * 1024u + 16);
            // Each piece converts on its own: no character is cut.
            const char *from = text_charset(c.codeset).converted();
            EXPECT_FALSE(iconv_whole("UTF-8", from ? from : "UTF-8", piece).cut_off) << i;
            joined += piece;
        }
        const char *to = text_charset(c.codeset).converted();
        EXPECT_TRUE(joined == (to ? iconv_converted(to, "UTF-8", title) : title));
    }
}

} // namespace

// Decoding through a byte_table, and the scan for the ASCII before it: every
// level of vector instructions the processor has, against what each byte of
// a made-up character set stands for and, for real character sets, against
// iconv over the whole text.
#include "iconv_reference.h"
#include "instruction_sets.h"
#include "table_decode.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace
{

struct decoded {
    std::size_t read;
    std::string utf8;
};

// A character set of single bytes as what each byte stands for, kept apart
// from the byte_table made of it, so that what a text decodes to is known
// without reading the table the kernels read.
struct made_up_charset {
    std::optional<std::string> meaning[256]; // none: no character
    byte_table table;
};

decoded model(const made_up_charset &charset, std::string_view in)
{
    decoded d{0, {}};
    for (; d.read < in.size(); ++d.read) {
        const std::optional<std::string> &meaning =
            charset.meaning[static_cast<unsigned char>(in[d.read])];
        if (!meaning)
            break;
        d.utf8 += *meaning;
    }
    return d;
}

// Into exactly the room promised, followed by a guard that must stay as it was.
void expect_decodes_as(const byte_table &table, std::string_view in, const decoded &expected)
{
    constexpr std::size_t guard = 64;
    const std::size_t room = table_decode_room(in.size());
    for (const vector_instructions set : instruction_sets()) {
        SCOPED_TRACE(std::string("at the level ") + vector_instructions_name(set));
        const forced_level forced(set);
        std::string out(room + guard, '\xA5');
        const table_decoded got = decode_by_table(table, in, out.data());
        EXPECT_EQ(got.read, expected.read);
        ASSERT_EQ(got.written, expected.utf8.size());
        EXPECT_EQ(out.substr(0, got.written), expected.utf8);
        EXPECT_EQ(out.substr(room), std::string(guard, '\xA5')) << "written past the room";
    }
}

// ASCII for itself; each other byte a length drawn from `lengths` (0: no
// character) and arbitrary bytes, UTF-8 or not. The table's unused bytes
// are arbitrary too.
made_up_charset random_charset(std::mt19937 &random, const std::vector<unsigned char> &lengths)
{
    made_up_charset charset{};
    std::uniform_int_distribution<unsigned> any_byte(0, 255);
    std::uniform_int_distribution<std::size_t> any_length(0, lengths.size() - 1);
    for (unsigned byte = 0; byte < 0x100; ++byte) {
        if (byte < 0x80) {
            charset.meaning[byte] = std::string(1, static_cast<char>(byte));
        } else if (const unsigned length = lengths[any_length(random)]; length != 0) {
            std::string meaning;
            for (unsigned i = 0; i < length; ++i)
                meaning += static_cast<char>(any_byte(random));
            charset.meaning[byte] = meaning;
        }
        for (char &c : charset.table.utf8[byte])
            c = static_cast<char>(any_byte(random));
        if (charset.meaning[byte]) {
            charset.meaning[byte]->copy(charset.table.utf8[byte], 4);
            charset.table.length[byte] = static_cast<unsigned char>(charset.meaning[byte]->size());
        }
    }
    return charset;
}

// Bytes of which about high_share are 0x80 or above, other than `except`.
std::string random_text(std::mt19937 &random, std::size_t size, double high_share, int except = -1)
{
    std::bernoulli_distribution high(high_share);
    std::uniform_int_distribution<unsigned> low_byte(0, 0x7F), high_byte(0x80, 0xFF);
    std::string text;
    while (text.size() < size) {
        const unsigned byte = high(random) ? high_byte(random) : low_byte(random);
        if (static_cast<int>(byte) != except)
            text += static_cast<char>(byte);
    }
    return text;
}

struct table_kind {
    const char *name;
    std::vector<unsigned char> lengths; // drawn from for each byte from 0x80
};

const table_kind table_kinds[] = {
    {"two bytes at most", {1, 2, 2}},
    {"up to three bytes", {1, 2, 3}},
    {"three bytes", {3}},
    {"up to four bytes, none invalid", {1, 2, 3, 4}},
    {"some four bytes, some invalid", {2, 3, 2, 3, 2, 3, 2, 3, 4, 0}},
    {"many invalid", {0, 1, 2, 3, 4}},
};

TEST(decode_by_table, agrees_with_the_model_on_random_tables_and_text)
{
    std::mt19937 random(1);
    for (const table_kind &kind : table_kinds) {
        SCOPED_TRACE(kind.name);
        for (int t = 0; t < 3; ++t) {
            const made_up_charset charset = random_charset(random, kind.lengths);
            for (const double high_share : {0.0, 0.03, 0.5, 1.0}) {
                SCOPED_TRACE("high share " + std::to_string(high_share));
                for (std::size_t size = 0; size <= 300; ++size) {
                    SCOPED_TRACE("size " + std::to_string(size));
                    const std::string text = random_text(random, size, high_share);
                    expect_decodes_as(charset.table, text, model(charset, text));
                    if (HasFailure())
                        return;
                }
            }
        }
    }
}

TEST(decode_by_table, stops_at_the_first_byte_without_a_character_wherever_it_is)
{
    // Across the edges of blocks, after ASCII or after other characters, in a
    // block that also holds a character of four bytes or that holds none.
    std::mt19937 random(2);
    constexpr unsigned char invalid = 0x9D;
    for (const std::vector<unsigned char> &lengths :
         {std::vector<unsigned char>{1, 2}, {2, 3}, {2, 3, 4}}) {
        made_up_charset charset = random_charset(random, lengths);
        charset.meaning[invalid].reset();
        charset.table.length[invalid] = 0;
        for (const double high_share : {0.0, 0.5, 1.0}) {
            const std::string text = random_text(random, 200, high_share, invalid);
            for (std::size_t at = 0; at < text.size(); ++at) {
                SCOPED_TRACE("invalid at " + std::to_string(at));
                std::string spoilt = text;
                spoilt[at] = static_cast<char>(invalid);
                spoilt[std::min(at + 7, text.size() - 1)] = static_cast<char>(invalid);
                const decoded expected{at, model(charset, text.substr(0, at)).utf8};
                expect_decodes_as(charset.table, spoilt, expected);
                if (HasFailure())
                    return;
            }
        }
    }
}

// A byte at a time through iconv, each from its first state.
byte_table iconv_table(const char *charset)
{
    const iconv_reference to_utf8("UTF-8", charset);
    byte_table table{};
    for (unsigned byte = 0; byte < 0x100; ++byte) {
        const iconv_result one = to_utf8.convert(std::string(1, static_cast<char>(byte)));
        if (one.stopped_at == std::string::npos && one.text.size() <= sizeof table.utf8[byte]) {
            one.text.copy(table.utf8[byte], one.text.size());
            table.length[byte] = static_cast<unsigned char>(one.text.size());
        }
    }
    return table;
}

decoded iconv_decode(const char *charset, const std::string &text)
{
    const iconv_result whole = iconv_whole("UTF-8", charset, text);
    return {whole.stopped_at == std::string::npos ? text.size() : whole.stopped_at, whole.text};
}

TEST(decode_by_table, agrees_with_iconv_in_real_character_sets)
{
    // Latin letters of two bytes; box drawing of three; CP1252's quotes of
    // three, and five bytes of it that are no character.
    std::mt19937 random(3);
    for (const char *charset : {"ISO-8859-1", "KOI8-R", "CP1252"}) {
        SCOPED_TRACE(charset);
        const byte_table table = iconv_table(charset);
        std::vector<char> characters;
        for (unsigned byte = 0; byte < 0x100; ++byte)
            if (table.length[byte] != 0)
                characters.push_back(static_cast<char>(byte));
        std::uniform_int_distribution<std::size_t> any_character(0, characters.size() - 1);
        std::uniform_int_distribution<unsigned> any_byte(0, 255);
        for (int round = 0; round < 50; ++round) {
            std::string text(1000, '\0');
            for (char &c : text)
                c = characters[any_character(random)];
            text[random() % text.size()] = static_cast<char>(any_byte(random));
            expect_decodes_as(table, text, iconv_decode(charset, text));
            if (HasFailure())
                return;
        }
    }
}

// The plain loop that the kernels stand for.
std::size_t plain_ascii_prefix(std::string_view text, bool &carriage_return)
{
    std::size_t at = 0;
    for (; at < text.size() && static_cast<unsigned char>(text[at]) < 0x80; ++at)
        carriage_return = carriage_return || text[at] == '\r';
    return at;
}

void expect_ascii_prefix_as_plain(std::string_view text, bool carriage_return_before)
{
    bool plain_carriage_return = carriage_return_before;
    const std::size_t plain = plain_ascii_prefix(text, plain_carriage_return);
    for (const vector_instructions set : instruction_sets()) {
        const forced_level forced(set);
        bool carriage_return = carriage_return_before;
        ASSERT_EQ(ascii_prefix(text.data(), text.size(), carriage_return), plain)
            << ::testing::PrintToString(text) << " at the level " << vector_instructions_name(set);
        ASSERT_EQ(carriage_return, plain_carriage_return)
            << ::testing::PrintToString(text) << " at the level " << vector_instructions_name(set);
    }
}

TEST(ascii_prefix, ends_at_the_first_high_byte_and_notes_a_cr_only_before_it)
{
    // A byte from 0x80 and a CR at every place over three blocks of the
    // widest vectors, the CR before the high byte, after it or nowhere.
    constexpr std::size_t length = 3 * 64 + 5;
    for (std::size_t high = 0; high <= length; ++high) {
        for (std::size_t cr = 0; cr <= length + 1; ++cr) {
            std::string text(length, 'a');
            if (high < length)
                text[high] = high % 2 == 0 ? '\x80' : '\xFF';
            if (cr < length && cr != high)
                text[cr] = '\r';
            // A text that ends where the CR would be, to end a block anywhere.
            if (cr == length + 1)
                text.resize(high);
            expect_ascii_prefix_as_plain(text, false);
            if (HasFailure())
                return;
        }
    }
}

TEST(ascii_prefix, keeps_a_cr_noted_before)
{
    expect_ascii_prefix_as_plain(std::string(200, 'a'), true);
    expect_ascii_prefix_as_plain("\x80\r", true);
}

} // namespace

// The read loop, fed by stand-ins for a file that read as no local disk
// does: a few bytes at a time, more or fewer than their size says, or not
// at all.
#include "reader.h"
#include "support.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace
{

// Serves bytes_ in order from at_, like a file read front to back. The constructor's size is only
// what size() reports, so it may disagree with the bytes there are or be absent.
class fake_file : public byte_source
{
  public:
    fake_file(std::string bytes, std::size_t most, std::optional<std::uintmax_t> size)
        : bytes_(std::move(bytes)), most_(most), size_(size)
    {
    }
    std::optional<std::uintmax_t> size() const override { return size_; }
    std::size_t read(char *buffer, std::size_t size) override
    {
        // Checked before any copying, so a failing read delivers nothing and is not counted in
        // reads_. A read that begins below failure_at_ may still run past it.
        if (failure_at_ && at_ >= *failure_at_)
            throw std::system_error(EIO, std::generic_category());
        // The least of the caller's room, the cap and what is left. at_ grows by n alone, so the
        // subtraction cannot wrap, and at the end n is 0, which tells the reader that the file is
        // over.
        const std::size_t n = std::min({size, most_, bytes_.size() - at_});
        std::copy_n(bytes_.data() + at_, n, buffer);
        at_ += n;
        ++reads_;
        return n;
    }
    std::size_t delivered() const { return at_; }

    // Set by a test after construction; without it no read fails.
    std::optional<std::size_t> failure_at_;
    std::size_t reads_ = 0;

  private:
    std::string bytes_;
    std::size_t most_;
    std::optional<std::uintmax_t> size_;
    std::size_t at_ = 0;
};

// Takes in the whole source and gives the failure's message alone, so a test that expects a
// failure also fails when the text is read without one.
std::string read_failure(byte_source &source, const char *charset)
{
    try {
        read_text(source, text_charset(charset));
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

struct charset_case {
    const char *charset;
    std::string bytes;
    std::string text;
    std::string bad;  // appended, it makes the file invalid
    const char *name; // as the failure names the set
};

// CR LF and a lone CR both become LF, even a CR that is the last byte. The bytes mix characters of
// different lengths, so small reads cut through characters and through CR LF. In BIG5-HKSCS the
// pair 88 62 gives two code points. ISO-8859-1 has no bad bytes, as each byte is a character
// there.
const charset_case charset_cases[] = {
    {"UTF-8", "\u00E9\r\n\u20AC\r\U0001D11E\r\n2.4.1\r", "\u00E9\n\u20AC\n\U0001D11E\n2.4.1\n",
     "\xE2\x82", "UTF-8"},
    {"ISO-8859-1",
     "\xE9\r\n\xE8\r"
     "2.4.1\r\n",
     "\u00E9\n\u00E8\n2.4.1\n", "", ""},
    {"ISO-8859-3",
     "\xE9\r\n"
     "2.4.1",
     "\u00E9\n2.4.1", "\xA5", "ISO-8859-3"},
    {"EUC-JP",
     "\xC6\xFC\r\n\x8F\xB0\xA1\r"
     "2.4.1",
     "\u65E5\n\u4E02\n2.4.1", "\xC6", "EUC-JP"},
    {"BIG5-HKSCS", "\x88\x62\r\n\x88\x66", "\u00CA\u0304\n\u00CA", "\xFF", "BIG5-HKSCS"},
};

TEST(read_text, gives_the_same_text_however_few_bytes_a_read_brings)
{
    for (const charset_case &c : charset_cases) {
        SCOPED_TRACE(c.charset);
        // Starts at 1, since a cap of 0 would look like the end of the file at once.
        for (std::size_t most = 1; most <= c.bytes.size(); ++most) {
            SCOPED_TRACE("reads of " + std::to_string(most) + " bytes at most");
            fake_file file(c.bytes, most, c.bytes.size());
            EXPECT_EQ(std::string(read_text(file, text_charset(c.charset))), c.text);
            if (c.bad.empty())
                continue;
            // The offset counts bytes of the file, not of the converted text. The UTF-8 case has
            // 20 bytes that become 18, and the cut-off character after them must be reported at
            // 20.
            fake_file invalid(c.bytes + c.bad, most, std::nullopt);
            EXPECT_EQ(read_failure(invalid, c.charset), std::string("invalid ") + c.name +
                                                            " at byte offset " +
                                                            std::to_string(c.bytes.size()));
        }
    }
}

TEST(read_text, reads_until_a_read_finds_nothing_whatever_the_size_said)
{
    const std::string bytes = "2.4.1-rc1-long-label";
    const struct {
        const char *what;
        std::optional<std::uintmax_t> size;
    } cases[] = {
        {"no size", std::nullopt}, {"the size", bytes.size()}, {"grew since its size was taken", 5},
        {"shrank since", 1000},    {"empty, it said", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *charset : {"UTF-8", "ISO-8859-1", "EUC-JP"}) {
            fake_file file(bytes, 3, c.size);
            EXPECT_EQ(std::string(read_text(file, text_charset(charset))), bytes) << charset;
        }
    }
}

TEST(read_text, takes_a_large_file_in_few_reads_and_checks_each_as_it_comes)
{
    // Each read costs a system call, and each is checked before the next:
    // an invalid start must fail long before the rest of the file is in.
    constexpr std::size_t size = 8 << 20;
    for (const charset_case &c : charset_cases) {
        SCOPED_TRACE(c.charset);
        for (const std::optional<std::uintmax_t> said :
             {std::optional<std::uintmax_t>(size), std::optional<std::uintmax_t>()}) {
            SCOPED_TRACE(said ? "with its size" : "with no size");
            // The cap is the whole file, so the reader's own buffer alone limits what a read
            // brings.
            fake_file file(std::string(size, 'a'), size, said);
            EXPECT_EQ(read_text(file, text_charset(c.charset)).size(), size);
            // 8 MiB in pieces of 64 KiB is 128 reads; the 2 added leave room for the read that
            // finds nothing.
            EXPECT_LE(file.reads_, size / (64 << 10) + 2);
            if (c.bad.empty())
                continue;
            fake_file invalid(c.bad + std::string(size, 'a'), size, said);
            EXPECT_EQ(read_failure(invalid, c.charset),
                      std::string("invalid ") + c.name + " at byte offset 0");
            // At most 1 MiB of the 8 may have been handed over when the bad start is reported.
            EXPECT_LE(invalid.delivered(), std::size_t{1} << 20);
        }
    }
}

TEST(read_text, passes_on_what_the_file_fails_with)
{
    fake_file file("2.4.1", 2, std::nullopt);
    // With two bytes a read, the first brings "2." and the second, starting at 2, throws. The
    // message must arrive with nothing added to it.
    file.failure_at_ = 2;
    EXPECT_EQ(read_failure(file, "UTF-8"), std::system_error(EIO, std::generic_category()).what());

    // A size no string can hold fails before a byte is read.
    fake_file huge("2.4.1", 2, std::string().max_size());
    EXPECT_EQ(read_failure(huge, "UTF-8"),
              std::system_error(EFBIG, std::generic_category()).what());
    EXPECT_EQ(huge.reads_, 0u);
}

} // namespace

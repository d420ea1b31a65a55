#include "reader.h"

#include "decoder.h"
#include "line_ends.h"
#include "platform.h"
#include "utf8_check.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

#if !defined(_WIN32)
#include "text_decoding.h"
#endif

namespace
{

// Each read is checked while it is still in the cache, and reading stops at
// the first invalid byte, so that an endless device of noise fails at once.
// A quarter megabyte stays in a core's level-2 cache: a 128 MiB file took
// 26.1 to 26.6 ms from fork to exit, against 27.4 to 27.6 ms in reads of
// 1 MiB (bench/run's machine, interleaved in one run).
constexpr std::size_t read_size = 256 << 10;

// Read straight into the text, which is then held only once.
class utf8_decoder final : public text_decoder
{
  public:
    void expect(std::size_t input_size) override { text_.reserve(input_size); }

    std::span<char> room() override
    {
        const std::size_t left = text_.capacity() > used_ ? text_.capacity() - used_ : read_size;
        const std::size_t wanted = std::min(left, read_size);
        grow_unfilled(text_, used_ + wanted);
        return {text_.data() + used_, wanted};
    }

    std::size_t decode(std::size_t size, bool at_end) override
    {
        used_ += size;
        return reads_.check({text_.data(), used_}, at_end);
    }

    text_string take(std::size_t &first_carriage_return) override
    {
        text_.resize(used_);
        first_carriage_return = reads_.first_carriage_return();
        return std::move(text_);
    }

    const char *name() const override { return "UTF-8"; }

  private:
    text_string text_;
    std::size_t used_ = 0;
    utf8_reads reads_;
};

#if defined(_WIN32)

// The system decodes the ANSI code page, a whole text at a time: a
// character of a double-byte code page may fall across two reads.
class ansi_decoder final : public text_decoder
{
  public:
    void expect(std::size_t input_size) override { bytes_.reserve(input_size); }

    std::span<char> room() override
    {
        if (used_ == bytes_.size())
            grow_unfilled(bytes_,
                          std::max(2 * bytes_.size(), std::max(bytes_.capacity(), first_room)));
        return {bytes_.data() + used_, bytes_.size() - used_};
    }

    std::size_t decode(std::size_t size, bool at_end) override
    {
        used_ += size;
        if (at_end) {
            bytes_.resize(used_);
            // Throws, with the system's own reason, where it is invalid.
            text_ = ansi_to_utf8(bytes_);
            std::string().swap(bytes_);
        }
        return all_valid;
    }

    text_string take(std::size_t &first_carriage_return) override
    {
        first_carriage_return = 0;
        return std::move(text_);
    }

    const char *name() const override { return "ANSI"; }

  private:
    static constexpr std::size_t first_room = 4096;
    std::string bytes_;
    std::size_t used_ = 0;
    std::string text_;
};

std::unique_ptr<text_decoder> make_decoder(const text_charset &)
{
    return std::make_unique<ansi_decoder>();
}

#else

std::unique_ptr<text_decoder> make_decoder(const text_charset &text)
{
    if (const char *charset = text.converted())
        return std::make_unique<charset_decoder>(charset);
    return std::make_unique<utf8_decoder>();
}

#endif

} // namespace

text_string read_text(byte_source &source, const text_charset &charset)
{
    const std::unique_ptr<text_decoder> decoder = make_decoder(charset);
    if (const std::optional<std::uintmax_t> size = source.size()) {
        if (*size >= text_string().max_size())
            throw std::system_error(EFBIG, std::generic_category());
        // One byte beyond the size, so that the read which sees the end
        // needs no more room.
        decoder->expect(static_cast<std::size_t>(*size) + 1);
    }
    for (bool at_end = false; !at_end;) {
        const std::span<char> room = decoder->room();
        const std::size_t size = source.read(room.data(), room.size());
        // Only a read that finds nothing is the end: some file systems read
        // short anywhere in a regular file.
        at_end = size == 0;
        if (const std::size_t invalid_at = decoder->decode(size, at_end); invalid_at != all_valid)
            throw std::runtime_error(std::string("invalid ") + decoder->name() +
                                     " at byte offset " + std::to_string(invalid_at));
    }
    std::size_t first_carriage_return = 0;
    text_string text = decoder->take(first_carriage_return);
    if (first_carriage_return != std::string::npos)
        first_carriage_return = text.find('\r', first_carriage_return);
    normalise_line_ends_fast(text, first_carriage_return);
    return text;
}

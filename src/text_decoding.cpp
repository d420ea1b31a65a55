#include "text_decoding.h"

#include "platform.h"
#include "table_decode.h"
#include "terminal_safe.h"
#include "utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <forward_list>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace
{

// What one byte decodes to on its own, from the converter's first state.
struct lone_byte {
    bool valid = false;
    bool incomplete = false; // it starts a longer sequence
    bool held = false;       // it came out only at the end, to see what follows
    std::size_t length = 0;  // of its UTF-8
    char utf8[16];           // one byte of TSCII is four characters
};

lone_byte decode_lone_byte(const iconv_converter &cd, unsigned byte)
{
    lone_byte result;
    const char c = static_cast<char>(byte);
    const iconv_converter::converted converted =
        cd.convert_whole({&c, 1}, result.utf8, sizeof result.utf8);
    result.valid = converted.ok;
    result.incomplete = converted.cut_off;
    result.held = converted.held;
    result.length = converted.ok ? converted.size : 0;
    return result;
}

// A table for a character set in which each byte is a character on its own,
// or nothing where a byte may start a longer sequence, stand for several
// characters, or wait to see whether a combining mark follows.
std::optional<byte_table> make_byte_table(const iconv_converter &cd)
{
    byte_table table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const lone_byte decoded = decode_lone_byte(cd, byte);
        // ASCII is passed through unlooked-at, so it must all be there.
        if (!decoded.valid && (decoded.incomplete || byte < 0x80))
            return std::nullopt;
        if (!decoded.valid)
            continue;
        const auto first = static_cast<unsigned char>(decoded.utf8[0]);
        if (decoded.held || decoded.length == 0 || decoded.length != utf8_sequence_length(first) ||
            (byte < 0x80 && (decoded.length != 1 || first != byte)))
            return std::nullopt;
        std::memcpy(table.utf8[byte], decoded.utf8, decoded.length);
        table.length[byte] = static_cast<unsigned char>(decoded.length);
    }
    return table;
}

// Made once for each character set, not for every decoder, and kept where it
// is: a decoder holds on to its table while another set's is made. Leaves the
// converter in its first state.
const byte_table *byte_table_for(const char *charset, const iconv_converter &cd)
{
    struct made {
        std::string charset;
        std::optional<byte_table> table;
    };
    static std::forward_list<made> tables;
    auto found = std::find_if(tables.begin(), tables.end(),
                              [&](const made &m) { return m.charset == charset; });
    if (found == tables.end()) {
        tables.push_front({charset, make_byte_table(cd)});
        cd.reset();
        found = tables.begin();
    }
    return found->table ? &*found->table : nullptr;
}

// Whether each ASCII byte, alone, from the converter's first state, decodes
// to itself and to nothing more: all of ASCII in one block may come out as
// itself where a byte alone does not, as an ESC does that starts no sequence
// the converter knows. The block first, in one call, turns most other sets
// away; byte by byte takes 139,000 instructions in KOI8-R, where converting
// 4 KiB of ASCII takes 111,000 (callgrind, glibc 2.36).
bool ascii_stands_for_itself(const iconv_converter &cd)
{
    char ascii[0x80];
    for (unsigned byte = 0; byte < 0x80; ++byte)
        ascii[byte] = static_cast<char>(byte);
    char utf8[sizeof ascii];
    const iconv_converter::converted block =
        cd.convert_whole({ascii, sizeof ascii}, utf8, sizeof utf8);
    bool itself =
        block.ok && block.size == sizeof ascii && std::memcmp(ascii, utf8, sizeof ascii) == 0;
    for (unsigned byte = 0; itself && byte < 0x80; ++byte) {
        // A letter held back to see whether a mark follows counts: the
        // decoder gives it to the converter again with what follows it.
        const lone_byte decoded = decode_lone_byte(cd, byte);
        itself = decoded.valid && decoded.length == 1 && decoded.utf8[0] == ascii[byte];
    }
    cd.reset();
    return itself;
}

// Such names are ASCII; a crafted locale's must not reach a terminal as
// anything else.
std::string shown_name(std::string_view name)
{
    std::string shown(name);
    std::replace_if(
        shown.begin(), shown.end(),
        [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E;
        },
        '?');
    return shown;
}

} // namespace

charset_decoder::charset_decoder(const char *charset)
    : charset_(charset), name_(shown_name(charset)), cd_("UTF-8", charset),
      scratch_(new char[scratch_size])
{
    if (cd_.ok())
        return;
    if (cd_.error() == ENOMEM)
        throw std::bad_alloc();
    // iconv_open says EINVAL whatever kept it from loading the converter;
    // where no file can be opened, the converter's files could not be either.
    const int error = cd_.error() == EINVAL ? files_exhausted() : cd_.error();
    if (error != 0)
        throw std::system_error(error, std::generic_category());
    throw std::runtime_error("no converter from " + name_);
}

// Room for twice the input: address space, not memory, since pages the text
// never reaches are never touched. Letters late in a long file that make the
// text longer than the input then need no larger copy of all of it, unless
// the text grows beyond twice the input.
void charset_decoder::expect(std::size_t input_size)
{
    expected_input_ = input_size;
    // A text that fits one slice takes fewer instructions through the
    // converter than asking whether each ASCII byte stands for itself (the
    // figures at ascii_stands_for_itself).
    if (decoding_ == decoding::undecided && input_size > 0 && input_size <= slice)
        decoding_ = decoding::by_converter;
    if (input_size > 0)
        text_.reserve(2 * input_size + step_room());
}

// Only as far as needed: the string's capacity may be far beyond, and
// growing into it would fill memory the text never uses. Past the capacity,
// the rest of the file is taken to grow as the text so far has.
void charset_decoder::make_room(std::size_t room, std::size_t in_flight)
{
    if (text_.size() - used_ >= room)
        return;
    if (used_ + room > text_.capacity())
        reserve_as_read_so_far(room, in_flight);
    grow_unfilled(text_, used_ + room);
}

// Room for the whole text, taking the rest of the file to grow as what has
// been read so far did, give or take, and `extra` beyond. in_flight: input
// that the text holds already but decoded_ does not count yet.
void charset_decoder::reserve_as_read_so_far(std::size_t extra, std::size_t in_flight)
{
    const std::size_t input = decoded_ + in_flight;
    if (input == 0 || expected_input_ <= input)
        return;
    const double ratio = static_cast<double>(used_) / static_cast<double>(input);
    const auto text_for = [&](double margin) {
        return static_cast<std::size_t>(ratio * margin * static_cast<double>(expected_input_)) +
               step_room() + extra;
    };
    // The margin only where the room falls short anyway: a reserve beyond the
    // capacity at least doubles it, so text twice its input, as Cyrillic in
    // KOI8-R is, would take three times the room it needs.
    if (text_for(1) > text_.capacity())
        text_.reserve(text_for(1.05));
}

// The room beyond the text that one step of decoding asks for.
std::size_t charset_decoder::step_room() const
{
    const bool in_place = decoding_ != decoding::by_converter;
    const std::size_t step = in_place ? max_read : slice;
    const std::size_t bytes = expected_input_ > 0 ? std::min(step, expected_input_) : step;
    return in_place ? table_decode_room(bytes) : room_for(bytes);
}

std::span<char> charset_decoder::room()
{
    const std::size_t wanted =
        std::min(max_read, read_ < expected_input_ ? expected_input_ - read_ : max_read);
    return {read_buffer(wanted), wanted};
}

std::size_t charset_decoder::decode(std::size_t size, bool at_end)
{
    read_ += size;
    const std::size_t invalid_at = decode_read(size);
    return invalid_at == all_valid && at_end ? finish() : invalid_at;
}

text_string charset_decoder::take(std::size_t &first_carriage_return)
{
    first_carriage_return = carriage_return_ ? 0 : std::string::npos;
    text_.resize(used_);
    used_ = 0;
    return std::move(text_);
}

// Until a byte beyond ASCII comes, nothing more about the set is needed, and
// a short label never pays for a table.
void charset_decoder::decide()
{
    if (ascii_stands_for_itself(cd_)) {
        decoding_ = decoding::ascii_so_far;
        carriage_return_ = false;
    } else {
        decoding_ = decoding::by_converter;
    }
}

char *charset_decoder::read_buffer(std::size_t size)
{
    if (decoding_ == decoding::undecided)
        decide();
    if (decoding_ == decoding::by_converter)
        return scratch_.get();
    make_room(size);
    return text_.data() + used_;
}

std::size_t charset_decoder::decode_read(std::size_t size)
{
    std::size_t invalid_at = all_valid;
    switch (decoding_) {
    case decoding::undecided: // nothing was read
        break;
    case decoding::ascii_so_far:
        invalid_at = decode_ascii(size);
        break;
    case decoding::by_table:
        invalid_at = decode_read_by_table(size);
        break;
    case decoding::by_converter:
        invalid_at = decode_by_converter({scratch_.get(), size});
        break;
    }
    // The first read says how large the text will be.
    if (invalid_at == all_valid && !estimated_ && decoded_ > 0) {
        estimated_ = true;
        reserve_as_read_so_far(0);
    }
    return invalid_at;
}

// ASCII, which stands for itself, stays where it was read; the first byte
// beyond it shows how the set is to be decoded from there on.
std::size_t charset_decoder::decode_ascii(std::size_t size)
{
    const std::size_t ascii = ascii_prefix(text_.data() + used_, size, carriage_return_);
    used_ += ascii;
    decoded_ += ascii;
    if (ascii == size)
        return all_valid;
    size -= ascii;
    table_ = byte_table_for(charset_.c_str(), cd_);
    if (table_ != nullptr) {
        decoding_ = decoding::by_table;
        return decode_read_by_table(size);
    }
    decoding_ = decoding::by_converter;
    carriage_return_ = true;
    // The last letter goes through the converter again, in case what follows
    // is a combining mark that makes one character with it.
    const std::size_t again = used_ > 0 ? 1 : 0;
    used_ -= again;
    decoded_ -= again;
    std::memcpy(scratch_.get(), text_.data() + used_, again + size);
    return decode_by_converter({scratch_.get(), again + size});
}

// ASCII stays where it was read; the rest moves aside and comes back as UTF-8.
std::size_t charset_decoder::decode_read_by_table(std::size_t size)
{
    const std::size_t ascii = ascii_prefix(text_.data() + used_, size, carriage_return_);
    used_ += ascii;
    decoded_ += ascii;
    const std::size_t rest = size - ascii;
    if (rest == 0)
        return all_valid;
    std::memcpy(scratch_.get(), text_.data() + used_, rest);
    make_room(table_decode_room(rest));
    const table_decoded decoded =
        decode_by_table(*table_, {scratch_.get(), rest}, text_.data() + used_);
    // Among the characters, not the bytes: in some sets a byte other than
    // 0x0D stands for CR.
    carriage_return_ =
        carriage_return_ || std::memchr(text_.data() + used_, '\r', decoded.written) != nullptr;
    used_ += decoded.written;
    decoded_ += decoded.read;
    return decoded.read < rest ? decoded_ : all_valid;
}

// Converts what it can of the input to the end of text_, growing it.
// Returns 0, or EINVAL when the input ends inside a character, or EILSEQ at
// an invalid sequence; in stops there.
std::size_t charset_decoder::convert(const char *&in, std::size_t &in_left)
{
    // A slice at a time, each with room for all it can give: glibc's
    // converters for JIS X 0213 repeat a character they hold back, without
    // end, when the output runs out.
    const char *const start = in;
    while (in_left > 0) {
        std::size_t slice_left = std::min(in_left, slice);
        const std::size_t taken = slice_left;
        make_room(room_for(slice_left), static_cast<std::size_t>(in - start));
        char *out = text_.data() + used_;
        std::size_t out_left = text_.size() - used_;
        const bool converted = cd_.convert(in, slice_left, out, out_left);
        const int error = errno;
        used_ = static_cast<std::size_t>(out - text_.data());
        in_left -= taken - slice_left;
        if (converted)
            continue;
        // A character cut off by the end of a slice, not of the input, is
        // whole in the next slice.
        if (error == EINVAL && slice_left < in_left)
            continue;
        // E2BIG cannot happen with that room; were it to, it is no text.
        return error == EINVAL ? EINVAL : EILSEQ;
    }
    return 0;
}

std::size_t charset_decoder::decode_by_converter(std::string_view piece)
{
    const char *in = piece.data();
    std::size_t in_left = piece.size();
    if (pending_size_ > 0) {
        // The character cut off at the end of the last piece, completed from
        // the start of this one.
        char joined[2 * max_pending];
        const std::size_t taken = std::min(in_left, max_pending);
        std::memcpy(joined, pending_, pending_size_);
        std::memcpy(joined + pending_size_, in, taken);
        const char *at = joined;
        std::size_t left = pending_size_ + taken;
        const std::size_t error = convert(at, left);
        const auto used = static_cast<std::size_t>(at - joined);
        if (error == EILSEQ)
            return decoded_ + used;
        if (used < pending_size_) {
            // Still cut off: the whole piece was too short to complete it.
            if (left > max_pending)
                return decoded_ + used;
            std::memmove(pending_, at, left);
            pending_size_ = left;
            decoded_ += used;
            return all_valid;
        }
        in += used - pending_size_;
        in_left -= used - pending_size_;
        decoded_ += used;
        pending_size_ = 0;
    }
    const char *start = in;
    const std::size_t error = convert(in, in_left);
    decoded_ += static_cast<std::size_t>(in - start);
    if (error == EILSEQ || (error == EINVAL && in_left > max_pending))
        return decoded_;
    std::memcpy(pending_, in, in_left);
    pending_size_ = in_left;
    return all_valid;
}

std::size_t charset_decoder::finish()
{
    if (pending_size_ > 0)
        return decoded_;
    if (decoding_ != decoding::by_converter)
        return all_valid;
    // A character held back to see what follows comes out now.
    make_room(room_for(0));
    char *out = text_.data() + used_;
    std::size_t out_left = text_.size() - used_;
    cd_.flush(out, out_left);
    used_ = static_cast<std::size_t>(out - text_.data());
    return all_valid;
}

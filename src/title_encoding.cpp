#include "title_encoding.h"

#include "terminal_safe.h"
#include "utf8.h"

#include <algorithm>
#include <cstring>

namespace
{

constexpr std::size_t conversion_failed = static_cast<std::size_t>(-1);

// Whether each byte of the set stands alone, none starting a longer sequence;
// without a converter to ask, assume so.
bool is_single_byte_charset(const char *charset)
{
    const iconv_converter cd("UTF-8", charset);
    if (!cd.ok())
        return true;
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
        const char c = static_cast<char>(byte);
        char utf8[16];
        if (cd.convert_whole({&c, 1}, utf8, sizeof utf8).cut_off)
            return false;
    }
    return true;
}

bool is_ascii(char c)
{
    return static_cast<unsigned char>(c) < 0x80;
}

} // namespace

charset_encoder::charset_encoder(const char *charset) : cd_(charset, "UTF-8"), charset_(charset) {}

bool charset_encoder::is_safe(std::string_view bytes) const
{
    return shown_as_itself(bytes, [this] {
        if (single_bytes_ < 0)
            single_bytes_ = is_single_byte_charset(charset_.c_str());
        return single_bytes_ == 1;
    });
}

// Text converted on its own, from the converter's first state to its last.
struct charset_encoder::encoded {
    static constexpr std::size_t most = out_size_for(look_ahead);
    bool ok = false;
    std::size_t size = 0;
    char bytes[most];

    std::string_view view() const { return {bytes, size}; }
};

charset_encoder::encoded charset_encoder::convert(std::string_view text) const
{
    encoded result;
    bool held = false;
    if (cd_.ok() && text.size() <= look_ahead) {
        result.size = convert_whole(text, result.bytes, held);
        result.ok = result.size != conversion_failed;
    }
    if (!result.ok)
        result.size = 0;
    return result;
}

// The whole text in one conversion, so that the converter may compose a
// letter and its marks as the set writes them; conversion_failed if a
// character is missing. `held`: the converter kept back what it wrote only at
// the end, to see what would follow.
std::size_t charset_encoder::convert_whole(std::string_view text, char *out, bool &held) const
{
    const iconv_converter::converted converted =
        cd_.convert_whole(text, out, out_size_for(text.size()));
    held = converted.held;
    return converted.ok ? converted.size : conversion_failed;
}

// A character, and those after it that the set encodes as one with it: a
// pair is one where the two encoded together differ from each encoded alone.
// ASCII is never part of such a sequence.
std::size_t charset_encoder::unit_length(std::string_view text, encoded &unit) const
{
    std::size_t length = character_length(text);
    unit = convert(text.substr(0, length));
    while (length < text.size() && !is_ascii(text[length])) {
        const std::size_t next = character_length(text.substr(length));
        if (length + next > look_ahead)
            break;
        const encoded alone = convert(text.substr(length, next));
        encoded together = convert(text.substr(0, length + next));
        if (!together.ok ||
            (unit.ok && alone.ok && together.size == unit.size + alone.size &&
             together.view().starts_with(unit.view()) && together.view().ends_with(alone.view())))
            break;
        length += next;
        unit = together;
    }
    return length;
}

// A unit at a time, each shown as itself or as '?', up to the last unit that
// ends within limit.
charset_encoder::piece charset_encoder::encode_units(std::string_view text, std::size_t limit,
                                                     char *out) const
{
    piece done{0, 0};
    while (done.taken < limit) {
        encoded unit;
        const std::size_t length = unit_length(text.substr(done.taken), unit);
        if (done.taken + length > limit && done.taken > 0)
            break;
        if (unit.ok && is_safe(unit.view())) {
            std::memcpy(out + done.written, unit.bytes, unit.size);
            done.written += unit.size;
        } else if (!cd_.ok() && length == 1) {
            out[done.written++] = text[done.taken]; // ASCII, whatever the set
        } else {
            out[done.written++] = '?';
        }
        done.taken += length;
    }
    return done;
}

charset_encoder::piece charset_encoder::encode(std::string_view text, std::size_t limit,
                                               char *out) const
{
    std::size_t end = text.size();
    if (end > limit) {
        // Nothing is encoded as one with the ASCII character that follows.
        end = limit;
        while (end > 0 && !is_ascii(text[end]))
            --end;
        if (end == 0) {
            // Nor with what follows a character the converter did not hold
            // back to see what comes next.
            const std::size_t whole = utf8_character_start(text, limit);
            bool held = true;
            const std::size_t size =
                cd_.ok() ? convert_whole(text.substr(0, whole), out, held) : conversion_failed;
            if (size != conversion_failed && !held && is_safe({out, size}))
                return {whole, size};
            return encode_units(text, whole, out);
        }
    }
    bool held = false;
    const std::size_t size =
        cd_.ok() ? convert_whole(text.substr(0, end), out, held) : conversion_failed;
    if (size != conversion_failed && is_safe({out, size}))
        return {end, size};
    return encode_units(text.substr(0, end), end, out);
}

#include "terminal_title.h"

#include "platform.h"
#include "show_title.h"

#include "terminal_safe.h"
#include "utf8.h"

#include <algorithm>

namespace
{

constexpr std::string_view title_prefix = "\x1b]2;"; // OSC 2 ;
constexpr std::string_view title_suffix = "\a";      // BEL, which xterm-like terminals take as ST

// An ASCII locale's terminal gets UTF-8, but its character set is one of
// single bytes: a character with a byte it may obey is shown as '?'. Whole
// characters only.
std::size_t without_c1_bytes(std::string_view text, char *out)
{
    std::size_t used = 0;
    while (!text.empty()) {
        const std::size_t length =
            std::min(text.size(), utf8_sequence_length(static_cast<unsigned char>(text.front())));
        const std::string_view character = text.substr(0, length);
        if (std::any_of(character.begin(), character.end(), [](char c) {
                return terminal_may_obey(static_cast<unsigned char>(c), true);
            })) {
            out[used++] = '?';
        } else {
            character.copy(out + used, length);
            used += length;
        }
        text.remove_prefix(length);
    }
    return used;
}

} // namespace

title_sequence_pieces::title_sequence_pieces(std::string_view title)
    : body_(title), ascii_locale_(locale_is_ascii())
{
    if (const char *charset = locale_charset())
        encoder_.emplace(charset);
}

std::string_view title_sequence_pieces::next()
{
    switch (part_) {
    case part::prefix:
        part_ = part::body;
        return title_prefix;
    case part::body:
        for (;;) {
            const neutralised_pieces start = body_;
            const std::size_t size = body_.next(piece_, sizeof piece_);
            if (size == 0)
                break;
            if (ascii_locale_) {
                body_ = start;
                const std::size_t shown = body_.next(piece_, piece_size);
                return {encoded_, without_c1_bytes({piece_, shown}, encoded_)};
            }
            if (!encoder_) {
                body_ = start;
                return {piece_, body_.next(piece_, piece_size)};
            }
            const charset_encoder::piece encoded =
                encoder_->encode({piece_, size}, piece_size, encoded_);
            // What lies beyond the piece is read again for the next one.
            body_ = start;
            body_.next(piece_, encoded.taken);
            // An empty piece would read as the end.
            if (encoded.written > 0)
                return {encoded_, encoded.written};
        }
        part_ = part::suffix;
        return title_suffix;
    case part::suffix:
    case part::end:
        break;
    }
    part_ = part::end;
    return {};
}

std::string title_sequence(std::string_view title)
{
    std::string sequence;
    title_sequence_pieces pieces(title);
    for (std::string_view piece = pieces.next(); !piece.empty(); piece = pieces.next())
        sequence += piece;
    return sequence;
}

void show_title(std::string_view title)
{
    std::optional<terminal> tty = terminal::open();
    if (!tty)
        return;
    title_sequence_pieces pieces(title);
    for (std::string_view piece = pieces.next(); !piece.empty(); piece = pieces.next())
        if (!tty->write(piece))
            return;
}

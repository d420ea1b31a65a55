#include "terminal_title.h"

#include "platform.h"
#include "show_title.h"

#include "terminal_safe.h"
#include "utf8.h"

#include <algorithm>

namespace
{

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

title_sequence_pieces::title_sequence_pieces(std::string_view title, const text_charset &charset)
    : body_(title), ascii_locale_(charset.is_ascii())
{
    if (const char *converted = charset.converted())
        encoder_.emplace(converted);
}

// The next piece of the body into out; 0 at its end.
std::size_t title_sequence_pieces::next_body(char *out)
{
    for (;;) {
        const neutralised_pieces start = body_;
        const std::size_t size = body_.next(piece_, sizeof piece_);
        if (size == 0)
            return 0;
        if (ascii_locale_) {
            body_ = start;
            const std::size_t shown = body_.next(piece_, piece_size);
            return without_c1_bytes({piece_, shown}, out);
        }
        if (!encoder_) {
            body_ = start;
            return body_.next(out, piece_size);
        }
        const charset_encoder::piece encoded = encoder_->encode({piece_, size}, piece_size, out);
        // What lies beyond the piece is read again for the next one.
        body_ = start;
        body_.next(piece_, encoded.taken);
        // An empty piece would read as the end.
        if (encoded.written > 0)
            return encoded.written;
    }
}

std::string_view title_sequence_pieces::next()
{
    if (ended_)
        return {};
    char *const body = out_ + prefix.size();
    char *begin = body;
    if (!started_) {
        started_ = true;
        begin = out_;
        prefix.copy(begin, prefix.size());
    }
    char *end = body + next_body(body);
    if (end == body || body_.done()) {
        ended_ = true;
        end += suffix.copy(end, suffix.size());
    }
    return {begin, static_cast<std::size_t>(end - begin)};
}

std::string title_sequence(std::string_view title, const text_charset &charset)
{
    std::string sequence;
    title_sequence_pieces pieces(title, charset);
    for (std::string_view piece = pieces.next(); !piece.empty(); piece = pieces.next())
        sequence += piece;
    return sequence;
}

void show_title(std::string_view title, const text_charset &charset)
{
    std::optional<terminal> tty = terminal::open();
    if (!tty)
        return;
    title_sequence_pieces pieces(title, charset);
    const signals_held held;
    held.wait_for(*tty);
    for (std::string_view piece = pieces.next(); !piece.empty(); piece = pieces.next())
        if (!tty->write(piece))
            return;
}

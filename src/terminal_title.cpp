/*
 * Sends a title to the controlling terminal as one control sequence, cut into pieces that share a
 * fixed buffer. show_title neutralises the title in place, then pulls pieces until an empty one
 * comes. Each piece takes its text off the front of rest_ and overwrites the one before, so it
 * must be written before the next is asked for.
 */
#include "terminal_title.h"

#include "platform.h"
#include "show_title.h"
#include "terminal_safe.h"
#include "utf8.h"

#include <algorithm>

title_sequence_pieces::title_sequence_pieces(std::string_view title, const text_charset &charset)
    : rest_(title), ascii_locale_(charset.is_ascii())
{
    if (const char *converted = charset.converted())
        encoder_.emplace(converted);
}

// The next piece of the body into out; 0 at its end.
std::size_t title_sequence_pieces::next_body(char *out)
{
    while (!rest_.empty()) {
        if (encoder_) {
            // Whole characters, up to look_ahead bytes beyond the piece.
            const std::size_t size = utf8_character_start(
                rest_, std::min(rest_.size(), piece_size + charset_encoder::look_ahead));
            const charset_encoder::piece encoded =
                encoder_->encode(rest_.substr(0, size), piece_size, out);
            rest_.remove_prefix(encoded.taken);
            // An empty piece would read as the end.
            if (encoded.written > 0)
                return encoded.written;
            continue;
        }
        // UTF-8 as it is; to an ASCII locale's terminal, one of single bytes.
        std::size_t used = 0;
        while (!rest_.empty()) {
            const std::size_t length = character_length(rest_);
            // A character that does not fit whole waits for the next piece: with 1022 bytes used,
            // one of 3 bytes ends the piece at 1022.
            if (used + length > piece_size)
                break;
            const std::string_view character = rest_.substr(0, length);
            if (shown_as_itself(character, [this] { return ascii_locale_; })) {
                character.copy(out + used, length);
                used += length;
            } else {
                // One '?' for the whole character: in an ASCII locale C3 80 becomes '?' for its
                // 0x80, while C3 A9 passes.
                out[used++] = '?';
            }
            rest_.remove_prefix(length);
        }
        return used;
    }
    return 0;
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
    // An empty title still gets prefix and suffix, so a sequence once begun is closed.
    if (end == body || rest_.empty()) {
        ended_ = true;
        end += suffix.copy(end, suffix.size());
    }
    return {begin, static_cast<std::size_t>(end - begin)};
}

void show_title(std::span<char> title, const text_charset &charset)
{
    std::optional<terminal> tty = terminal::open();
    if (!tty)
        return;
    const std::span<char> shown = neutralise(title);
    title_sequence_pieces pieces({shown.data(), shown.size()}, charset);
    const signals_held held;
    held.wait_for(*tty);
    // A failed write drops the rest of the title.
    for (std::string_view piece = pieces.next(); !piece.empty(); piece = pieces.next())
        if (!tty->write(piece))
            return;
}

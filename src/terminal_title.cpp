#include "terminal_title.h"

#include "utf8.h"

#include <algorithm>

namespace
{

constexpr std::string_view title_prefix = "\x1b]2;"; // OSC 2 ;
constexpr std::string_view title_suffix = "\a";      // BEL, which xterm-like terminals take as ST

// An ASCII locale's terminal gets UTF-8, but may read the bytes from 0x80 to
// 0x9F as C1 controls, as in any other character set of single bytes; a
// character holding one is shown as '?'. Whole characters only.
std::size_t without_c1_bytes(std::string_view text, char *out)
{
    std::size_t used = 0;
    while (!text.empty()) {
        const std::size_t length =
            std::min(text.size(), utf8_sequence_length(static_cast<unsigned char>(text.front())));
        const std::string_view character = text.substr(0, length);
        if (std::any_of(character.begin(), character.end(), [](char c) {
                return static_cast<unsigned char>(c) >= 0x80 &&
                       static_cast<unsigned char>(c) <= 0x9F;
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
        while (const std::size_t size = body_.next(piece_, sizeof piece_)) {
            if (ascii_locale_)
                return {encoded_, without_c1_bytes({piece_, size}, encoded_)};
            if (!encoder_)
                return {piece_, size};
            // An empty piece would read as the end.
            if (const std::size_t encoded =
                    encoder_->encode({piece_, size}, encoded_, sizeof encoded_))
                return {encoded_, encoded};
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

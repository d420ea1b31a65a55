#include "terminal_title.h"

namespace
{

constexpr std::string_view title_prefix = "\x1b]2;"; // OSC 2 ;
constexpr std::string_view title_suffix = "\a";      // BEL, which xterm-like terminals take as ST

} // namespace

title_sequence_pieces::title_sequence_pieces(std::string_view title) : body_(title)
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

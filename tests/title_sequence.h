// The whole title sequence at once, as show_title writes it in pieces, for
// the tests and the fuzzer.
#pragma once

#include "terminal_safe.h"
#include "terminal_title.h"
#include "text_charset.h"

#include <string>
#include <string_view>

inline std::string title_sequence(std::string_view title, const text_charset &charset)
{
    const std::string shown = neutralised_title(title);
    std::string sequence;
    title_sequence_pieces pieces(shown, charset);
    for (std::string_view piece = pieces.next(); !piece.empty(); piece = pieces.next())
        sequence += piece;
    return sequence;
}

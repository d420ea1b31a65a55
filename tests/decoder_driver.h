// A text_decoder fed bytes that are already in memory, a piece of any size
// at a time, through room() and decode() as the reader feeds it reads: for
// the tests and the fuzzer.
#pragma once

#include "decoder.h"
#include "utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

template <class Decoder> class decoder_driver
{
  public:
    template <class... Args> explicit decoder_driver(Args &&...args) : decoder_(args...) {}

    // The offset of the first invalid sequence, from the start of the text,
    // or all_valid.
    std::size_t decode(std::string_view piece)
    {
        while (!piece.empty()) {
            const std::span<char> room = decoder_.room();
            const std::size_t size = std::min(piece.size(), room.size());
            std::memcpy(room.data(), piece.data(), size);
            if (const std::size_t invalid_at = decoder_.decode(size, false);
                invalid_at != all_valid)
                return invalid_at;
            piece.remove_prefix(size);
        }
        return all_valid;
    }
    // The end of the text, where a sequence left open is cut off and what
    // the decoder held back comes out.
    std::size_t finish() { return decoder_.decode(0, true); }
    // The text, taken from the decoder at the first of these two calls.
    text_string take()
    {
        taken();
        return std::move(text_);
    }
    // False where the text is sure to hold no CR.
    bool may_hold_carriage_return()
    {
        taken();
        return first_carriage_return_ != std::string::npos;
    }

  private:
    void taken()
    {
        if (!taken_)
            text_ = decoder_.take(first_carriage_return_);
        taken_ = true;
    }

    Decoder decoder_;
    text_string text_;
    std::size_t first_carriage_return_ = 0;
    bool taken_ = false;
};

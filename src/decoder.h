// Text in a character set to UTF-8, a read at a time, as the reader hands it
// over: each kind of character set has one.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "text_memory.h"

class text_decoder
{
  public:
    virtual ~text_decoder() = default;

    // The size of the whole input, where it is known: room is made once.
    virtual void expect(std::size_t input_size) = 0;
    // Where the next read is to go, and the most it may take.
    virtual std::span<char> room() = 0;
    // Decodes the `size` bytes just read into room(); at_end: none follow.
    // The offset of the first invalid sequence, counted from the first byte
    // of the input, or all_valid; after that the decoder is not used again.
    virtual std::size_t decode(std::size_t size, bool at_end) = 0;
    // The text decoded. first_carriage_return: npos where it holds no CR,
    // else a place at or before the first.
    virtual text_string take(std::size_t &first_carriage_return) = 0;
    // The character set, for the failure line.
    virtual const char *name() const = 0;
};

// Room a read is about to fill, not filled first as resize() would.
template <class String> void grow_unfilled(String &text, std::size_t size)
{
    text.resize_and_overwrite(size, [](char *, std::size_t n) { return n; });
}

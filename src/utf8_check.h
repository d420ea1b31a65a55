// UTF-8 checked a vector at a time: what find_invalid_utf8 in utf8.h does, on
// long texts, tested against it at every level. No I/O.
#pragma once

#include "utf8.h"

#include <cstddef>
#include <string_view>

// Checks text a read at a time as it grows in one buffer, and notes where
// the first CR is, so that finding the line ends needs no pass of its own.
class utf8_reads
{
  public:
    // Checks the bytes not checked yet, up to a sequence the end cuts off
    // (which waits for the next read) unless at_end. Returns the offset of the
    // first invalid sequence in text, or all_valid.
    std::size_t check(std::string_view text, bool at_end);
    // The offset of the first CR in what was found valid, or npos.
    std::size_t first_carriage_return() const { return first_cr_; }

  private:
    std::size_t checked_ = 0;
    std::size_t first_cr_ = std::string_view::npos;
};

// The fast paths' tests run each level of vector instructions this processor
// has, so that every kernel is checked against the plain loop.
#pragma once

#include "simd.h"

#include <vector>

// The scalar level first.
inline std::vector<vector_instructions> instruction_sets()
{
    std::vector<vector_instructions> sets;
    for (const vector_level &row : vector_levels)
        if (row.level <= processor_vector_instructions())
            sets.insert(sets.begin(), row.level);
    return sets;
}

// Puts a level in force for every fast path while it lives; the processor's
// own level after.
class forced_level
{
  public:
    explicit forced_level(vector_instructions level) { cap_vector_instructions(level); }
    ~forced_level() { cap_vector_instructions(vector_levels[0].level); }
    forced_level(const forced_level &) = delete;
    forced_level &operator=(const forced_level &) = delete;
};

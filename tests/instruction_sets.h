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

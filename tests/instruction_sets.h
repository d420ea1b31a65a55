// The fast paths' tests run each set of vector instructions this processor
// has, so that every path is checked against the plain loop.
#pragma once

#include "text_fast.h"

#include <vector>

// None first.
inline std::vector<vector_instructions> instruction_sets()
{
    std::vector<vector_instructions> sets;
    for (const vector_instructions set :
         {vector_instructions::none, vector_instructions::avx2, vector_instructions::avx512})
        if (set <= best_vector_instructions())
            sets.push_back(set);
    return sets;
}

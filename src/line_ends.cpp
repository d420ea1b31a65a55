#include "line_ends.h"

#include "simd.h"
#include "simd_avx2.h"
#include "simd_avx512.h"
#include "simd_swar.h"

#include <algorithm>
#include <cstring>

namespace
{

// Goes on from `in`, where the text holds a CR or the vector kernel stopped,
// with the text before `out` done.
void finish_line_ends(text_string &text, std::size_t in, std::size_t out)
{
    char *data = text.data();
    const std::size_t size = text.size();
    while (in < size) {
        if (size - in > word_block::size && !word_block::load(data + in).has('\r')) {
            std::memmove(data + out, data + in, word_block::size);
            in += word_block::size;
            out += word_block::size;
            continue;
        }
        for (const std::size_t stop = std::min(size, in + word_block::size); in < stop; ++in) {
            const char c = data[in];
            const bool cr = c == '\r';
            data[out] = cr ? '\n' : c;
            // A CR before an LF is overwritten by it: both make one LF.
            out += !(cr && in + 1 < size && data[in + 1] == '\n');
        }
    }
    text.resize(out);
}

void normalise_line_ends_scalar(text_string &text, std::size_t first_cr)
{
    finish_line_ends(text, first_cr, first_cr);
}

#define VECTOR_KERNEL "line_ends_kernel.h"
#include "vector_kernels.h"

const vector_kernels<void(text_string &, std::size_t)> normalise_line_ends_kernels =
    VECTOR_KERNELS(normalise_line_ends_scalar, normalise_line_ends);

} // namespace

void normalise_line_ends(text_string &text)
{
    std::size_t out = 0;
    for (std::size_t in = 0; in < text.size(); ++in) {
        if (text[in] == '\r' && in + 1 < text.size() && text[in + 1] == '\n')
            continue;
        text[out++] = text[in] == '\r' ? '\n' : text[in];
    }
    text.resize(out);
}

void normalise_line_ends_fast(text_string &text, std::size_t first_cr)
{
    if (first_cr < text.size())
        normalise_line_ends_kernels()(text, first_cr);
}

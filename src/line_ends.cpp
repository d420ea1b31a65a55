#include "line_ends.h"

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

const kernel<void(text_string &, std::size_t)> normalise_line_ends_kernels[] = {
#if VECTOR_LEVELS_X86
    {vector_instructions::avx512_vbmi2, avx512_vbmi2::normalise_line_ends},
    {vector_instructions::avx2, avx2::normalise_line_ends},
#endif
    {vector_instructions::none, normalise_line_ends_scalar},
};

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

void normalise_line_ends_fast(text_string &text, std::size_t first_cr, vector_instructions use)
{
    if (first_cr < text.size())
        pick_kernel(normalise_line_ends_kernels, use)(text, first_cr);
}

void normalise_line_ends_fast(text_string &text, vector_instructions use)
{
    // CR and LF are single bytes that never occur inside a UTF-8 sequence.
    normalise_line_ends_fast(text, text.find('\r'), use);
}

// The vector CR LF to LF, written once and compiled for every level through
// vector_kernels.h, where `bytes` is that level's vector type (simd_avx2.h,
// simd_avx512.h).

// A vector at a time, each with the byte after it: a CR is dropped where an
// LF follows, even at the start of the next vector. The output never passes
// the input, and every store ends inside the vector just loaded, so no byte
// is overwritten before it is read.
void normalise_line_ends(text_string &text, std::size_t first_cr)
{
    std::size_t in = first_cr;
    char *data = text.data();
    const std::size_t size = text.size();
    char *out = data + in;
    for (; size - in > bytes::size; in += bytes::size) {
        const bytes input = bytes::load(data + in);
        const bytes::mask crs = input.equal(bytes::splat('\r'));
        const bytes::mask lfs_after = bytes::load(data + in + 1).equal(bytes::splat('\n'));
        out = bytes::select(crs, bytes::splat('\n'), input).compress_store(~(crs & lfs_after), out);
    }
    finish_line_ends(text, in, static_cast<std::size_t>(out - data));
}

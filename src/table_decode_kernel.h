// The vector scan for ASCII, written once for every level: table_decode.cpp
// includes it in each level's namespace and target region, where `bytes` is
// that level's vector type (simd.h).

constexpr std::size_t vectors_per_block = block_size / bytes::size;

// A block at a time while the text is ASCII, as it mostly is; the scalar
// kernel finds where in the last block it ends.
std::size_t ascii_prefix(const char *p, std::size_t size, bool &carriage_return)
{
    std::size_t at = 0;
    // The least of each byte XOR CR: a zero where a CR was.
    bytes carriage_returns = bytes::splat(0xFF);
    for (; size - at >= block_size; at += block_size) {
        bytes input[vectors_per_block];
        bytes any = bytes::splat(0);
        for (std::size_t i = 0; i < vectors_per_block; ++i) {
            input[i] = bytes::load(p + at + i * bytes::size);
            any = any | input[i];
        }
        if (any.high_bits().any())
            break;
        for (const bytes &vector : input)
            carriage_returns = carriage_returns.min(vector ^ bytes::splat('\r'));
    }
    carriage_return = carriage_return || carriage_returns.equal(bytes::splat(0)).any();
    return at + ascii_prefix_scalar(p + at, size - at, carriage_return);
}

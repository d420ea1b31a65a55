// The vector scan for ASCII and the vector decoding through a byte table,
// written once and compiled for every level through vector_kernels.h, where
// `bytes` is that level's vector type, and table_vectors<bytes> what only
// this kernel needs of it (table_decode_vectors.h).

constexpr std::size_t vectors_per_block = block_size / bytes::size;
using vectors = table_vectors<bytes>;

// A block at a time while the text is ASCII, as it mostly is; the scalar
// kernel finds where in the last block it ends.
std::size_t ascii_prefix(const char *p, std::size_t size, bool &carriage_return)
{
    const bytes carriage_return_bytes = bytes::splat('\r');
    std::size_t at = 0;
    // The least of each byte XOR CR: a zero where a CR was.
    bytes carriage_returns = bytes::splat(0xFF);
    for (; size - at >= block_size; at += block_size) {
        bytes any = bytes::load(p + at);
        bytes block_carriage_returns = any ^ carriage_return_bytes;
        for (std::size_t i = 1; i < vectors_per_block; ++i) {
            const bytes input = bytes::load(p + at + i * bytes::size);
            any = any | input;
            block_carriage_returns = block_carriage_returns.min(input ^ carriage_return_bytes);
        }
        if (any.high_bits().any())
            break;
        carriage_returns = carriage_returns.min(block_carriage_returns);
    }
    carriage_return = carriage_return || carriage_returns.equal(bytes::splat(0)).any();
    return at + ascii_prefix_scalar(p + at, size - at, carriage_return);
}

// The upper half of the table as lookups of 128 entries: the first three
// bytes of each character, and its length less one with the top bit set
// where the scalar loop is to take over (no character, or one of four
// bytes).
struct lookups {
    vectors::table_128 utf8_bytes[3];
    vectors::table_128 length_code;
};

lookups make_lookups(const byte_table &table)
{
    const table_columns columns = columns_of(table);
    return {{vectors::make_table_128(columns.utf8_bytes[0]),
             vectors::make_table_128(columns.utf8_bytes[1]),
             vectors::make_table_128(columns.utf8_bytes[2])},
            vectors::make_table_128(columns.length_code)};
}

// Decodes a vector of input; returns how many of its bytes it decoded:
// fewer only where one is no character.
[[gnu::always_inline]] inline std::size_t decode_vector(const byte_table &table, const lookups &t,
                                                        const char *in, char *&out)
{
    const bytes input = bytes::load(in);
    const bytes::mask high = input.high_bits();
    if (!high.any()) {
        input.store(out);
        out += bytes::size;
        return bytes::size;
    }
    const vectors::lookup_128 look_up(input);
    // ASCII takes a length code of 0.
    const bytes length_code = look_up(t.length_code);
    if (length_code.high_bits().any()) {
        const table_decoded decoded =
            decode_by_table_scalar(table, std::string_view(in, bytes::size), out);
        out += decoded.written;
        return decoded.read;
    }
    const bytes zero = bytes::splat(0);
    // ASCII keeps its own byte as the first.
    const bytes first = bytes::select(high, look_up(t.utf8_bytes[0]), input);
    const bytes second = look_up(t.utf8_bytes[1]);
    const bytes::mask has_second = ~length_code.equal(zero);
    const bytes::mask has_third = length_code.equal(bytes::splat(three_bytes));
    if (!has_third.any()) {
        out = vectors::compress_pairs(first, second, has_second, out);
        return bytes::size;
    }
    // Four bytes to a character, of which the fourth is never kept.
    const std::array<bytes, 2> pairs = vectors::zip(first, second);
    const std::array<bytes, 2> thirds = vectors::zip(look_up(t.utf8_bytes[2]), zero);
    const std::array<bytes::mask, 2> keep_pairs = vectors::zip(~zero.high_bits(), has_second);
    const std::array<bytes::mask, 2> keep_thirds = vectors::zip(has_third, zero.high_bits());
    for (std::size_t i = 0; i < 2; ++i) {
        const std::array<bytes, 2> characters = vectors::zip_pairs(pairs[i], thirds[i]);
        const std::array<bytes::mask, 2> keep = vectors::zip_pairs(keep_pairs[i], keep_thirds[i]);
        out = characters[0].compress_store(keep[0], out);
        out = characters[1].compress_store(keep[1], out);
    }
    return bytes::size;
}

// A vector at a time, each byte looked up and the lookups interleaved: two
// bytes of output for each where no character in the vector takes more,
// else four, of which the fourth is dropped. What is left after the last
// whole vector goes through the scalar loop, and so does a text shorter than
// a vector, which then needs no lookups made.
table_decoded decode_by_table(const byte_table &table, std::string_view in, char *out)
{
    if (in.size() < bytes::size)
        return decode_by_table_scalar(table, in, out);
    const lookups t = make_lookups(table);
    char *const start = out;
    std::size_t at = 0;
    for (; in.size() - at >= bytes::size; at += bytes::size) {
        const std::size_t read = decode_vector(table, t, in.data() + at, out);
        if (read < bytes::size)
            return {at + read, static_cast<std::size_t>(out - start)};
    }
    const table_decoded rest = decode_by_table_scalar(table, in.substr(at), out);
    return {at + rest.read, static_cast<std::size_t>(out - start) + rest.written};
}

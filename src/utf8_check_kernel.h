// The vector UTF-8 check, written once and compiled for every level through
// vector_kernels.h, where `bytes` is that level's vector type (simd_avx2.h,
// simd_avx512.h). A block of 64 bytes at a time, in as many vectors as it
// takes.

constexpr std::size_t vectors_per_block = block_size / bytes::size;

// The constant vectors, made once for a text rather than in each block.
struct utf8_constants {
    bytes by_first_high;
    bytes by_first_low;
    bytes by_second_high;
    bytes below_three_byte_lead;
    bytes below_four_byte_lead;
    bytes top_bit;
    bytes carriage_return;
};

struct utf8_state {
    bytes error;
    bytes previous;            // the last vector checked
    bytes previous_incomplete; // nonzero where it ends inside a sequence
    // The least of each byte XOR CR: a zero where a CR was. A minimum, not a
    // mask, as it needs no move out of AVX-512's mask registers per block.
    bytes carriage_returns;
};

[[gnu::always_inline]] inline void check(utf8_state &s, const utf8_constants &c, bytes input)
{
    const bytes first = input.earlier<1>(s.previous);
    const bytes pairs = first.high_nibbles().lookup_16(c.by_first_high) &
                        first.low_nibbles().lookup_16(c.by_first_low) &
                        input.high_nibbles().lookup_16(c.by_second_high);
    // Bit 7 where the byte two back leads 3 or 4 bytes, or the one three
    // back leads 4: there a continuation must follow a continuation.
    const bytes third = input.earlier<2>(s.previous).saturating_sub(c.below_three_byte_lead);
    const bytes fourth = input.earlier<3>(s.previous).saturating_sub(c.below_four_byte_lead);
    const bytes must_continue = (third | fourth) & c.top_bit;
    s.error = s.error | (pairs ^ must_continue);
    s.previous = input;
}

// Nonzero where the last three bytes start a sequence they cannot hold.
[[gnu::always_inline]] inline bytes incomplete_end(bytes input)
{
    static constexpr auto highest_whole = [] {
        std::array<std::uint8_t, bytes::size> highest{};
        highest.fill(0xFF);
        highest[bytes::size - 3] = 0xF0 - 1;
        highest[bytes::size - 2] = 0xE0 - 1;
        highest[bytes::size - 1] = 0xC0 - 1;
        return highest;
    }();
    return input.saturating_sub(bytes::load(highest_whole.data()));
}

[[gnu::always_inline]] inline void check_block(utf8_state &s, const utf8_constants &c,
                                               const unsigned char *p)
{
    bytes input[vectors_per_block];
    input[0] = bytes::load(p);
    bytes any = input[0];
    bytes carriage_returns = input[0] ^ c.carriage_return;
    for (std::size_t i = 1; i < vectors_per_block; ++i) {
        input[i] = bytes::load(p + i * bytes::size);
        any = any | input[i];
        carriage_returns = carriage_returns.min(input[i] ^ c.carriage_return);
    }
    // One step a block in what runs from block to block.
    s.carriage_returns = s.carriage_returns.min(carriage_returns);
    if (!any.high_bits().any()) {
        // ASCII, which nothing before it may have been waiting to continue.
        s.error = s.error | s.previous_incomplete;
        s.previous = input[vectors_per_block - 1];
        return;
    }
    for (const bytes &vector : input)
        check(s, c, vector);
    s.previous_incomplete = incomplete_end(input[vectors_per_block - 1]);
}

utf8_scan scan_utf8(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    // Named in full: GCC compiles a constructor it writes itself without the
    // features of the code around it.
    const utf8_constants c{
        bytes::repeat_16(by_first_high),
        bytes::repeat_16(by_first_low),
        bytes::repeat_16(by_second_high),
        bytes::splat(below_three_byte_lead),
        bytes::splat(below_four_byte_lead),
        bytes::splat(0x80),
        bytes::splat('\r'),
    };
    const bytes zero = bytes::splat(0);
    utf8_state s{zero, zero, zero, bytes::splat(0xFF)};
    std::size_t at = 0;
    for (; size - at >= block_size; at += block_size)
        check_block(s, c, p + at);
    if (at < size) {
        // NUL bytes after the text end any sequence it cuts off.
        unsigned char padded[block_size] = {};
        std::memcpy(padded, p + at, size - at);
        check_block(s, c, padded);
    }
    if ((s.error | s.previous_incomplete).any())
        // Rare, and once per file: the plain decoder says where.
        return {find_invalid_utf8(text), false};
    return {all_valid, s.carriage_returns.equal(zero).any()};
}

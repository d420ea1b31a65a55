// The scalar level's vector: two 64-bit words, tested at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Sixteen bytes as two 64-bit words.
struct word_block {
    static constexpr std::size_t size = 16;
    static constexpr std::uint64_t every_byte = 0x0101010101010101u;
    static constexpr std::uint64_t high_bits = 0x8080808080808080u;
    std::uint64_t first;
    std::uint64_t second;

    static word_block load(const void *p)
    {
        word_block words{};
        std::memcpy(&words.first, p, sizeof words.first);
        std::memcpy(&words.second, static_cast<const char *>(p) + sizeof words.first,
                    sizeof words.second);
        return words;
    }
    bool is_ascii() const { return ((first | second) & high_bits) == 0; }
    // The classic test for a zero byte, applied to the bytes XOR `byte`.
    bool has(char byte) const
    {
        const std::uint64_t a = first ^ every_byte * static_cast<unsigned char>(byte);
        const std::uint64_t b = second ^ every_byte * static_cast<unsigned char>(byte);
        return (((a - every_byte) & ~a) | ((b - every_byte) & ~b)) & high_bits;
    }
};

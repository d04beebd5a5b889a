#pragma once

#include <bit>
#include <cstdint>

namespace qarn::offline
{

/** 64-bit FNV-1a-style hash over 32-bit words: h = (h xor word) * prime. Used to
    notice that settings or audio changed, never for security. */
class WordHash
{
public:
    static constexpr std::uint64_t seed = 0x14650fb0739d0383ull;
    static constexpr std::uint64_t prime = 0x100000001b3ull;

    void addWord (std::uint32_t word) noexcept { value = (value ^ word) * prime; }

    /** The float's bit pattern, exactly as stored (no normalisation of -0.0). */
    void addFloatBits (float v) noexcept { addWord (std::bit_cast<std::uint32_t> (v)); }

    std::uint64_t value = seed;
};

} // namespace qarn::offline

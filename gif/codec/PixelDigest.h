// A digest of a frame's pixels, taken row by row: a coder that sees the rows as they are made and
// the frame that holds them afterwards take the same digest, so data coded ahead of a save can be
// matched with the pixels it was coded from. It tells pixels apart that differ by accident (a
// row changed, rows swapped or shifted); it is no defence against pixels made to collide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mv {

class TPixelDigest {
public:
    // Takes the next row, Width bytes.
    void AddRow(const uint8_t* Row, size_t Width) {
        // Four lanes of eight bytes each, so the multiplications do not wait for each other.
        uint64_t A = 0x9E3779B97F4A7C15u, B = 0xC2B2AE3D27D4EB4Fu, C = 0x165667B19E3779F9u,
                 D = 0x27D4EB2F165667C5u;
        size_t i = 0;
        for (; i + 32 <= Width; i += 32) {
            A = Lane(A, Load(Row + i));
            B = Lane(B, Load(Row + i + 8));
            C = Lane(C, Load(Row + i + 16));
            D = Lane(D, Load(Row + i + 24));
        }
        for (; i + 8 <= Width; i += 8) A = Lane(A, Load(Row + i));
        if (i < Width) {
            uint64_t Tail = 0;
            std::memcpy(&Tail, Row + i, Width - i);
            B = Lane(B, Tail);
        }
        const uint64_t RowValue = Mix(A ^ Rotate(B, 17) ^ Rotate(C, 31) ^ Rotate(D, 47) ^ Width);
        FValue = Mix(FValue ^ RowValue) + ++FRows;
    }
    uint64_t Value() const { return FValue; }

private:
    static uint64_t Load(const uint8_t* P) {
        uint64_t V;
        std::memcpy(&V, P, 8);
        return V;
    }
    static uint64_t Rotate(uint64_t V, int Bits) { return (V << Bits) | (V >> (64 - Bits)); }
    static uint64_t Lane(uint64_t Lane, uint64_t Word) {
        return Rotate((Lane ^ Word) * 0x9FB21C651E98DF25u, 29);
    }
    // A full avalanche of the 64 bits.
    static uint64_t Mix(uint64_t V) {
        V ^= V >> 33;
        V *= 0xFF51AFD7ED558CCDu;
        V ^= V >> 33;
        V *= 0xC4CEB9FE1A85EC53u;
        V ^= V >> 33;
        return V;
    }

    uint64_t FValue = 0;
    uint64_t FRows = 0;
};

} // namespace mv

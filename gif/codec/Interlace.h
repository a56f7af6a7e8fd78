// The row order of interlaced GIF image data: four passes over the frame, rows 0, 8, 16, ...,
// then 4, 12, ..., then 2, 6, ..., then 1, 3, 5, ... The decoder fills rows and the encoders
// read them in this order.
#pragma once

#include <cstdint>

namespace mv {

struct TInterlacePass {
    int32_t FirstRow;
    int32_t Step;
};

inline constexpr TInterlacePass InterlacePasses[4] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

// Moves Row (in pass Pass, 0..3) on to the next row of a frame Height rows high. A pass whose
// first row lies past the last row is passed over, so a short frame goes on with the next
// pass that has rows. Answers false after the last row of the last pass.
inline bool NextInterlacedRow(int32_t& Row, int32_t& Pass, int32_t Height) {
    Row += InterlacePasses[Pass].Step;
    while (Row >= Height) {
        if (++Pass == 4) return false;
        Row = InterlacePasses[Pass].FirstRow;
    }
    return true;
}

} // namespace mv

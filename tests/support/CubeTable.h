// The 216-color cube as every path that maps to it must answer: each channel goes to the
// nearest of the levels 0, 51, 102, 153, 204 and 255, and the color to entry
// red level x 36 + green level x 6 + blue level. One table for the lookup, the reduction, the
// picture import, the row-by-row JPEG reduction, dithered rendering and both programs.
#pragma once

#include <cstdint>

namespace mv::cubetest {

struct TCubeCase {
    uint8_t Red, Green, Blue;
    uint8_t Index;
};

inline constexpr TCubeCase CubeCases[] = {
    {0, 0, 0, 0},
    {255, 255, 255, 215},
    {47, 48, 255, 1 * 36 + 1 * 6 + 5},   // 47
    {252, 0, 0, 5 * 36},                 // 180
    {251, 0, 0, 5 * 36},                 // 180: 251 is nearer 255 than 204
    {48, 48, 48, 1 * 36 + 1 * 6 + 1},    // 43
    {47, 47, 47, 1 * 36 + 1 * 6 + 1},    // 43: 47 is nearer 51 than 0
    {98, 99, 149, 2 * 36 + 2 * 6 + 3},   // 87
    {200, 30, 40, 4 * 36 + 1 * 6 + 1},   // seal red: (204, 51, 51)
    {245, 238, 220, 5 * 36 + 5 * 6 + 4}, // cream paper: (255, 255, 204)
    {250, 251, 249, 215},                // paper grain: white
    {25, 76, 127, 0 * 36 + 1 * 6 + 2},   // the last values of levels 0, 1, 2
    {26, 77, 128, 1 * 36 + 2 * 6 + 3},   // the first values of levels 1, 2, 3
    {178, 229, 254, 3 * 36 + 4 * 6 + 5}, // the last values of levels 3 and 4; 254
    {179, 230, 0, 4 * 36 + 5 * 6 + 0},   // the first values of levels 4, 5
};

// The cube color of an index, channel C (0 red, 1 green, 2 blue).
constexpr uint8_t CubeLevelColor(int Index, int C) {
    const int Level = C == 0 ? Index / 36 : C == 1 ? Index / 6 % 6 : Index % 6;
    return static_cast<uint8_t>(51 * Level);
}

} // namespace mv::cubetest

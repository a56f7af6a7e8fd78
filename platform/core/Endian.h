// Little-endian fields in byte buffers, as the file formats store them (BMP, ICO, EMF, WMF, GIF).
// The callers check the bounds; these only put the bytes together, on any host.
#pragma once

#include <cstdint>

namespace mv {

inline uint16_t ReadLE16(const uint8_t* P) {
    return static_cast<uint16_t>(P[0] | (P[1] << 8));
}

inline int16_t ReadLE16s(const uint8_t* P) {
    return static_cast<int16_t>(ReadLE16(P));
}

inline uint32_t ReadLE32(const uint8_t* P) {
    return static_cast<uint32_t>(P[0]) | (static_cast<uint32_t>(P[1]) << 8) |
           (static_cast<uint32_t>(P[2]) << 16) | (static_cast<uint32_t>(P[3]) << 24);
}

inline int32_t ReadLE32s(const uint8_t* P) {
    return static_cast<int32_t>(ReadLE32(P));
}

inline void WriteLE16(uint8_t* P, uint16_t V) {
    P[0] = static_cast<uint8_t>(V);
    P[1] = static_cast<uint8_t>(V >> 8);
}

inline void WriteLE32(uint8_t* P, uint32_t V) {
    P[0] = static_cast<uint8_t>(V);
    P[1] = static_cast<uint8_t>(V >> 8);
    P[2] = static_cast<uint8_t>(V >> 16);
    P[3] = static_cast<uint8_t>(V >> 24);
}

} // namespace mv

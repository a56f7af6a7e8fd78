// Which encoder writes a frame's pixels; the image's CompressionMethod setting.
#pragma once

#include <cstdint>

namespace mv {

// cpLZW: true LZW with a hashed string table (TLZWEncoder, the default). cpRunLength: codes any
// LZW decoder reads, made without a string table (TRLEEncoder). Any other value means LZW.
enum TGIFCompressionMethod : uint8_t { cpLZW = 0, cpRunLength = 1 };

} // namespace mv

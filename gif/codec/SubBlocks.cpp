#include "gif/codec/SubBlocks.h"

#include "gif/codec/GIFError.h"

#include <algorithm>
#include <cstring>

namespace mv {

// ---------------------------------------------------------------------------
// TSubBlockWriter

void TSubBlockWriter::Write(const uint8_t* Bytes, size_t Count) {
    while (Count > 0) {
        const size_t N = std::min(Count, static_cast<size_t>(BlockBytes - FFill));
        std::memcpy(FBlock + FFill, Bytes, N);
        FFill += static_cast<int32_t>(N);
        Bytes += N;
        Count -= N;
        if (FFill == BlockBytes) Flush();
    }
}

void TSubBlockWriter::Flush() {
    if (FFill == 1) return;
    const int32_t Count = FFill;
    FBlock[0] = static_cast<uint8_t>(Count - 1);
    FFill = 1;
    FSink(FBlock, static_cast<size_t>(Count));
}

// ---------------------------------------------------------------------------
// TSubBlockReader

bool TSubBlockReader::Fetch(uint8_t* Dest, size_t& Count, bool Needed) {
    Count = 0;
    if (FTerminatorRead || FInput.Pos >= FInput.Size) return false;
    const size_t Length = FInput.Data[FInput.Pos];
    if (Length == 0) {
        ++FInput.Pos;
        FTerminatorRead = true;
        return false;
    }
    size_t Take = Length;
    const size_t Left = FInput.Left() - 1;
    if (Take > Left) {
        if (!Needed) return false;
        // Tolerated: a sub-block longer than the rest of the data; what is there is used.
        if (FWarn) FWarn(gifmsg::PrematureEnd);
        Take = Left;
    }
    std::memcpy(Dest, FInput.Data + FInput.Pos + 1, Take);
    FInput.Pos += 1 + Take;
    Count = Take;
    return true;
}

void TSubBlockReader::SkipToTerminator() {
    while (!FTerminatorRead && FInput.Pos < FInput.Size) {
        const size_t Length = FInput.Data[FInput.Pos++];
        if (Length == 0)
            FTerminatorRead = true;
        else
            FInput.Pos += std::min(Length, FInput.Left());
    }
}

} // namespace mv

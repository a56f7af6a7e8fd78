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

size_t TSubBlockReader::FetchWhole(uint8_t* Dest, size_t Room) {
    if (FTerminatorRead) return 0;
    const uint8_t* const Data = FInput.Data;
    const size_t Size = FInput.Size;
    size_t Pos = FInput.Pos;
    size_t Copied = 0;
    while (Copied < Room && Pos < Size) {
        const size_t Length = Data[Pos];
        if (Length == 0 || Length > Size - Pos - 1) break;
        // Away from the end of the data a block is copied as 256 bytes, a few vector moves; the
        // bytes past it are overwritten by the next block or lie beyond what the caller counts.
        if (Size - Pos > 1 + MaxSubBlockLength)
            std::memcpy(Dest + Copied, Data + Pos + 1, 1 + MaxSubBlockLength);
        else
            std::memcpy(Dest + Copied, Data + Pos + 1, Length);
        Pos += 1 + Length;
        Copied += Length;
    }
    FInput.Pos = Pos;
    return Copied;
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

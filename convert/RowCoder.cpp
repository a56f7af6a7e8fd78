#include "convert/RowCoder.h"

#include "gif/codec/GIFEncoder.h"
#include "gif/codec/PixelDigest.h"

#include <algorithm>
#include <cstring>

namespace mv {

namespace {

// Raised through the encoder when the coder is told to stop.
struct TCoderStopped {};

} // namespace

TRowCoder::TRowCoder(int32_t Width, int32_t Height, uint8_t BitsPerPixel, int32_t ColorCount,
                     size_t BlockBytes)
    : FWidth(std::max(Width, 1)), FHeight(Height),
      FBlockRows(static_cast<int32_t>(std::max<size_t>(1, BlockBytes / size_t(FWidth)))),
      FData(std::make_unique<TCodedImageData>()) {
    FData->BitsPerPixel = BitsPerPixel;
    FData->ColorCount = ColorCount;
    FData->Width = Width;
    FData->Height = Height;
    FData->Method = cpLZW;
    // The producer's block, the coder's block, and the queue between them.
    for (size_t i = 0; i < QueueBlocks + 2; ++i)
        FFree.push_back({std::make_unique_for_overwrite<uint8_t[]>(size_t(FBlockRows) * FWidth)});
    try {
        FThread = std::thread([this] { Run(); });
    } catch (...) {
        // No thread to be had: the rows are dropped and the save codes the frame itself.
        FFailed = true;
    }
}

TRowCoder::~TRowCoder() {
    Stop();
}

void TRowCoder::Stop() {
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FStopping = true;
    }
    FChanged.notify_all();
    if (FThread.joinable()) FThread.join();
}

void TRowCoder::AddRow(const uint8_t* Indices) {
    if (FRowsAdded >= FHeight) return;
    if (!FFilling.Pixels) {
        std::unique_lock<std::mutex> Guard(FLock);
        FChanged.wait(Guard, [&] { return FFailed || !FFree.empty(); });
        if (FFailed) return; // nobody codes: the rows need not be kept
        FFilling = std::move(FFree.back());
        FFree.pop_back();
        FFilling.Rows = 0;
    }
    std::memcpy(FFilling.Pixels.get() + size_t(FFilling.Rows) * FWidth, Indices, size_t(FWidth));
    ++FFilling.Rows;
    if (++FRowsAdded < FHeight && FFilling.Rows < FBlockRows) return;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FReady.push_back(std::move(FFilling));
        FFilling = {};
        if (FRowsAdded == FHeight) FClosed = true;
    }
    FChanged.notify_all();
}

std::unique_ptr<TCodedImageData> TRowCoder::Finish() {
    {
        std::lock_guard<std::mutex> Guard(FLock);
        // Fewer rows than the frame has: the coder's feed runs dry and the coding fails.
        if (FFilling.Pixels && FFilling.Rows > 0) FReady.push_back(std::move(FFilling));
        FFilling = {};
        FClosed = true;
    }
    FChanged.notify_all();
    if (FThread.joinable()) FThread.join();
    if (FFailed || FRowsAdded != FHeight) return nullptr;
    return std::move(FData);
}

const uint8_t* TRowCoder::NextStretch(int32_t& Rows) {
    {
        std::unique_lock<std::mutex> Guard(FLock);
        if (FHeld.Pixels) {
            FFree.push_back(std::move(FHeld));
            FHeld = {};
            FChanged.notify_all();
        }
        FChanged.wait(Guard, [&] { return FStopping || FClosed || !FReady.empty(); });
        if (FStopping) throw TCoderStopped{};
        if (FReady.empty()) return nullptr;
        FHeld = std::move(FReady.front());
        FReady.pop_front();
    }
    Rows = FHeld.Rows;
    return FHeld.Pixels.get();
}

void TRowCoder::Run() {
    try {
        TPixelDigest Digest;
        std::vector<uint8_t>& Bytes = FData->Bytes;
        const TByteSink Sink = [&Bytes](const uint8_t* Data, size_t Count) {
            Bytes.insert(Bytes.end(), Data, Data + Count);
        };
        const TRowFeed Feed = [&](int32_t& Rows) -> const uint8_t* {
            const uint8_t* Stretch = NextStretch(Rows);
            if (Stretch) {
                const uint8_t* Row = Stretch;
                for (int32_t i = 0; i < Rows; ++i, Row += FWidth)
                    Digest.AddRow(Row, size_t(FWidth));
            }
            return Stretch;
        };
        TLZWEncoder Encoder;
        Encoder.EncodeFed(Sink, FData->BitsPerPixel, FData->Width, FData->Height, Feed,
                          FData->ColorCount);
        FData->PixelDigest = Digest.Value();
    } catch (...) {
        // Stopped, out of memory, or fewer rows than the frame has: the save codes the frame
        // itself, and raises what that raises.
        {
            std::lock_guard<std::mutex> Guard(FLock);
            FFailed = true;
        }
        FChanged.notify_all();
    }
}

} // namespace mv

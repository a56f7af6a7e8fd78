// Coding a frame's rows into GIF image data on a second thread while the rows are still being
// made (a large JPEG decoded and reduced row by row): the save then writes the data coded
// already instead of coding the whole frame after the decode.
#pragma once

#include "gif/GIFFrame.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mv {

// Pictures of at least this many pixels are worth a second thread; smaller ones are coded
// after they are made, as the save always did.
constexpr int64_t RowCoderPixels = int64_t{2} << 20;

// Takes a Width x Height frame's pixels a row at a time, from the top, and codes them with the
// LZW encoder on a thread of its own. Rows go over in blocks of about BlockBytes (at least a
// row) through a queue of QueueBlocks blocks: the caller waits only when the coder is that far behind, and
// the memory stays the same whatever the frame's height. The data is what the frame's own save
// codes from the same pixels at BitsPerPixel with ColorCount colors (TCodedImageData).
//
// The thread is stopped and joined on every path: Finish after the last row, or the destructor
// (a decode that failed half-way) which stops the coder where it is. A coder that fails (out
// of memory) takes no more rows; Finish then answers null and the save codes the frame itself.
class TRowCoder {
public:
    static constexpr size_t DefaultBlockBytes = 256 * 1024;
    static constexpr size_t QueueBlocks = 4;

    TRowCoder(int32_t Width, int32_t Height, uint8_t BitsPerPixel, int32_t ColorCount,
              size_t BlockBytes = DefaultBlockBytes);
    ~TRowCoder();
    TRowCoder(const TRowCoder&) = delete;
    TRowCoder& operator=(const TRowCoder&) = delete;

    // Hands over the next row: Width color indices.
    void AddRow(const uint8_t* Indices);
    // After the last row: waits for the coder and answers its data, or null when it failed or
    // did not get every row.
    std::unique_ptr<TCodedImageData> Finish();

private:
    struct TBlock {
        std::unique_ptr<uint8_t[]> Pixels;
        int32_t Rows = 0;
    };
    void Run();
    // The coder's feed: gives the block it held back and waits for the next one.
    const uint8_t* NextStretch(int32_t& Rows);
    // Tells the coder to stop and waits for it.
    void Stop();

    const int32_t FWidth;
    const int32_t FHeight;
    const int32_t FBlockRows;
    std::unique_ptr<TCodedImageData> FData;

    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TBlock> FFree; // blocks the producer may fill
    std::deque<TBlock> FReady; // filled blocks, in order, for the coder
    TBlock FFilling;           // the producer's block (no lock: only the producer uses it)
    TBlock FHeld;              // the block the coder reads (no lock: only the coder uses it)
    int32_t FRowsAdded = 0;    // the producer's count
    bool FClosed = false;      // every row is in FReady
    bool FStopping = false;    // the coder is to give up
    bool FFailed = false;      // the coder gave up or failed
    std::thread FThread;
};

} // namespace mv

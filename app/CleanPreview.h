// The window's cleaned preview: the seal clean-up of the picture being worked on, run on a
// thread of its own so that the window keeps answering, and the picture of its result over a
// light checkerboard (where the paper is transparent).
#pragma once

#include "convert/SaveClean.h"

#include <QImage>
#include <QObject>

#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <thread>

namespace mv {

class TCleanJobs : public QObject {
    Q_OBJECT

public:
    // Receives a job's result, or the exception that ended it (ENoSealInk for no ink).
    using TDone = std::function<void(std::shared_ptr<const TCleanResult>, std::exception_ptr)>;

    explicit TCleanJobs(QObject* Parent = nullptr);
    // Waits for the jobs still running (their results are dropped).
    ~TCleanJobs() override;

    // Cleans Graphic's picture with Options: its pixels are taken here (a copy), the cleaning
    // runs on a thread, and Done is called on this object's thread through the event loop.
    // A job started before is dropped: only the latest one is delivered. Errors in taking the
    // pixels are raised here.
    void Start(TGraphic* Graphic, const TCleanOptions& Options, TDone Done);
    // Drops the latest job (it runs on, unseen).
    void Drop();
    // Whether the latest job has not been delivered yet.
    bool Pending() const { return FPending; }
    // Waits for the latest job and delivers it now.
    void Finish();

private:
    struct TJob {
        uint64_t Id = 0;
        std::thread Thread;
        std::shared_ptr<const TCleanResult> Result;
        std::exception_ptr Error;
    };
    void Deliver(uint64_t Id);
    std::list<TJob>::iterator Find(uint64_t Id);

    std::list<TJob> FJobs;
    uint64_t FLatest = 0;
    bool FPending = false;
    TDone FDone;
};

// The cleaned seal as the preview shows it: stretched to Size (its aspect ratio not kept, as
// the preview stretches every picture) over a checkerboard of light squares, opaque.
QImage CleanPreviewImage(const TCleanResult& Result, QSize Size);

class TImage;

// Shows the cleaned seal in Image, as CleanPreviewImage makes it at Image's size.
void ShowCleanPreview(TImage& Image, const TCleanResult& Result);

// The light checkerboard: its two colors (0xRRGGBB, the top-left square light) and the side
// of its squares in pixels.
constexpr uint32_t CheckerLight = 0xFFFFFF;
constexpr uint32_t CheckerDark = 0xE2E2E2;
constexpr int CheckerSquare = 8;

} // namespace mv

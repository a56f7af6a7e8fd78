/*
 * Runs the seal clean-up on one thread per request and builds its preview picture. Start copies
 * the pixels, numbers the job with FLatest and starts a thread that posts Deliver back through the
 * event loop. Only the job whose Id equals FLatest while FPending is set reaches FDone, so a newer
 * Start or Drop silences older jobs, which still run and are erased when they report. Finish joins
 * the latest thread and delivers at once, and its queued call then finds nothing. The preview
 * paints a checkerboard, lays the stretched result over it and copies it into a 24-bit bitmap.
 */
#include "app/CleanPreview.h"

#include "platform/ui/ExtCtrls.h"

#include <QPainter>

#include <algorithm>

namespace mv {

TCleanJobs::TCleanJobs(QObject* Parent) : QObject(Parent) {}

// Every thread is joined before the list goes, since each one writes into its own TJob.
TCleanJobs::~TCleanJobs() {
    for (TJob& J : FJobs)
        if (J.Thread.joinable()) J.Thread.join();
}

std::list<TCleanJobs::TJob>::iterator TCleanJobs::Find(uint64_t Id) {
    return std::find_if(FJobs.begin(), FJobs.end(), [Id](const TJob& J) { return J.Id == Id; });
}

void TCleanJobs::Start(TGraphic* Graphic, const TCleanOptions& Options, TDone Done) {
    // The pixels are copied here, on the thread that owns the graphic; the thread works on the
    // copy only.
    auto Source = std::make_shared<TCleanSource>(Graphic, true);
    // Raising FLatest here is what stops any earlier job from being delivered.
    const uint64_t Id = ++FLatest;
    FPending = true;
    FDone = std::move(Done);
    TJob& J = FJobs.emplace_back();
    J.Id = Id;
    TJob* Job = &J; // list elements stay where they are
    try {
        J.Thread = std::thread([this, Job, Id, Source, Options] {
            try {
                Job->Result = std::make_shared<const TCleanResult>(Source->Clean(Options));
            } catch (...) {
                Job->Error = std::current_exception();
            }
            QMetaObject::invokeMethod(
                this, [this, Id] { Deliver(Id); }, Qt::QueuedConnection);
        });
    } catch (...) {
        // A thread that cannot start leaves no job behind, and Drop also clears FDone. FLatest was
        // already raised, so no earlier job delivers either.
        FJobs.pop_back();
        Drop();
        throw;
    }
}

void TCleanJobs::Drop() {
    ++FLatest;
    FPending = false;
    FDone = nullptr;
}

void TCleanJobs::Finish() {
    if (!FPending) return;
    const auto It = Find(FLatest);
    if (It != FJobs.end() && It->Thread.joinable()) It->Thread.join();
    Deliver(FLatest);
}

void TCleanJobs::Deliver(uint64_t Id) {
    const auto It = Find(Id);
    if (It == FJobs.end()) return; // delivered already (Finish)
    if (It->Thread.joinable()) It->Thread.join();
    std::shared_ptr<const TCleanResult> Result = std::move(It->Result);
    std::exception_ptr Error = std::move(It->Error);
    FJobs.erase(It);
    // The job is erased either way, so the list holds only jobs not yet reported. For example,
    // Start gives Id 1 and then Id 2, and job 1's report is erased and goes no further.
    if (Id != FLatest || !FPending) return; // dropped
    FPending = false;
    // FDone is cleared before the call, so a Done that calls Start keeps the callback Start
    // installs.
    TDone Done = std::move(FDone);
    FDone = nullptr;
    if (Done) Done(std::move(Result), std::move(Error));
}

QImage CleanPreviewImage(const TCleanResult& Result, QSize Size) {
    QImage Out(Size, QImage::Format_RGB32);
    {
        QPainter P(&Out);
        P.fillRect(Out.rect(), QColor::fromRgb(CheckerLight));
        // Odd rows of squares start one square in. Row 0 starts dark squares at X=8, so the
        // top-left square stays light, and row 8 starts at X=0.
        for (int Y = 0; Y < Size.height(); Y += CheckerSquare)
            for (int X = (Y / CheckerSquare + 1) % 2 * CheckerSquare; X < Size.width();
                 X += 2 * CheckerSquare)
                P.fillRect(X, Y, CheckerSquare, CheckerSquare, QColor::fromRgb(CheckerDark));
        // A result whose buffer does not match its size leaves only the checkerboard.
        if (Result.Width > 0 && Result.Height > 0 &&
            Result.RGBA.size() == size_t(Result.Width) * size_t(Result.Height) * 4) {
            const QImage Seal(Result.RGBA.data(), Result.Width, Result.Height, Result.Width * 4,
                              QImage::Format_RGBA8888);
            // Scaled with its alpha premultiplied, so transparent pixels do not bleed.
            const QImage Scaled =
                Seal.convertToFormat(QImage::Format_RGBA8888_Premultiplied)
                    .scaled(Size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            P.drawImage(0, 0, Scaled);
        }
    }
    return Out;
}

void ShowCleanPreview(TImage& Image, const TCleanResult& Result) {
    const QImage Shown = CleanPreviewImage(Result, Image.size());
    auto Bitmap = std::make_unique<TBitmap>();
    Bitmap->SetPixelFormat(pf24bit);
    Bitmap->SetSize(Shown.width(), Shown.height());
    for (int Y = 0; Y < Shown.height(); ++Y) {
        const auto* From = reinterpret_cast<const QRgb*>(Shown.constScanLine(Y));
        auto* To = static_cast<uint8_t*>(Bitmap->ScanLine(Y));
        for (int X = 0; X < Shown.width(); ++X) {
            // Each RGB32 pixel is read as a QRgb and written in blue, green, red byte order.
            To[3 * X] = static_cast<uint8_t>(qBlue(From[X]));
            To[3 * X + 1] = static_cast<uint8_t>(qGreen(From[X]));
            To[3 * X + 2] = static_cast<uint8_t>(qRed(From[X]));
        }
    }
    Image.Picture().TakeGraphic(std::move(Bitmap));
    Image.Update();
}

} // namespace mv

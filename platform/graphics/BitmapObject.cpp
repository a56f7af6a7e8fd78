// Bitmap objects: allocation, adopted pixel blocks, copies, and the GDI bitmap constructors.
#include "platform/graphics/BitmapObject.h"

#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"
#include "platform/graphics/DeviceContext.h"
#include "platform/graphics/PixelAccess.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace mv {

void TBitmapObject::Allocate(int32_t W, int32_t H, int Bits, bool Clear) {
    if (W < 0 || H < 0 ||
        !(Bits == 1 || Bits == 4 || Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32))
        throw EInvalidGraphicOperation(
            Format("Invalid bitmap size or depth (%d x %d, %d bits)", W, H, Bits));
    // The sizes are computed in 64 bits, so W * Bits cannot overflow before the limits are
    // checked.
    uint64_t RowBits = static_cast<uint64_t>(W) * static_cast<uint64_t>(Bits);
    // Each row is rounded up to 32 bits. For example, W = 10 at 24 bits is 240 bits, which becomes
    // 256 bits, a 32-byte stride.
    uint64_t StrideBytes = ((RowBits + 31) & ~uint64_t{31}) / 8;
    uint64_t Total = StrideBytes * static_cast<uint64_t>(H);
    if (StrideBytes > INT32_MAX || Total > MaxBitmapBytes)
        throw EOutOfMemory(Format("Bitmap of %d x %d pixels at %d bits is too large", W, H, Bits));
    std::unique_ptr<uint8_t[]> P;
    // With a zero width or height, no block is made and FBase becomes null.
    if (Total > 0) {
        P.reset(new (std::nothrow) uint8_t[Total]);
        if (!P) throw EOutOfMemory(Format("Out of memory for a bitmap of %d x %d pixels", W, H));
        // The advice comes before the memset, so clearing the block is the first touch of the
        // advised pages.
        AdviseLargeBlock(P.get(), Total);
        if (Clear) std::memset(P.get(), 0, Total);
    }
    // The members change only after every check and allocation has passed, so a throw leaves the
    // old pixels and sizes in place.
    FPixels = std::move(P);
    FBase = FPixels.get();
    Width = W;
    Height = H;
    BitCount = Bits;
    Stride = static_cast<int32_t>(StrideBytes);
    // Masks already set, such as 5-6-5 ones copied by Clone, are kept.
    if (Bits == 16 && RedMask == 0) {
        RedMask = 0x7C00;
        GreenMask = 0x03E0;
        BlueMask = 0x001F;
    }
}

COLORREF TBitmapObject::PixelColor(int32_t X, int32_t Y) const {
    return pixel::ValueToColor(*this, pixel::ReadValue(*this, Row(Y), X));
}

void TBitmapObject::Adopt(std::unique_ptr<uint8_t[]> Block, size_t Offset, int32_t W, int32_t H,
                          int Bits) {
    // Masks, color table and flags are left as they were; only the pixels, sizes and stride
    // change. A null Block gives a null FBase whatever the Offset.
    FPixels = std::move(Block);
    FBase = FPixels ? FPixels.get() + Offset : nullptr;
    Width = W;
    Height = H;
    BitCount = Bits;
    Stride = static_cast<int32_t>(((static_cast<uint64_t>(W) * Bits + 31) & ~uint64_t{31}) / 8);
}

void AdviseLargeBlock(void* Block, size_t Bytes) {
#ifdef MADV_HUGEPAGE
    // 2 MiB is the huge-page size used here.
    constexpr uintptr_t Huge = uintptr_t{1} << 21;
    if (!Block || Bytes < 2 * Huge) return;
    // Only whole huge pages inside the block; advice is a hint, so its answer is not needed.
    uintptr_t Begin = (reinterpret_cast<uintptr_t>(Block) + Huge - 1) & ~(Huge - 1);
    uintptr_t End = (reinterpret_cast<uintptr_t>(Block) + Bytes) & ~(Huge - 1);
    if (End > Begin) (void)madvise(reinterpret_cast<void*>(Begin), End - Begin, MADV_HUGEPAGE);
#else
    (void)Block;
    (void)Bytes;
#endif
}

HBITMAP TBitmapObject::Clone() const {
    auto C = std::make_shared<TBitmapObject>();
    C->Monochrome = Monochrome;
    C->DIB = DIB;
    C->ColorTable = ColorTable;
    C->RedMask = RedMask;
    C->GreenMask = GreenMask;
    C->BlueMask = BlueMask;
    C->ClrImportant = ClrImportant;
    // The same size and depth give the same stride and ByteSize. The memcpy fills every byte, so
    // the block is not cleared first.
    C->Allocate(Width, Height, BitCount, false);
    if (ByteSize()) std::memcpy(C->Bits(), FBase, ByteSize());
    return C;
}

HBITMAP CreateBitmap(int32_t Width, int32_t Height, uint32_t Planes, uint32_t BitCount,
                     const void* Bits) {
    uint32_t Depth = Planes * BitCount;
    if (Width < 0 || Height < 0 || Planes == 0 || Depth == 0 || Depth > 32) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto B = std::make_shared<TBitmapObject>();
    B->DIB = false;
    // Depths 9 to 16 map to 16, depth 24 stays 24, and the rest become 32; with the next line,
    // depths 2 to 8 also become 32. For example, 1 plane at 8 bits gives a 32-bit bitmap.
    int Bits2 = Depth == 1 ? 1 : Depth <= 16 && Depth > 8 ? 16 : Depth == 24 ? 24 : 32;
    if (Depth > 1 && Depth <= 8) Bits2 = 32; // palette depths become device (true color) bitmaps
    try {
        // Failures from Allocate become a null result with a last error. Pixels are pre-zeroed
        // only when no Bits are given, since each row is cleared below anyway.
        B->Allocate(Width, Height, Bits2, Bits == nullptr);
    } catch (const Exception&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (Depth == 1) {
        B->Monochrome = true;
        B->ColorTable = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    }
    if (Bits) {
        // Source rows are whole 16-bit words of the given depth.
        int32_t SrcStride = ((Width * static_cast<int32_t>(Depth) + 15) / 16) * 2;
        const uint8_t* S = static_cast<const uint8_t*>(Bits);
        // Depths that were promoted to 32 bits never match, so their rows stay zero.
        bool Same = static_cast<int>(Depth) == B->BitCount;
        for (int32_t y = 0; y < Height; ++y) {
            uint8_t* D = B->Row(y);
            std::memset(D, 0, static_cast<size_t>(B->Stride));
            if (Same)
                std::memcpy(D, S + static_cast<size_t>(y) * SrcStride,
                            static_cast<size_t>(std::min(SrcStride, B->Stride)));
        }
    }
    return B;
}

} // namespace mv

// Global memory blocks and the in-process clipboard.
#pragma once

#include "platform/graphics/Handle.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace mv {

constexpr uint32_t GMEM_FIXED = 0x0000;
constexpr uint32_t GMEM_MOVEABLE = 0x0002;
constexpr uint32_t GMEM_ZEROINIT = 0x0040;
constexpr uint32_t GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

class TGlobalMemory : public THandleObject {
public:
    explicit TGlobalMemory(size_t Size);
    ~TGlobalMemory() override;
    std::unique_ptr<uint8_t[]> Data;
    size_t Size = 0;
    int LockCount = 0;
};

// Null (last error ERROR_NOT_ENOUGH_MEMORY) when the memory cannot be had.
HGLOBAL GlobalAlloc(uint32_t Flags, size_t Bytes);
void* GlobalLock(const HGLOBAL& Memory);
// False once the lock count is back to 0 (last error ERROR_SUCCESS then) or on failure.
bool GlobalUnlock(const HGLOBAL& Memory);
size_t GlobalSize(const HGLOBAL& Memory);
// The block a locked address belongs to (null when none).
HGLOBAL GlobalHandle(const void* Address);
// Drops the reference; answers null on success, the handle itself on failure.
HGLOBAL GlobalFree(HGLOBAL Memory);
// Takes the bytes out of an unlocked block: the caller owns them from now on, the block is
// left empty and GlobalHandle no longer knows their address. Null (last error set) for no
// block, a locked one or an empty one.
std::unique_ptr<uint8_t[]> GlobalDetach(const HGLOBAL& Memory);

constexpr uint32_t CF_BITMAP = 2;
constexpr uint32_t CF_METAFILEPICT = 3;
constexpr uint32_t CF_DIB = 8;
constexpr uint32_t CF_PALETTE = 9;
constexpr uint32_t CF_ENHMETAFILE = 14;

// The same name gives the same number, from 0xC000 on; 0 for an empty name.
uint32_t RegisterClipboardFormat(const std::string& Name);
std::string GetClipboardFormatName(uint32_t Format);
bool OpenClipboard(const HWND& Owner);
bool CloseClipboard();
bool EmptyClipboard();
// The clipboard keeps Data; answers it, or null (last error set) for a null handle or format 0.
THandle SetClipboardData(uint32_t Format, THandle Data);
THandle GetClipboardData(uint32_t Format);
bool IsClipboardFormatAvailable(uint32_t Format);

} // namespace mv

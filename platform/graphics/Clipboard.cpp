// Global memory blocks and an in-process clipboard.
#include "platform/graphics/Clipboard.h"

#include "platform/core/SysUtils.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace mv {

// ---------------------------------------------------------------------------
// Global memory

namespace {
// Locked blocks by address, so that GlobalHandle can find a block from its address. The table
// outlives every other static object (blocks the clipboard keeps are freed at exit after it).
std::mutex GlobalLockTable;
// Allocated with new and never deleted, so a block whose destructor runs during static destruction
// at exit still finds a live map. An entry added by GlobalLock stays after GlobalUnlock; only
// destroying or detaching the block removes it.
std::map<const void*, std::weak_ptr<TGlobalMemory>>& LockedBlocks() {
    static auto* M = new std::map<const void*, std::weak_ptr<TGlobalMemory>>;
    return *M;
}
} // namespace

// Only the size is recorded here; Data stays null until GlobalAlloc fills it, and Size keeps the
// requested count even when a 0-byte request gets one real byte.
TGlobalMemory::TGlobalMemory(size_t Bytes) : Size(Bytes) {}

// Takes the table lock and drops this block's address, so GlobalHandle never answers a block whose
// bytes are gone; a detached block has null Data and nothing to drop.
TGlobalMemory::~TGlobalMemory() {
    std::lock_guard<std::mutex> G(GlobalLockTable);
    if (Data) LockedBlocks().erase(Data.get());
}

HGLOBAL GlobalAlloc(uint32_t Flags, size_t Bytes) {
    // Larger blocks than 16 GiB are refused outright: nothing here needs one, and asking the
    // allocator for absurd sizes is not a way to find out.
    if (Bytes > (size_t{1} << 34)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto M = std::make_shared<TGlobalMemory>(Bytes);
    // A block of 0 bytes still has an address of its own.
    size_t Real = Bytes == 0 ? 1 : Bytes;
    // The trailing () value-initializes the array, so GMEM_ZEROINIT gives zeroed bytes, while the
    // plain form leaves them as they come; nothrow turns a failed allocation into the null checked
    // next.
    M->Data.reset((Flags & GMEM_ZEROINIT) ? new (std::nothrow) uint8_t[Real]()
                                          : new (std::nothrow) uint8_t[Real]);
    if (!M->Data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return M;
}

// Every lock records the address again, so the entry exists once the block has been locked at all;
// the bytes are never moved, so each lock of a block answers the same address.
void* GlobalLock(const HGLOBAL& Memory) {
    if (!Memory || !Memory->Data) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::lock_guard<std::mutex> G(GlobalLockTable);
    ++Memory->LockCount;
    LockedBlocks()[Memory->Data.get()] = Memory;
    return Memory->Data.get();
}

// An unlocked block and a count that has just reached 0 both answer false with ERROR_SUCCESS; only
// a null handle leaves a real error. Two locks then two unlocks answer true, then false.
bool GlobalUnlock(const HGLOBAL& Memory) {
    if (!Memory || Memory->LockCount <= 0) {
        SetLastError(Memory ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
        return false;
    }
    std::lock_guard<std::mutex> G(GlobalLockTable);
    if (--Memory->LockCount == 0) {
        SetLastError(ERROR_SUCCESS);
        return false;
    }
    return true;
}

size_t GlobalSize(const HGLOBAL& Memory) {
    if (!Memory) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return Memory->Size;
}

// Found only for addresses that were locked at some point; lock() answers null when the block has
// already been destroyed.
HGLOBAL GlobalHandle(const void* Address) {
    std::lock_guard<std::mutex> G(GlobalLockTable);
    auto It = LockedBlocks().find(Address);
    if (It == LockedBlocks().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return It->second.lock();
}

// Refused while locked, so the address GlobalLock handed out is not taken from its user. After the
// move Data is null, so the destructor erases nothing and a later GlobalLock reports
// ERROR_INVALID_HANDLE.
std::unique_ptr<uint8_t[]> GlobalDetach(const HGLOBAL& Memory) {
    if (!Memory || !Memory->Data || Memory->LockCount > 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::lock_guard<std::mutex> G(GlobalLockTable);
    LockedBlocks().erase(Memory->Data.get());
    Memory->Size = 0;
    return std::move(Memory->Data);
}

// Memory is taken by value: only this copy is dropped on return, and the block lives on while any
// other handle refers to it.
HGLOBAL GlobalFree(HGLOBAL Memory) {
    if (!Memory) {
        SetLastError(ERROR_INVALID_HANDLE);
        return Memory;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// The clipboard

namespace {
// Names maps a lower-cased name to its number and Numbers maps the number back to the name as
// first spelled; Data keeps one handle per format.
struct TClipboardState {
    std::mutex Lock;
    std::map<std::string, uint32_t> Names;
    std::map<uint32_t, std::string> Numbers;
    std::map<uint32_t, THandle> Data;
    // Set and cleared by OpenClipboard and CloseClipboard; SetClipboardData and GetClipboardData
    // do not consult it.
    bool Open = false;
};

// Built on first use, so every caller shares one state, guarded by its own mutex.
TClipboardState& Clip() {
    static TClipboardState S;
    return S;
}
} // namespace

uint32_t RegisterClipboardFormat(const std::string& Name) {
    if (Name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    TClipboardState& S = Clip();
    std::lock_guard<std::mutex> G(S.Lock);
    // Names compare without regard to case, as the system's atom table does.
    std::string Key = LowerCase(Name);
    auto It = S.Names.find(Key);
    if (It != S.Names.end()) return It->second;
    // Numbers are handed out in order of registration from 0xC000, so with at most 0x3FFF names
    // the last one given is 0xFFFE; the first name gets 0xC000, the second 0xC001.
    if (S.Names.size() >= 0x3FFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    uint32_t Number = 0xC000 + static_cast<uint32_t>(S.Names.size());
    S.Names[Key] = Number;
    // The spelling of the first registration is kept: registering "Rich" and then "RICH" gives one
    // number whose name reads "Rich".
    S.Numbers[Number] = Name;
    return Number;
}

std::string GetClipboardFormatName(uint32_t Format) {
    TClipboardState& S = Clip();
    std::lock_guard<std::mutex> G(S.Lock);
    auto It = S.Numbers.find(Format);
    return It == S.Numbers.end() ? std::string() : It->second;
}

// The owner is ignored, and opening succeeds even when the clipboard is already open.
bool OpenClipboard(const HWND&) {
    TClipboardState& S = Clip();
    std::lock_guard<std::mutex> G(S.Lock);
    S.Open = true;
    return true;
}

// Answers false when the clipboard was not open.
bool CloseClipboard() {
    TClipboardState& S = Clip();
    std::lock_guard<std::mutex> G(S.Lock);
    bool Was = S.Open;
    S.Open = false;
    return Was;
}

// Drops every stored handle; registered format names stay.
bool EmptyClipboard() {
    TClipboardState& S = Clip();
    std::lock_guard<std::mutex> G(S.Lock);
    S.Data.clear();
    return true;
}

THandle SetClipboardData(uint32_t Format, THandle Data) {
    if (Format == 0 || !Data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    TClipboardState& S = Clip();
    std::lock_guard<std::mutex> G(S.Lock);
    // A second call for the same format replaces the handle kept before.
    S.Data[Format] = Data;
    return Data;
}

// Answers the stored handle itself; null with ERROR_INVALID_PARAMETER for a format never set or
// since cleared by EmptyClipboard.
THandle GetClipboardData(uint32_t Format) {
    TClipboardState& S = Clip();
    std::lock_guard<std::mutex> G(S.Lock);
    auto It = S.Data.find(Format);
    if (It == S.Data.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return It->second;
}

bool IsClipboardFormatAvailable(uint32_t Format) {
    TClipboardState& S = Clip();
    std::lock_guard<std::mutex> G(S.Lock);
    return S.Data.count(Format) != 0;
}

} // namespace mv

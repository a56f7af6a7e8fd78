// Handles: palettes, bitmaps, device contexts and global memory are shared objects. A null
// handle means none, deleting a handle drops one reference, and two handles are equal only
// when they name the same object. The GDI-like functions set the platform's last error
// (SetLastError) when they fail and answer a null handle or 0.
#pragma once

#include <cstdint>
#include <memory>

namespace mv {

// Base of every object a handle can name.
class THandleObject {
public:
    virtual ~THandleObject() = default;
};
using THandle = std::shared_ptr<THandleObject>;

// Object types as GetObjectType answers them.
constexpr uint32_t OBJ_PEN = 1;
constexpr uint32_t OBJ_BRUSH = 2;
constexpr uint32_t OBJ_DC = 3;
constexpr uint32_t OBJ_PAL = 5;
constexpr uint32_t OBJ_BITMAP = 7;
constexpr uint32_t OBJ_MEMDC = 10;

class TGDIObject : public THandleObject {
public:
    virtual uint32_t ObjectType() const = 0;
};
using HGDIOBJ = std::shared_ptr<TGDIObject>;

class TPaletteObject;
class TBitmapObject;
class TDeviceContext;
class TGlobalMemory;
using HPALETTE = std::shared_ptr<TPaletteObject>;
using HBITMAP = std::shared_ptr<TBitmapObject>;
using HDC = std::shared_ptr<TDeviceContext>;
using HGLOBAL = std::shared_ptr<TGlobalMemory>;
// A window handle; we have no windows, so it is only ever null.
using HWND = std::shared_ptr<THandleObject>;

// The object a handle names, viewed as Target (null when it is another kind of object).
template <class Target, class Source>
std::shared_ptr<Target> HandleCast(const std::shared_ptr<Source>& H) {
    return std::dynamic_pointer_cast<Target>(H);
}

// Drops this reference to the object; false (last error set) for a null handle.
bool DeleteObject(HGDIOBJ Object);
template <class T> bool DeleteObject(std::shared_ptr<T>& Object) {
    bool Ok = DeleteObject(HGDIOBJ(Object));
    Object.reset();
    return Ok;
}
// OBJ_PAL, OBJ_BITMAP, OBJ_DC (screen and display contexts), OBJ_MEMDC; 0 for null.
uint32_t GetObjectType(const HGDIOBJ& Object);

// GDI object information. For a palette, Buffer receives the 16-bit entry count (Size >= 2)
// and the answer is 2. For a bitmap, Buffer receives a BITMAP. A null Buffer answers the size
// needed. 0 (last error set) on failure.
struct BITMAP {
    int32_t bmType = 0;
    int32_t bmWidth = 0;
    int32_t bmHeight = 0;
    int32_t bmWidthBytes = 0;
    uint16_t bmPlanes = 0;
    uint16_t bmBitsPixel = 0;
    void* bmBits = nullptr;
};
int GetObject(const HGDIOBJ& Object, int Size, void* Buffer);

} // namespace mv

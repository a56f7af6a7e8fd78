// libpng's error and warning callbacks, for our PNG reader (icon entries) and writer. libpng
// reports an error through a callback that must not return: ours keeps the message and jumps
// back to the setjmp of the function that runs libpng (which holds nothing with a destructor);
// its C++ caller raises the exception once libpng's frames are gone. Warnings are dropped.
#pragma once

#include <png.h>

#include <cstdio>

namespace mv {

// Where the message of libpng's error goes: the context given to libpng as its error pointer,
// passed as a pointer to this base.
struct TPngErrorSink {
    char Message[200] = {};
    void Keep(const char* Text) { std::snprintf(Message, sizeof Message, "%s", Text); }
};

inline void PngKeepError(png_structp Png, png_const_charp Message) {
    static_cast<TPngErrorSink*>(png_get_error_ptr(Png))->Keep(Message ? Message : "PNG error");
    png_longjmp(Png, 1);
}

inline void PngDropWarning(png_structp, png_const_charp) {}

} // namespace mv

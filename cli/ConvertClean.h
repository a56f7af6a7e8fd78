// morvellan-cli convert --clean: the seal clean-up's options, read and checked apart from the
// plain conversion's.
#pragma once

#include "cli/Cli.h"
#include "convert/SaveClean.h"

#include <string>

namespace mv::cli {

struct TCleanArguments {
    bool Clean = false;      // --clean
    std::string FirstOption; // the first clean-up option given, to name it without --clean
    TCleanSaveOptions Save; // --tolerance, --ink, --matte, --crop, --width, --size, --dpi, --format
    bool SizeGiven = false, DpiGiven = false;
};

// Reads the option A (just read from Args) when it is one of the clean-up's, with its value;
// answers whether it was. A bad value is a usage error naming the option and what it takes.
bool ReadCleanOption(const std::string& A, TArguments& Args, TCleanArguments& C);

// Checks the clean-up's options together once all are read (usage errors: an option without
// --clean, --size without --dpi, --width with --size, a size that gives no possible width).
void CheckCleanArguments(const TCleanArguments& C);

// The extension of the outputs: ".png" for --clean --format png, else ".gif".
const char* OutputExtension(const TCleanArguments& C);

} // namespace mv::cli

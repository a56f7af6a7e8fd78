/*
 * Gives the command-line tests their helpers. RunCli puts the built program's path before the
 * arguments and runs it with this process's environment. Files are read and written whole as
 * bytes. Make24BitBmp builds a BMP in memory, and Get16/Get32 read its little-endian fields back.
 * A recursive-descent reader turns JSON text into TJson trees, and TJson::operator[] turns a
 * missing member into a test failure rather than an exception.
 */
#include "tests/cli/CliTestUtil.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace mv::clitest {

TRun RunCli(const std::vector<std::string>& Args, const std::string& ScratchDir,
            const std::string& Cwd) {
    std::vector<std::string> Words{MORVELLAN_CLI};
    Words.insert(Words.end(), Args.begin(), Args.end());
    TRun R = test::RunProcess(std::move(Words), ScratchDir, environ, Cwd);
    // A start error is recorded as a non-fatal failure, yet the run is still returned so the
    // caller's own checks report as well.
    if (!R.StartError.empty()) ADD_FAILURE() << R.StartError;
    return R;
}

TBytes ReadBytes(const std::string& Path) {
    std::ifstream F(Path, std::ios::binary);
    // A file that cannot be opened gives empty bytes, since the stream iterator then starts at its
    // end.
    return TBytes(std::istreambuf_iterator<char>(F), {});
}

void WriteBytes(const std::string& Path, const TBytes& Bytes) {
    std::ofstream F(Path, std::ios::binary);
    F.write(reinterpret_cast<const char*>(Bytes.data()),
            static_cast<std::streamsize>(Bytes.size()));
}

namespace {

// Appends the low two bytes of V, low byte first; any higher bits are dropped.
void Put16(TBytes& B, uint32_t V) {
    B.push_back(static_cast<uint8_t>(V));
    B.push_back(static_cast<uint8_t>(V >> 8));
}

void Put32(TBytes& B, uint32_t V) {
    Put16(B, V & 0xFFFF);
    Put16(B, V >> 16);
}

} // namespace

TBytes Make24BitBmp(int32_t W, int32_t H, const std::function<uint32_t(int32_t, int32_t)>& Pixel) {
    // Each row is padded to a multiple of 4 bytes: W = 5 gives 15 bytes, rounded up to a stride of
    // 16.
    const uint32_t Stride = (static_cast<uint32_t>(W) * 3 + 3) & ~3u;
    const uint32_t ImageSize = Stride * static_cast<uint32_t>(H);
    TBytes B{'B', 'M'};
    // The file size is the 14-byte file header plus the 40-byte info header plus the pixel data,
    // so pixels start at offset 54.
    Put32(B, 54 + ImageSize);
    Put32(B, 0);
    Put32(B, 54);
    Put32(B, 40);
    Put32(B, static_cast<uint32_t>(W));
    Put32(B, static_cast<uint32_t>(H));
    Put16(B, 1);
    Put16(B, 24);
    Put32(B, 0);
    Put32(B, ImageSize);
    // After compression 0 and the image size come four zero fields: the two resolutions and the
    // two color counts.
    for (int i = 0; i < 4; ++i) Put32(B, 0);
    // Rows are stored bottom-up, so the first stored row is Y = H - 1 while Pixel still gets Y
    // counted from the top.
    for (int32_t Y = H - 1; Y >= 0; --Y) {
        for (int32_t X = 0; X < W; ++X) {
            uint32_t C = Pixel(X, Y);
            // 0xRRGGBB is stored as blue, green, red, lowest byte first.
            B.push_back(static_cast<uint8_t>(C));
            B.push_back(static_cast<uint8_t>(C >> 8));
            B.push_back(static_cast<uint8_t>(C >> 16));
        }
        // Zero bytes fill the row up to Stride.
        B.resize(B.size() + (Stride - static_cast<uint32_t>(W) * 3), 0);
    }
    return B;
}

uint32_t Get16(const TBytes& B, size_t At) {
    // Little-endian; at() throws std::out_of_range when the field runs past the end.
    return B.at(At) | uint32_t{B.at(At + 1)} << 8;
}

uint32_t Get32(const TBytes& B, size_t At) {
    return Get16(B, At) | Get16(B, At + 2) << 16;
}

// ---------------------------------------------------------------------------
// JSON

const TJson& TJson::operator[](const std::string& Key) const {
    // A static Null value lets a reference be returned for a missing key.
    static const TJson Missing;
    auto It = Members.find(Key);
    if (It == Members.end()) {
        ADD_FAILURE() << "no member \"" << Key << "\"";
        return Missing;
    }
    return It->second;
}

namespace {

class TJsonReader {
public:
    explicit TJsonReader(const std::string& Text) : FText(Text) {}

    TJson Document() {
        TJson V = Value();
        Space();
        // The whole text must be one value, with only whitespace after it.
        if (FAt != FText.size()) Fail("text after the value");
        return V;
    }

private:
    [[noreturn]] void Fail(const std::string& What) {
        throw std::runtime_error("JSON: " + What + " at offset " + std::to_string(FAt));
    }
    void Space() {
        while (FAt < FText.size() && std::string(" \t\r\n").find(FText[FAt]) != std::string::npos)
            ++FAt;
    }
    // Skips whitespace before looking, so callers need not.
    bool Take(char C) {
        Space();
        if (FAt < FText.size() && FText[FAt] == C) {
            ++FAt;
            return true;
        }
        return false;
    }
    void Expect(char C) {
        if (!Take(C)) Fail(std::string("'") + C + "' expected");
    }
    // Does not skip whitespace; Value has already done so before calling.
    bool Word(const char* W) {
        const std::string S = W;
        if (FText.compare(FAt, S.size(), S) != 0) return false;
        FAt += S.size();
        return true;
    }

    std::string Str() {
        Expect('"');
        std::string R;
        while (true) {
            if (FAt >= FText.size()) Fail("unterminated string");
            char C = FText[FAt++];
            if (C == '"') return R;
            if (static_cast<unsigned char>(C) < 0x20) Fail("control character in a string");
            if (C != '\\') {
                R += C;
                continue;
            }
            if (FAt >= FText.size()) Fail("unterminated escape");
            char E = FText[FAt++];
            switch (E) {
            case '"':
            case '\\':
            case '/':
                R += E;
                break;
            case 'n':
                R += '\n';
                break;
            case 'r':
                R += '\r';
                break;
            case 't':
                R += '\t';
                break;
            case 'b':
                R += '\b';
                break;
            case 'f':
                R += '\f';
                break;
            case 'u': {
                if (FAt + 4 > FText.size()) Fail("short \\u escape");
                unsigned V = std::stoul(FText.substr(FAt, 4), nullptr, 16);
                FAt += 4;
                // Only code points below U+0800 are taken, as one byte or two UTF-8 bytes: U+00E9
                // gives 0xC3 0xA9.
                if (V >= 0x800) Fail("only \\u escapes below U+0800 are read here");
                if (V < 0x80) {
                    R += static_cast<char>(V);
                } else {
                    R += static_cast<char>(0xC0 | V >> 6);
                    R += static_cast<char>(0x80 | (V & 0x3F));
                }
                break;
            }
            default:
                Fail("bad escape");
            }
        }
    }

    TJson Value() {
        Space();
        if (FAt >= FText.size()) Fail("value expected");
        TJson V;
        char C = FText[FAt];
        if (C == '{') {
            ++FAt;
            V.Kind = TJson::Object;
            if (Take('}')) return V;
            do {
                Space();
                std::string Key = Str();
                Expect(':');
                // emplace fails on a repeated key, so a duplicate is an error rather than an
                // overwrite.
                if (!V.Members.emplace(Key, Value()).second) Fail("duplicate key " + Key);
            } while (Take(','));
            Expect('}');
        } else if (C == '[') {
            ++FAt;
            V.Kind = TJson::Array;
            if (Take(']')) return V;
            do V.Items.push_back(Value());
            while (Take(','));
            Expect(']');
        } else if (C == '"') {
            V.Kind = TJson::String;
            V.S = Str();
        } else if (Word("true") || Word("false")) {
            V.Kind = TJson::Bool;
            // C still holds the first character, so 't' means true.
            V.B = C == 't';
        } else if (Word("null")) {
            V.Kind = TJson::Null;
        } else if (C == '-' || (C >= '0' && C <= '9')) {
            size_t Used = 0;
            V.Kind = TJson::Number;
            // stod reads the longest numeric prefix of the rest of the text, and Used moves FAt
            // past it.
            V.N = std::stod(FText.substr(FAt), &Used);
            FAt += Used;
        } else {
            Fail("value expected");
        }
        return V;
    }

    // Holds a reference, so the text must outlive the reader, as it does for the temporary in
    // ParseJson.
    const std::string& FText;
    size_t FAt = 0;
};

} // namespace

TJson ParseJson(const std::string& Text) {
    return TJsonReader(Text).Document();
}

} // namespace mv::clitest

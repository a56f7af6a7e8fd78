/*
 * Exercises the GIF base layer: text sub-blocks written and read back, byte readers that report or
 * raise at the end of input, bit-count and row-size arithmetic, error helpers, warnings passed
 * from items to their image, and lists that own their items. A one-byte item and a list whose load
 * does nothing are the concrete subclasses, so the abstract item and list behaviour can run. Each
 * test builds its own streams, and the file tests write a temporary file named by process id and
 * remove it afterwards.
 */
#include "gif/GIFBase.h"
#include "gif/GIFImage.h"
#include "platform/core/SysUtils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

using namespace mv;

namespace {

std::vector<uint8_t> Bytes(const TMemoryStream& S) {
    return S.Bytes();
}

// The stream is rewound after the write, because reads start at the current position and the write
// leaves it at the end.
TMemoryStream StreamOf(std::initializer_list<uint8_t> B) {
    TMemoryStream S;
    std::vector<uint8_t> V(B);
    S.WriteBuffer(V.data(), static_cast<int64_t>(V.size()));
    S.SetPosition(0);
    return S;
}

// A minimal concrete item: writes and reads one byte.
class TByteItem : public TGIFItem {
public:
    using TGIFItem::TGIFItem;
    // The item takes itself out of the list it was given before counting its destruction. The list
    // test depends on this when it deletes an item the list still holds.
    ~TByteItem() override {
        if (List) List->Detach(this);
        ++Destroyed;
    }
    void SaveToStream(TStream& S) override { WriteOneByte(S, Value); }
    void LoadFromStream(TStream& S) override { ReadExact(S, &Value, 1); }
    uint8_t Value = 0;
    TGIFList* List = nullptr;
    // A shared destruction counter that the list test sets to zero before it counts.
    static int Destroyed;
};
int TByteItem::Destroyed = 0;

class TByteList : public TGIFList {
public:
    using TGIFList::TGIFList;
    void LoadFromStream(TStream&, TObject*) override {}
};

} // namespace

// Each case pairs lines with their exact bytes. A non-empty line becomes length-prefixed
// sub-blocks of at most 255 bytes, an empty line writes nothing, and one 0 ends the text. For
// example, 300 characters give 0xFF and 255 bytes, then 0x2D (45) and the last 45 bytes, then 0.
TEST(TextBlocks, WriteGivesTheDocumentedBytes) {
    std::string L300(300, 'x');
    // Letters repeat a to z, so bytes on either side of the 255 split differ and a misplaced split
    // shows in the comparison.
    for (int i = 0; i < 300; ++i) L300[i] = static_cast<char>('a' + i % 26);
    struct Case {
        std::vector<std::string> Lines;
        std::vector<uint8_t> Expected;
    };
    std::vector<Case> Cases = {
        {{"ab", ""}, {0x02, 0x61, 0x62, 0x00}},
        {{}, {0x00}},
        {{"", ""}, {0x00}},
        {{"a", "b"}, {0x01, 'a', 0x01, 'b', 0x00}},
    };
    {
        std::vector<uint8_t> E = {0xFF};
        E.insert(E.end(), L300.begin(), L300.begin() + 255);
        E.push_back(0x2D);
        E.insert(E.end(), L300.begin() + 255, L300.end());
        E.push_back(0x00);
        Cases.push_back({{L300}, E});
    }
    {
        // Exactly 255 bytes fill one sub-block, so only the terminator follows and no empty block
        // is added.
        std::string L255(255, 'q');
        std::vector<uint8_t> E = {0xFF};
        E.insert(E.end(), L255.begin(), L255.end());
        E.push_back(0);
        Cases.push_back({{L255}, E});
    }
    for (const Case& C : Cases) {
        TStringList Lines;
        for (const auto& L : C.Lines) Lines.Add(L);
        TMemoryStream S;
        WriteTextBlocks(S, Lines);
        EXPECT_EQ(Bytes(S), C.Expected) << C.Lines.size() << " lines";
    }
    // Reading the 300-byte line back gives one line per sub-block.
    TStringList Lines, Back;
    Lines.Add(L300);
    TMemoryStream S;
    WriteTextBlocks(S, Lines);
    S.SetPosition(0);
    // Each sub-block comes back as its own line, so one long line written gives two lines read.
    ReadTextBlocks(S, Back);
    ASSERT_EQ(Back.Count(), 2);
    EXPECT_EQ(Back[0], L300.substr(0, 255));
    EXPECT_EQ(Back[1], L300.substr(255));
}

TEST(TextBlocks, ReadCutsAtZeroStopsAtEndAndRaisesOnShortBlocks) {
    TStringList Lines;
    // The stale line shows that reading clears the target list before it adds anything, even from
    // an empty stream.
    Lines.Add("stale");
    TMemoryStream Empty;
    ReadTextBlocks(Empty, Lines);
    EXPECT_EQ(Lines.Count(), 0);

    // Length 3 covers 'A', 0, 'B', and the line is cut at the embedded zero, giving "A". The
    // trailing 0 ends the text.
    auto S1 = StreamOf({0x03, 0x41, 0x00, 0x42, 0x00});
    ReadTextBlocks(S1, Lines);
    ASSERT_EQ(Lines.Count(), 1);
    EXPECT_EQ(Lines[0], "A");

    // A missing length byte after a block ends the text quietly.
    auto S2 = StreamOf({0x01, 0x41});
    ReadTextBlocks(S2, Lines);
    ASSERT_EQ(Lines.Count(), 1);

    // The length byte claims 5 bytes but only 2 follow. Unlike a missing length byte, this raises.
    auto S3 = StreamOf({0x05, 0x41, 0x42});
    try {
        ReadTextBlocks(S3, Lines);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), "Premature end of data");
    }
}

// ReadOneByte returns false at the end, and its one-argument form returns 0 there. ReadExact
// raises when fewer bytes than asked arrive, but leaves the ones that did arrive in the buffer.
TEST(Primitives, ReadOneByteSignalsTheEndAndReadExactIsStrict) {
    auto S = StreamOf({7});
    uint8_t V;
    EXPECT_TRUE(ReadOneByte(S, V));
    EXPECT_EQ(V, 7);
    EXPECT_FALSE(ReadOneByte(S, V));
    EXPECT_EQ(ReadOneByte(S), 0);

    auto T = StreamOf({1, 2, 3});
    uint8_t Buf[4] = {};
    EXPECT_THROW(ReadExact(T, Buf, 4), GIFException);
    EXPECT_EQ(Buf[2], 3); // what arrived stays
}

// From 10 bytes, the first 6-byte read succeeds. The second finds only 4 left and raises rather
// than returning a partial count.
TEST(Primitives, ReadExactOfAMissingTailOfAFileRaises) {
    std::string Path =
        (std::filesystem::temp_directory_path() / ("mv-gifbase." + std::to_string(getpid())))
            .string();
    {
        // The inner scope closes the writing stream before the file is opened again for reading.
        TFileStream F(Path, fmCreate);
        F.WriteBuffer("0123456789", 10);
    }
    TFileStream F(Path, fmOpenRead);
    char Buf[16];
    ReadExact(F, Buf, 6);
    EXPECT_THROW(ReadExact(F, Buf, 6), GIFException);
    std::remove(Path.c_str());
}

TEST(Arithmetic, BitsForColorCountAndRowBytes) {
    const std::pair<int, int> Bits[] = {{0, 0},  {1, 1},   {2, 1},   {3, 2},  {16, 4},
                                        {17, 5}, {128, 7}, {129, 8}, {256, 8}};
    // The result is the smallest bit count whose power of two holds Count colours, with 1 as the
    // least for one or two colours and 0 for none: 17 needs 5 because 16 < 17 <= 32.
    for (auto [Count, N] : Bits) EXPECT_EQ(BitsForColorCount(Count), N) << Count;
    struct Case {
        int W, Bpp, Align, R;
    } Rows[] = {{3, 1, 32, 4},  {10, 8, 32, 12}, {10, 24, 32, 32}, {0, 8, 32, 0},
                {1, 24, 32, 4}, {17, 1, 16, 4},  {9, 4, 8, 5}};
    // Width times bits per pixel is rounded up to a multiple of Align bits, then given in bytes:
    // 10 x 24 = 240 bits becomes 256 bits, or 32 bytes; 9 x 4 = 36 bits with 8-bit alignment
    // becomes 40 bits, or 5 bytes.
    for (const Case& C : Rows) EXPECT_EQ(RowBytes(C.W, C.Bpp, C.Align), C.R) << C.W;
}

// A non-zero handle passes straight through. A zero handle raises EOutOfResources, using generic
// text when the last error is 0 and the system's text for that error otherwise.
TEST(Errors, RequireGDIHandleUsesTheLastErrorText) {
    EXPECT_EQ(RequireGDIHandle(42u), 42u);
    SetLastError(0);
    try {
        RequireGDIHandle(0u);
        FAIL();
    } catch (const EOutOfResources& E) {
        EXPECT_STREQ(E.what(), "Out of system resources");
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    try {
        RequireGDIHandle(0u);
        FAIL();
    } catch (const EOutOfResources& E) {
        EXPECT_EQ(E.Message(), SystemErrorText(ERROR_NOT_ENOUGH_MEMORY));
    }
    // The last error is reset so later tests do not see the value set here.
    SetLastError(0);
    EXPECT_THROW(RaiseGIFError("x"), EInvalidGraphic);
    EXPECT_EQ(std::string(GIFMessageTable[0]), "Invalid reduction method");
    EXPECT_EQ(std::string(GIFMessageTable[GIFMessageCount - 2]),
              "Unsupported Application Extension block size");
}

// Without an image, warnings are dropped. With an image but no handler, they are ignored. Once a
// handler is set, items and lists alike pass it their own address, the severity and the message.
TEST(Items, WarningsReachTheImageOrAreDropped) {
    TByteItem Orphan(nullptr);
    EXPECT_NO_THROW(Orphan.ReportWarning(1, "dropped"));

    TGIFImage Image;
    TByteItem Item(&Image);
    Item.ReportWarning(1, "no handler set"); // changes nothing, raises nothing
    std::vector<std::tuple<TObject*, int, std::string>> Seen;
    Image.OnWarningReport = [&](TObject* Sender, uint8_t Severity, const std::string& M) {
        Seen.emplace_back(Sender, Severity, M);
    };
    Item.ReportWarning(1, gifmsg::BadTrailer);
    TByteList List(&Image);
    List.ReportWarning(1, gifmsg::UnknownBlockType);
    ASSERT_EQ(Seen.size(), 2u);
    EXPECT_EQ(std::get<0>(Seen[0]), &Item);
    EXPECT_EQ(std::get<2>(Seen[0]), "Invalid Image trailer");
    EXPECT_EQ(std::get<0>(Seen[1]), &List);
    EXPECT_EQ(std::get<1>(Seen[1]), 1);
}

// The list owns appended items and saves them in order. Out-of-range access raises EListError.
// Detach gives back the old index, or -1 when the item is no longer held.
TEST(Lists, OwnDetachDeleteAndSaveInOrder) {
    TByteItem::Destroyed = 0;
    TByteList List(nullptr);
    for (uint8_t V : {10, 20, 30}) {
        auto Item = std::make_unique<TByteItem>(nullptr);
        Item->Value = V;
        Item->List = &List;
        List.Append(std::move(Item));
    }
    TMemoryStream S;
    List.SaveToStream(S);
    EXPECT_EQ(S.Bytes(), (std::vector<uint8_t>{10, 20, 30}));
    EXPECT_THROW(List.Items(3), EListError);

    // Detach hands the item over without freeing it.
    std::unique_ptr<TGIFItem> Taken(List.Items(1));
    EXPECT_EQ(List.Detach(Taken.get()), 1);
    EXPECT_EQ(List.Detach(Taken.get()), -1);
    // Clearing the link stops the item's destructor, run when Taken goes out of scope, from
    // calling back into a list it has already left.
    static_cast<TByteItem*>(Taken.get())->List = nullptr;
    EXPECT_EQ(List.Count(), 2);

    // An item destroyed while in the list takes itself out.
    delete List.Items(0);
    EXPECT_EQ(List.Count(), 1);
    List.DeleteAt(0);
    EXPECT_EQ(List.Count(), 0);
    // The item deleted directly and the one freed by DeleteAt make two. Taken is still alive.
    EXPECT_EQ(TByteItem::Destroyed, 2);
    EXPECT_THROW(List.DeleteAt(0), EListError);
}

TEST(Items, SaveAndLoadThroughPaths) {
    std::string Path =
        (std::filesystem::temp_directory_path() / ("mv-item." + std::to_string(getpid()))).string();
    TByteItem A(nullptr), B(nullptr);
    A.Value = 0x5A;
    A.SaveToPath(Path);
    B.LoadFromPath(Path);
    EXPECT_EQ(B.Value, 0x5A);
    { TFileStream F(Path, fmCreate); }
    EXPECT_THROW(B.LoadFromPath(Path), GIFException); // the file is closed on the way out
    std::remove(Path.c_str());
    EXPECT_THROW(B.LoadFromPath(Path), EFOpenError);
}

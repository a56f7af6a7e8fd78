/*
 * Tests how GIF extension blocks are written and read: the exact bytes each kind of extension
 * saves, how an extension list read from a memory stream treats truncated, unknown or malformed
 * blocks, and the label and application-identity registries. Reading tests build an image that
 * owns one frame and attach a warning log to it. This lets a test tell a thrown GIFException from
 * a warning, see which object sent the warning, and see where the stream was left. Expected bytes
 * follow one layout: the introducer 0x21, a label, length-prefixed sub-blocks and a zero
 * terminator.
 */
#include "gif/GIFImage.h"
#include "tests/support/GIFTestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace mv {
namespace {

using test::Bytes;

// Saves one item into a fresh memory stream and returns everything written, so whole byte
// sequences can be compared.
Bytes Saved(TGIFItem& Item) {
    TMemoryStream S;
    Item.SaveToStream(S);
    return S.Bytes();
}

// The 11-byte application identity that the looping extension writes after 0x21 0xFF 0x0B, and
// that the loop tests build their input around.
const Bytes NetscapeId = {0x4E, 0x45, 0x54, 0x53, 0x43, 0x41, 0x50, 0x45, 0x32, 0x2E, 0x30};

TEST(Extension, WrittenBytes) {
    // The frame has no image and no local map, so its effective map is empty and the transparent
    // slot 5 is stored without a range check.
    TGIFSubImage Frame(nullptr);
    TGIFGraphicControlExtension Control(&Frame);
    Control.SetUsesTransparency(true);
    Control.SetTransparentSlot(5);
    Control.SetDelayHundredths(10);
    Control.SetDisposalMode(fdRestoreBackground);

    TGIFCommentExtension Comment(&Frame);
    Comment.FLines.Add("Hello");

    TGIFAppExtNSLoop Loop(&Frame);
    TGIFAppExtNSLoop Hinted(&Frame);
    Hinted.FBufferHint = 4096;

    TGIFTextExtension Text(&Frame);
    Text.FGrid.GridLeft = 0x0102;
    Text.FGrid.GridWidth = 0x0304;
    Text.FGrid.CellWidth = 8;
    Text.FGrid.InkIndex = 1;
    Text.FLines.Add("ab");

    TGIFUnknownAppExtension Unknown(&Frame);
    Unknown.FIdentity = MakeAppIdentity("ABCDEFGH1.0");
    // A two-byte chunk; it is written as the length byte 0x02 followed by its two bytes.
    auto Block = std::make_unique<TGIFBlock>(2);
    Block->Bytes()[0] = 0x11;
    Block->Bytes()[1] = 0x22;
    Unknown.AddChunk(std::move(Block));

    // Worked example for Control: flags 0x09 are the disposal mode 2 shifted into bits 2–4 (0x08)
    // plus the transparency bit 0x01. The delay 10 is written little-endian as 0x0A 0x00, then
    // come slot 5 and the terminator. Hinted adds a 5-byte sub-block: id 2, then 4096 as the
    // little-endian 0x00 0x10 0x00 0x00. Text writes a 12-byte grid whose 16-bit fields are
    // little-endian (0x0102 becomes 02 01).
    const struct {
        TGIFItem* Item;
        Bytes Expected;
    } Cases[] = {
        {&Control, {0x21, 0xF9, 0x04, 0x09, 0x0A, 0x00, 0x05, 0x00}},
        {&Comment, {0x21, 0xFE, 0x05, 0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x00}},
        {&Loop, test::Concat({{0x21, 0xFF, 0x0B}, NetscapeId, {0x03, 0x01, 0x00, 0x00, 0x00}})},
        {&Hinted,
         test::Concat({{0x21, 0xFF, 0x0B},
                       NetscapeId,
                       {0x03, 0x01, 0x00, 0x00, 0x05, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00}})},
        {&Text,
         {0x21, 0x01, 0x0C, 0x02, 0x01, 0x00, 0x00, 0x04, 0x03, 0x00, 0x00, 0x08, 0x00, 0x01, 0x00,
          0x02, 0x61, 0x62, 0x00}},
        {&Unknown,
         {0x21, 0xFF, 0x0B, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '1', '.', '0', 0x02, 0x11, 0x22,
          0x00}},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(Saved(*C.Item), C.Expected) << C.Item->ClassName();
        // Every one of these extension kinds reports that it needs the 89a version of the format.
        EXPECT_EQ(C.Item->RequiredVersion(), gr89a);
    }
}

// Reads one extension list from Data into a frame of an image; warnings are recorded.
struct ListReader {
    TGIFImage Image;
    test::TWarningLog Log;
    TGIFSubImage* Frame;
    TMemoryStream S;
    // The frame is owned by the image once it is added, so Frame is only a borrowed pointer that
    // stays valid while Image lives.
    explicit ListReader(const Bytes& Data) {
        Log.Attach(Image);
        auto F = std::make_unique<TGIFSubImage>(&Image);
        Frame = F.get();
        Image.AddFrame(std::move(F));
        test::Fill(S, Data);
    }
    void Read() { Frame->ExtensionList().LoadFromStream(S, Frame); }
    TGIFExtension* At(int i) { return Frame->ExtensionList().ExtensionAt(i); }
    // Casts the extension at i to T and records a test failure, naming the actual class, when it
    // is of another type.
    template <class T> T* As(int i) {
        auto* E = dynamic_cast<T*>(At(i));
        EXPECT_NE(E, nullptr) << At(i)->ClassName();
        return E;
    }
};

TEST(Extension, GraphicControlReadMarksTheFrame) {
    // Layout: introducer and label, block size 4, flags 0x01 (transparency), delay 0x0000, slot 3,
    // terminator. The trailing 0x2C belongs to the next image descriptor.
    ListReader R({0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x03, 0x00, 0x2C});
    R.Read();
    ASSERT_EQ(R.Frame->ExtensionList().Count(), 1);
    auto* Control = R.As<TGIFGraphicControlExtension>(0);
    EXPECT_TRUE(R.Frame->HasTransparency());
    EXPECT_EQ(R.Frame->ControlExtension(), Control);
    EXPECT_EQ(Control->TransparentSlot(), 3);
    EXPECT_EQ(R.S.Position(), 8); // the descriptor's 0x2C is left for the frame

    // Freeing it clears the frame's flag and link.
    R.Frame->ExtensionList().DeleteAt(0);
    // Deleting the extension from the list also updates the frame that pointed to it, so no
    // dangling control link remains.
    EXPECT_FALSE(R.Frame->HasTransparency());
    EXPECT_EQ(R.Frame->ControlExtension(), nullptr);
}

TEST(Extension, GraphicControlCutShortOnlyWarns) {
    // The data stops after the flags and one delay byte, three bytes short of a complete block.
    ListReader R({0x21, 0xF9, 0x04, 0x01, 0x00});
    R.Read();
    ASSERT_EQ(R.Frame->ExtensionList().Count(), 1);
    EXPECT_FALSE(R.Frame->HasTransparency());
    ASSERT_EQ(R.Log.Items.size(), 1u);
    EXPECT_EQ(R.Log.Items[0].Message, gifmsg::PrematureEnd);
    // The truncated extension is still kept, but it does not set the frame's transparency, and the
    // warning names the extension itself rather than the list.
    EXPECT_EQ(R.Log.Items[0].Sender, R.At(0));
}

TEST(Extension, LoopPayloads) {
    auto Loop = [](const Bytes& Payload) {
        return test::Concat({{0x21, 0xFF, 0x0B}, NetscapeId, Payload});
    };
    {
        // A loop sub-block (3 bytes, id 1, count 5) followed by a buffer-hint sub-block (5 bytes,
        // id 2, 4096). The whole stream is consumed, terminator included.
        ListReader R(Loop({0x03, 0x01, 0x05, 0x00, 0x05, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00}));
        R.Read();
        auto* E = R.As<TGIFAppExtNSLoop>(0);
        EXPECT_EQ(E->FLoopCount, 5);
        EXPECT_EQ(E->FBufferHint, 4096u);
        EXPECT_EQ(R.S.Position(), R.S.Size());
    }
    {
        // An unknown sub-block is skipped; an id of 9 counts as 1.
        ListReader R(Loop({0x04, 0x07, 0x01, 0x02, 0x03, 0x03, 0x09, 0x07, 0x00, 0x00}));
        R.Read();
        EXPECT_EQ(R.As<TGIFAppExtNSLoop>(0)->FLoopCount, 7);
    }
    {
        // A sub-block of only two bytes where the loop count needs three is refused. Compare the
        // next case, where running out of data ends reading without an error.
        ListReader R(Loop({0x02, 0x01, 0x00}));
        try {
            R.Read();
            FAIL();
        } catch (const GIFException& E) {
            EXPECT_STREQ(E.what(), gifmsg::InvalidData);
        }
        // The refused extension is not added to the list.
        EXPECT_EQ(R.Frame->ExtensionList().Count(), 0);
    }
    {
        // Data that ends inside the payload ends the loop.
        ListReader R(Loop({0x03, 0x01, 0x02, 0x00, 0x09}));
        R.Read();
        EXPECT_EQ(R.As<TGIFAppExtNSLoop>(0)->FLoopCount, 2);
    }
    {
        // ANIMEXTS1.0 reads as the looping extension and keeps its identity.
        Bytes Data = Loop({0x03, 0x01, 0x01, 0x00, 0x00});
        // Offset 3 skips 0x21 0xFF 0x0B and overwrites the 11 identity bytes with the alternative
        // identity.
        std::memcpy(Data.data() + 3, "ANIMEXTS1.0", 11);
        ListReader R(Data);
        R.Read();
        auto* E = R.As<TGIFAppExtNSLoop>(0);
        // The identity read is written back unchanged rather than replaced by the default one.
        EXPECT_EQ(Saved(*E), Data);
    }
}

TEST(Extension, UnknownApplicationsKeepTheirBlocks) {
    const Bytes Data = {0x21, 0xFF, 0x0B, 'A', 'B', 'C',  'D',  'E',  'F',
                        'G',  'H',  '1',  '.', '0', 0x02, 0x11, 0x22, 0x00};
    ListReader R(Data);
    R.Read();
    auto* E = R.As<TGIFUnknownAppExtension>(0);
    ASSERT_EQ(E->ChunkCount(), 1);
    EXPECT_EQ(E->Chunks(0).Length(), 2);
    EXPECT_EQ(Saved(*E), Data);
}

TEST(Extension, ApplicationBlockSizes) {
    // Size 10: an unknown application, written back with size 11.
    {
        // A 10-byte identity, then a one-byte chunk holding 0x55, then the terminator.
        ListReader R(
            {0x21, 0xFF, 0x0A, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '1', '.', 0x01, 0x55, 0x00});
        R.Read();
        auto* E = R.As<TGIFUnknownAppExtension>(0);
        ASSERT_EQ(E->ChunkCount(), 1);
        EXPECT_EQ(E->Chunks(0).Bytes()[0], 0x55);
        Bytes Out = Saved(*E);
        EXPECT_EQ(Out[2], 0x0B);
        // 17 bytes: 2 for the introducer and label, 1 for the size byte, 11 for the identity
        // padded to full length, 2 for the chunk, 1 for the terminator.
        EXPECT_EQ(Out.size(), 2u + 1 + 11 + 2 + 1);
    }
    // Size above 11: an unknown application, the extra identity bytes skipped.
    {
        // Identity size 13: the two bytes after the first eleven are skipped, then the chunk 0x01
        // 0x77 and the terminator follow. The final 0x3B is not part of the extension.
        ListReader R({0x21, 0xFF, 0x0D, 'A', 'B', 'C', 'D',  'E',  'F',  'G',
                      'H',  '1',  '.',  '0', 'x', 'y', 0x01, 0x77, 0x00, 0x3B});
        R.Read();
        auto* E = R.As<TGIFUnknownAppExtension>(0);
        ASSERT_EQ(E->ChunkCount(), 1);
        EXPECT_EQ(E->Chunks(0).Bytes()[0], 0x77);
        // Reading stops right after the terminator, leaving the trailing 0x3B unread.
        EXPECT_EQ(R.S.Position(), R.S.Size() - 1);
    }
    // Below 10: refused.
    {
        ListReader R({0x21, 0xFF, 0x05, 1, 2, 3, 4, 5, 0x00});
        try {
            R.Read();
            FAIL();
        } catch (const GIFException& E) {
            EXPECT_STREQ(E.what(), gifmsg::InvalidAppBlockSize);
        }
    }
}

TEST(Extension, ListStopsAndFailsWhereItMust) {
    {
        // An invalid introducer warns and is left for the frame.
        ListReader R({0x21, 0xFE, 0x01, 0x41, 0x00, 0x99});
        // After the comment, 0x99 is not an introducer. The list warns instead of throwing and
        // keeps the comment it already read.
        R.Read();
        EXPECT_EQ(R.Frame->ExtensionList().Count(), 1);
        EXPECT_EQ(R.As<TGIFCommentExtension>(0)->FLines[0], "A");
        ASSERT_EQ(R.Log.Items.size(), 1u);
        EXPECT_EQ(R.Log.Items[0].Message, gifmsg::BadExtensionLabel);
        EXPECT_EQ(R.Log.Items[0].Sender, &R.Frame->ExtensionList());
        // Position 5 is the 0x99 byte, left unread for whoever reads next.
        EXPECT_EQ(R.S.Position(), 5);
    }
    const Bytes Failing[] = {
        {0x21, 0x02, 0x00},           // unknown label
        {0x21},                       // data ends after the introducer
        {0x21, 0xFF, 0x0A, 'A', 'B'}, // size-10 application cut short
        {0x21, 0x01, 0x0C, 0, 0},     // text grid cut short
        {0x21, 0xFE, 0x05, 'a'},      // comment sub-block cut short
    };
    const char* Messages[] = {gifmsg::UnknownExtension, gifmsg::UnknownExtension,
                              gifmsg::UnknownExtension, gifmsg::PrematureEnd, gifmsg::PrematureEnd};
    // Every failure throws, and an extension that fails partway is never added to the list. A
    // truncated size-10 application and a lone introducer report UnknownExtension rather than
    // PrematureEnd.
    for (size_t i = 0; i < std::size(Failing); ++i) {
        ListReader R(Failing[i]);
        try {
            R.Read();
            ADD_FAILURE() << i;
        } catch (const GIFException& E) {
            EXPECT_STREQ(E.what(), Messages[i]) << i;
        }
        EXPECT_EQ(R.Frame->ExtensionList().Count(), 0);
    }
}

TEST(Extension, LeadInChecks) {
    TGIFSubImage Frame(nullptr);
    TGIFCommentExtension Comment(&Frame);
    TMemoryStream S;
    test::Fill(S, {0x22, 0xFE, 0x00});
    try {
        // A first byte other than 0x21 is rejected before any label is looked at.
        Comment.LoadFromStream(S);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), gifmsg::BadExtensionLabel);
    }
    // The introducer is right, but the label 0xF9 belongs to the graphic control class, not to the
    // comment being loaded.
    test::Fill(S, {0x21, 0xF9, 0x00});
    try {
        Comment.LoadFromStream(S);
        FAIL();
    } catch (const GIFException& E) {
        // Fill reuses S, so the second check reads the new three bytes.
        EXPECT_STREQ(E.what(), gifmsg::BadExtensionInstance);
    }
}

TEST(Extension, ControlFieldAccessors) {
    TGIFImage Image;
    test::TWarningLog Log;
    Log.Attach(Image);
    auto Owned = std::make_unique<TGIFSubImage>(&Image);
    TGIFSubImage* Frame = Owned.get();
    Image.AddFrame(std::move(Owned));
    TGIFGraphicControlExtension Control(Frame);

    // The frame has no local map, so its effective map is the image's screen map, which is empty
    // at this point.
    Control.SetTransparentSlot(20); // empty effective map: stored as is
    EXPECT_EQ(Control.TransparentSlot(), 20);
    for (int i = 0; i < 16; ++i) Image.ScreenColorMap().Append(i);
    // With 16 screen colors the valid slots are 0–15: 20 is replaced by 0 with one
    // InvalidColorIndex warning, and 15 is kept.
    Control.SetTransparentSlot(20);
    EXPECT_EQ(Control.TransparentSlot(), 0);
    ASSERT_EQ(Log.Messages(), std::vector<std::string>{gifmsg::InvalidColorIndex});
    Control.SetTransparentSlot(15);
    EXPECT_EQ(Control.TransparentSlot(), 15);

    Control.FControlBlock.Flags = 0xFF;
    Control.SetDisposalMode(fdRestorePrevious);
    // Only the disposal field in bits 2–4 is replaced: 0xFF & 0xE3 gives 0xE3, and adding 3 << 2
    // (0x0C) gives 0xEF.
    EXPECT_EQ(Control.FControlBlock.Flags, 0xEF);
    EXPECT_EQ(Control.DisposalMode(), fdRestorePrevious);
    // The other flag bits are left as they were, so the input-wait flag from 0xFF still reads as
    // set.
    EXPECT_TRUE(Control.WaitsForInput());
    Control.SetDisposalMode(fdReserved7);
    // A reserved disposal value is stored and returned as given, not rejected.
    EXPECT_EQ(Control.DisposalMode(), fdReserved7);
}

TEST(Extension, Registries) {
    // The label registry holds exactly four classes, and label 0x02 is not one of them.
    EXPECT_EQ(ExtensionRegistry().Count(), 4);
    EXPECT_EQ(ExtensionRegistry().Lookup(0xF9), &TGIFGraphicControlExtension::Class());
    EXPECT_EQ(ExtensionRegistry().Lookup(0x01), &TGIFTextExtension::Class());
    EXPECT_EQ(ExtensionRegistry().Lookup(0x02), nullptr);
    EXPECT_EQ(AppExtensionRegistry().Lookup(MakeAppIdentity("ANIMEXTS1.0")),
              &TGIFAppExtNSLoop::Class());
    // Identity lookup matches bytes exactly, so the lower-case form of a known identity is not
    // found.
    EXPECT_EQ(AppExtensionRegistry().Lookup(MakeAppIdentity("netscape2.0")), nullptr);
    FreeExtensionRegistries(); // made again on next use
    EXPECT_EQ(ExtensionRegistry().Lookup(0xFE), &TGIFCommentExtension::Class());
}

} // namespace
} // namespace mv

/*
 * Tests image frames: sizing and placement against the image's logical screen, pixel buffer
 * allocation and access, how descriptor flags and color tables are written, and reading a block
 * sequence from a stream. They also cover deep copying, removal on destruction, choosing the
 * effective color map, and when image data coded in advance is written instead of the pixels. Most
 * tests put one frame into an image with a warning log attached, then check the returned values,
 * the warnings and who sent them, and where the stream was left. Loaded reads a screen header
 * first and then the frame list, the order a file presents them in.
 */
#include "gif/GIFImage.h"
#include "gif/GIFImageData.h"
#include "gif/codec/PixelDigest.h"
#include "tests/support/GIFTestHelpers.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

using test::Bytes;

// An image that owns one new frame; Frame is a borrowed pointer into the image's frame list.
struct ImageWithFrame {
    TGIFImage Image;
    test::TWarningLog Log;
    TGIFSubImage* Frame;
    ImageWithFrame() {
        Log.Attach(Image);
        auto F = std::make_unique<TGIFSubImage>(&Image);
        Frame = F.get();
        Image.AddFrame(std::move(F));
    }
};

TEST(Frame, SizingANewFrameGrowsANewScreenSilently) {
    ImageWithFrame G;
    EXPECT_TRUE(G.Frame->IsEmpty());
    // Sizing an empty frame on an empty screen enlarges the screen to match without any warning.
    G.Frame->SetWidth(100);
    G.Frame->SetHeight(50);
    EXPECT_EQ(G.Image.Width(), 100);
    EXPECT_EQ(G.Image.Height(), 50);
    EXPECT_TRUE(G.Log.Items.empty());
    // The buffer is width times height, 100 × 50 = 5000 index bytes, all zero.
    ASSERT_EQ(G.Frame->IndexSize(), 5000);
    EXPECT_FALSE(G.Frame->IsEmpty());
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(G.Frame->IndexData()[i], 0);

    // Placing a 20-pixel-wide frame at x 90 overruns the 100-pixel screen. The frame sends two
    // warnings, in this order.
    G.Frame->Place(90, 0, 20, 10);
    EXPECT_EQ(G.Log.Messages(),
              (std::vector<std::string>{gifmsg::ImageWidthTooSmall, gifmsg::ScreenSizeExceeded}));
    EXPECT_EQ(G.Log.Items[0].Sender, G.Frame);
    // The screen is widened to 90 + 20 = 110. The height stays 50 because 0 + 10 fits.
    EXPECT_EQ(G.Image.Width(), 110);
    EXPECT_EQ(G.Image.Height(), 50);
    TRect R = G.Frame->FrameRect();
    EXPECT_EQ((std::vector<int32_t>{R.Left, R.Top, R.Right, R.Bottom}),
              (std::vector<int32_t>{90, 0, 110, 10}));
}

TEST(Frame, NewSizeNewPixelsSameSizeKeepsThem) {
    TGIFSubImage Frame(nullptr);
    Frame.Place(0, 0, 10, 10);
    Frame.IndexData()[5] = 9;
    // Moving the frame without changing its size keeps its pixel buffer and contents.
    Frame.Place(3, 4, 10, 10);
    EXPECT_EQ(Frame.IndexData()[5], 9);
    // Any size change reallocates the buffer: 20 × 10 = 200 bytes, zero-filled, so the old pixel
    // is lost.
    Frame.SetWidth(20);
    ASSERT_EQ(Frame.IndexSize(), 200);
    EXPECT_EQ(Frame.IndexData()[5], 0);
}

TEST(Frame, PixelAccess) {
    TGIFSubImage Frame(nullptr);
    Frame.Place(0, 0, 10, 10);
    Frame.RowPointer(2)[3] = 7;
    // RowPointer takes y and PixelAt takes (x, y); both address the same row-major buffer.
    EXPECT_EQ(Frame.PixelAt(3, 2), 7);
    // One step outside the frame on each side, in x or in y, is rejected.
    for (auto XY : {std::pair{10, 0}, std::pair{-1, 0}, std::pair{0, 10}, std::pair{0, -1}}) {
        try {
            Frame.PixelAt(XY.first, XY.second);
            ADD_FAILURE();
        } catch (const GIFException& E) {
            EXPECT_STREQ(E.what(), gifmsg::BadPixelCoordinates);
        }
    }
    Frame.ReleasePixels();
    EXPECT_TRUE(Frame.IsEmpty());
    EXPECT_EQ(Frame.PixelAt(0, 0), 0); // a new zero-filled buffer
    EXPECT_EQ(Frame.IndexSize(), 100);

    TGIFSubImage Flat(nullptr);
    // A frame with zero height cannot get a pixel buffer.
    Flat.Place(0, 0, 10, 0);
    try {
        Flat.EnsurePixels();
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), gifmsg::EmptyImage);
    }
}

Bytes SavedFrame(TGIFSubImage& Frame) {
    TMemoryStream S;
    Frame.SaveToStream(S);
    return S.Bytes();
}

TEST(Frame, DescriptorFlagsAsWritten) {
    // A sorted local map of 5 entries: 0xA2 and 8 entries, the interlace bit dropped.
    TGIFSubImage Sorted(nullptr);
    // Five distinct colors, 0x010101 through 0x050505.
    for (int i = 0; i < 5; ++i) Sorted.LocalMap().Append(0x010101 * (i + 1));
    Sorted.Place(1, 2, 15, 1);
    // Index 0 appears five times, 1 four, 2 three, 3 twice and 4 once, so the counts already run
    // in descending order.
    const uint8_t Pixels[15] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 3, 4};
    std::copy(Pixels, Pixels + 15, Sorted.IndexData());
    // Compact succeeds and keeps all five entries, since every index is used.
    ASSERT_TRUE(Sorted.LocalMap().Compact());
    ASSERT_EQ(Sorted.LocalMap().Count(), 5);
    Sorted.Descriptor().Flags = 0x40;
    Bytes B = SavedFrame(Sorted);
    // 10 descriptor bytes plus a table rounded up to 8 entries of 3 bytes = 24.
    ASSERT_GE(B.size(), 10u + 24u);
    // Separator, left 1, top 2, width 15, height 1, all 16-bit little-endian. Flags 0xA2 = local
    // table 0x80, sorted 0x20 and size field 2, which means 2^(2+1) = 8 entries.
    EXPECT_EQ(Bytes(B.begin(), B.begin() + 10),
              (Bytes{0x2C, 0x01, 0x00, 0x02, 0x00, 0x0F, 0x00, 0x01, 0x00, 0xA2}));
    // After the 5 × 3 = 15 color bytes, the remaining 3 entries are written as zeros.
    EXPECT_EQ(Bytes(B.begin() + 10 + 15, B.begin() + 10 + 24), Bytes(9, 0)); // padding
    EXPECT_EQ(Sorted.RequiredVersion(), gr89a);
    // Saving clears the interlace bit in the frame's own flags, not only in the written byte.
    EXPECT_FALSE(Sorted.IsInterlaced());

    // No local map: table flag, sort flag and size cleared, interlace and reserved kept.
    TGIFSubImage Plain(nullptr);
    Plain.Place(0, 0, 2, 2);
    Plain.Descriptor().Flags = 0xC7;
    B = SavedFrame(Plain);
    // 0xC7 loses the table flag 0x80 and the size field 0x07, leaving the interlace bit 0x40.
    EXPECT_EQ(B[9], 0x40);
    Plain.Descriptor().Flags = 0xFF;
    Plain.UpdateFlags();
    // From 0xFF only interlace 0x40 and the reserved bits 0x18 survive; the table, sort and size
    // bits are cleared.
    EXPECT_EQ(Plain.Descriptor().Flags, 0x58);
    EXPECT_EQ(Plain.RequiredVersion(), gr87a);
}

TEST(Frame, ExtensionsOnlyFrameWritesOnlyThem) {
    TGIFSubImage Frame(nullptr);
    // The list takes ownership through the unique_ptr; Comment stays valid because the frame owns
    // it.
    auto* Comment = new TGIFCommentExtension(&Frame);
    Frame.ExtensionList().Append(std::unique_ptr<TGIFItem>(Comment));
    Comment->FLines.Add("A");
    // A frame with no pixels writes no descriptor or image data, only its extensions.
    EXPECT_EQ(SavedFrame(Frame), (Bytes{0x21, 0xFE, 0x01, 0x41, 0x00}));
    EXPECT_EQ(Frame.RequiredVersion(), gr89a);
}

// Loads Data (after the 13-byte header of Header) into a new image's frame list.
struct Loaded {
    TGIFImage Image;
    test::TWarningLog Log;
    TMemoryStream S;
    // The screen header is loaded before the frame list, so frames can be checked and sized
    // against the screen.
    Loaded(const Bytes& Header, const Bytes& Blocks) {
        Log.Attach(Image);
        test::Fill(S, test::Concat({Header, Blocks}));
        Image.ScreenHeader().LoadFromStream(S);
        Image.Frames().LoadFromStream(S, &Image);
    }
};

TEST(Frame, ZeroSizeFrameTakesTheScreenSize) {
    // A descriptor of size 0 × 0 followed by image data with no pixels.
    Loaded L(test::PlainHeader(320, 200),
             test::Concat({test::Descriptor(0, 0), test::EmptyData()}));
    ASSERT_EQ(L.Image.Frames().Count(), 1);
    TGIFSubImage* Frame = L.Image.Frames().FrameAt(0);
    EXPECT_EQ(Frame->Width(), 320);
    EXPECT_EQ(Frame->Height(), 200);
    EXPECT_EQ(Frame->IndexSize(), 320 * 200);
    // The zero-size frame takes the screen size and warns as the frame.
    EXPECT_EQ(L.Log.Messages(), std::vector<std::string>{gifmsg::ScreenSizeExceeded});
    EXPECT_EQ(L.Log.Items[0].Sender, Frame);

    // On a 0 x 0 screen it stays empty and writes nothing but its extensions.
    Loaded Z(test::PlainHeader(0, 0), test::Concat({test::Descriptor(0, 0), test::EmptyData()}));
    ASSERT_EQ(Z.Image.Frames().Count(), 1);
    EXPECT_TRUE(Z.Image.Frames().FrameAt(0)->IsEmpty());
    // Saving an empty frame with no extensions writes nothing at all.
    EXPECT_TRUE(SavedFrame(*Z.Image.Frames().FrameAt(0)).empty());
}

TEST(Frame, LocalTableIsRead) {
    // Flags 0x81: the local table bit plus size field 1, which means 2^(1+1) = 4 entries, the 12
    // color bytes that follow.
    Loaded L(test::PlainHeader(2, 1), test::Concat({test::Descriptor(2, 1, 0x81),
                                                    Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0},
                                                    test::EmptyData(),
                                                    {0x3B}}));
    ASSERT_EQ(L.Image.Frames().Count(), 1);
    EXPECT_EQ(L.Image.Frames().FrameAt(0)->LocalMap().Count(), 4);
    EXPECT_EQ(L.S.Position(), L.S.Size() - 1); // the trailer is left for the image
    EXPECT_TRUE(L.Log.Items.empty());
}

TEST(Frame, BlockSequenceTolerances) {
    // Zero bytes between blocks are skipped; trailing extensions make one more frame.
    Loaded L(test::PlainHeader(1, 1),
             test::Concat({Bytes{0, 0}, test::Descriptor(1, 1), test::EmptyData(), Bytes{0, 0, 0},
                           test::Descriptor(1, 1), test::EmptyData(),
                           Bytes{0x21, 0xFE, 0x01, 0x41, 0x00, 0x3B}}));
    // Stray zero bytes are skipped silently; the trailing comment with no descriptor becomes a
    // third, empty frame.
    ASSERT_EQ(L.Image.Frames().Count(), 3);
    TGIFSubImage* Last = L.Image.Frames().FrameAt(2);
    EXPECT_TRUE(Last->IsEmpty());
    ASSERT_EQ(Last->ExtensionList().Count(), 1);
    EXPECT_EQ(SavedFrame(*Last), (Bytes{0x21, 0xFE, 0x01, 0x41, 0x00}));
    EXPECT_TRUE(L.Log.Items.empty());

    // An unknown block type stops the list with a warning from the list.
    Loaded U(test::PlainHeader(1, 1),
             test::Concat({test::Descriptor(1, 1), test::EmptyData(), Bytes{0x99, 0x3B}}));
    EXPECT_EQ(U.Image.Frames().Count(), 1);
    ASSERT_EQ(U.Log.Messages(), std::vector<std::string>{gifmsg::UnknownBlockType});
    EXPECT_EQ(U.Log.Items[0].Sender, &U.Image.Frames());
    // The stream is left at 0x99, two bytes from the end, unread.
    EXPECT_EQ(U.S.Position(), U.S.Size() - 2);
}

TEST(Frame, LoadErrorsKeepEarlierFrames) {
    const struct {
        Bytes Blocks;
        const char* Message;
    } Cases[] = {
        {{0x21, 0x02, 0x00}, gifmsg::UnknownExtension},
        {{0x2C, 0, 0, 0}, gifmsg::PrematureEnd},
        {test::Concat({test::Descriptor(1, 1, 0x82), Bytes(5, 0)}), gifmsg::PrematureEnd},
    };
    // Each case follows one good frame. The failing block throws, and the good frame stays in the
    // list.
    for (const auto& C : Cases) {
        TGIFImage Image;
        TMemoryStream S;
        test::Fill(S, test::Concat({test::PlainHeader(1, 1), test::Descriptor(1, 1),
                                    test::EmptyData(), C.Blocks}));
        Image.ScreenHeader().LoadFromStream(S);
        try {
            Image.Frames().LoadFromStream(S, &Image);
            ADD_FAILURE() << C.Message;
        } catch (const GIFException& E) {
            EXPECT_STREQ(E.what(), C.Message);
        }
        // Exactly one frame: a frame whose read fails is not added.
        EXPECT_EQ(Image.Frames().Count(), 1);
    }
}

TEST(Frame, AssignFromAFrameIsADeepCopy) {
    ImageWithFrame G;
    TGIFSubImage* Source = G.Frame;
    Source->LocalMap().Append(0x112233);
    Source->LocalMap().Append(0x445566);
    Source->Place(2, 3, 4, 5);
    Source->IndexData()[7] = 1;
    auto* Control = new TGIFGraphicControlExtension(Source);
    Source->ExtensionList().Append(std::unique_ptr<TGIFItem>(Control));
    Control->SetUsesTransparency(true);
    // Slot 1 is in range for the two-entry local map, which is the frame's effective map.
    Control->SetTransparentSlot(1);

    TGIFSubImage Copy(&G.Image);
    Copy.Assign(Source);
    // Right = 2 + 4 = 6 and Bottom = 3 + 5 = 8.
    EXPECT_EQ(Copy.FrameRect().Right, 6);
    EXPECT_EQ(Copy.FrameRect().Bottom, 8);
    EXPECT_TRUE(Copy.HasTransparency());
    EXPECT_EQ(Copy.IndexData()[7], 1);
    // The copy owns its own pixel buffer and extension objects, and its control link points at its
    // own copy of the extension.
    EXPECT_NE(Copy.IndexData(), Source->IndexData());
    EXPECT_EQ(Copy.LocalMap().Count(), 2);
    ASSERT_EQ(Copy.ExtensionList().Count(), 1);
    ASSERT_NE(Copy.ControlExtension(), nullptr);
    EXPECT_NE(Copy.ControlExtension(), Control);
    EXPECT_EQ(Copy.ControlExtension()->TransparentSlot(), 1);
    EXPECT_EQ(SavedFrame(Copy), SavedFrame(*Source));

    // Assigning null empties the frame and drops its extensions; assigning an object that is not a
    // frame throws EConvertError.
    Copy.Assign(nullptr);
    EXPECT_TRUE(Copy.IsEmpty());
    EXPECT_EQ(Copy.ExtensionList().Count(), 0);
    TStringList Other;
    EXPECT_THROW(Copy.Assign(&Other), EConvertError);
}

TEST(Frame, DestroyingAFrameTakesItOutOfItsImage) {
    ImageWithFrame G;
    ASSERT_EQ(G.Image.Frames().Count(), 1);
    // The frame's destructor removes it from its image's list, so the list shrinks without being
    // told.
    delete G.Frame;
    EXPECT_EQ(G.Image.Frames().Count(), 0);
}

TEST(Frame, EffectiveMap) {
    ImageWithFrame G;
    // The local map is chosen when it has entries or when the screen map is empty too; otherwise
    // the screen map is used.
    EXPECT_EQ(&G.Frame->EffectiveMap(), &G.Frame->LocalMap());
    G.Image.ScreenColorMap().Append(1);
    EXPECT_EQ(&G.Frame->EffectiveMap(), &G.Image.ScreenColorMap());
    G.Frame->LocalMap().Append(2);
    EXPECT_EQ(&G.Frame->EffectiveMap(), &G.Frame->LocalMap());
}

// A descriptor that a damaged file starts with another byte than 0x2C is read (with a
// warning); written again it starts with 0x2C, so that the frame is found when read back.
TEST(Frame, AFrameReadBehindABadSeparatorIsWrittenWithAGoodOne) {
    // A 2 × 1 screen whose flag 0x80 announces a global table of two colors.
    const Bytes File = {
        'G',  'I',  'F',  '8',  '9', 'a', 2,   0,   1,   0,
        0x80, 0,    0,    0,    0,   0,   255, 255, 255,    // two colors
        0x21, 0xFE, 1,    'A',  0,                          // a comment
        0x2D, 0,    0,    0,    0,   2,   0,   1,   0,   0, // a descriptor behind 0x2D
        2,    2,    0x4C, 0x0A, 0,                          // clear, 1, 1, end
        0x3B};
    TMemoryStream In;
    test::Fill(In, File);
    TGIFImage Image;
    test::TWarningLog Log;
    Log.Attach(Image);
    Image.LoadFromStream(In);
    ASSERT_EQ(Image.Frames().Count(), 1);
    // The bad separator produces at least one warning, but the frame is still read.
    EXPECT_FALSE(Log.Items.empty());
    TMemoryStream Out;
    Image.SaveToStream(Out);
    TGIFImage Again;
    test::TWarningLog AgainLog;
    AgainLog.Attach(Again);
    // Rewinds the saved output so it can be read back as a new file.
    Out.SetPosition(0);
    Again.LoadFromStream(Out);
    EXPECT_TRUE(AgainLog.Items.empty()) << AgainLog.Messages().front();
    ASSERT_EQ(Again.Frames().Count(), 1);
    // The descriptor is written with the proper separator, and the pixel read at (1, 0) survives
    // the round trip.
    EXPECT_EQ(Again.Frames().FrameAt(0)->Descriptor().ImageSeparator, 0x2C);
    EXPECT_EQ(Again.Frames().FrameAt(0)->PixelAt(1, 0), 1);
}

// Image data coded ahead is written in place of coding the pixels only while the frame would
// code exactly what it was coded from; otherwise, and on the next save, the pixels are coded.
TEST(Frame, CodedDataIsWrittenOnlyForThePixelsItWasCodedFrom) {
    // 64 × 40 = 2560 pixels, using only indices 0–4.
    const int32_t W = 64, H = 40;
    // A frame of noise and runs in 5 colors.
    auto Setup = [&](ImageWithFrame& G) {
        for (TColor C : {clBlack, clWhite, clRed, clGreen, clBlue}) G.Frame->LocalMap().Append(C);
        G.Frame->SetWidth(W);
        G.Frame->SetHeight(H);
        for (int32_t i = 0; i < W * H; ++i)
            G.Frame->IndexData()[i] = uint8_t(i % 7 == 0 ? (i * 31 / 7) % 5 : i / 300 % 5);
    };
    auto Saved = [](TGIFImage& Image) {
        TMemoryStream S;
        Image.SaveToStream(S);
        return test::BytesOf(S);
    };
    // The frame's data as the run-length encoder codes it, handed over as LZW data: when it is
    // written, the file is the one the image saves with run-length coding.
    auto CodedAhead = [&](TGIFSubImage& Frame) {
        auto Data = std::make_unique<TCodedImageData>();
        TMemoryStream S;
        auto Encoder = CreateGIFEncoder(cpRunLength);
        // Five colors need 3 bits per pixel, since 2^3 = 8 ≥ 5.
        EncodeImageData(S, *Encoder, 3, W, H, false, Frame.IndexData(), 5);
        Data->Bytes = test::BytesOf(S);
        Data->BitsPerPixel = 3;
        Data->ColorCount = 5;
        Data->Width = W;
        Data->Height = H;
        // The data is labeled LZW although it was coded run-length. A save that matches the
        // run-length output therefore proves the bytes were copied verbatim rather than recoded.
        Data->Method = cpLZW;
        TPixelDigest Digest;
        // The digest is built row by row over exactly the pixels that were coded, so a pixel
        // change or two swapped rows no longer matches it.
        for (int32_t Y = 0; Y < H; ++Y) Digest.AddRow(Frame.IndexData() + Y * W, size_t(W));
        Data->PixelDigest = Digest.Value();
        return Data;
    };

    {
        ImageWithFrame G;
        Setup(G);
        G.Image.CompressionMethod = cpRunLength;
        // Two saves of the same pixels that differ only in method; they must differ, so the
        // comparisons below can tell them apart.
        const Bytes RunLength = Saved(G.Image);
        G.Image.CompressionMethod = cpLZW;
        const Bytes Plain = Saved(G.Image);
        ASSERT_NE(RunLength, Plain);
        G.Frame->SetCodedData(CodedAhead(*G.Frame));
        EXPECT_EQ(Saved(G.Image), RunLength);
        // The first save after the handover writes the coded bytes and reports that it did.
        EXPECT_TRUE(G.Frame->WroteCodedData());
        // Forgotten once written.
        EXPECT_EQ(Saved(G.Image), Plain);
        EXPECT_FALSE(G.Frame->WroteCodedData());
    }

    // Changes made before the data is handed over, or after.
    struct TChange {
        const char* Name;
        std::function<void(ImageWithFrame&)> Apply;
        // When set, the change is applied after SetCodedData instead of before.
        bool After = false;
    } Changes[] = {
        {"a pixel", [](ImageWithFrame& G) { G.Frame->IndexData()[W * H - 1] ^= 1; }},
        {"two rows swapped",
         [](ImageWithFrame& G) {
             std::swap_ranges(G.Frame->IndexData(), G.Frame->IndexData() + W,
                              G.Frame->IndexData() + W);
         }},
        {"a color more", [](ImageWithFrame& G) { G.Frame->LocalMap().Append(clYellow); }},
        {"four colors more (more bits)",
         [](ImageWithFrame& G) {
             // Nine colors need 4 bits, against the 3 bits the data was coded with.
             for (TColor C : {clYellow, clAqua, clFuchsia, clGray}) G.Frame->LocalMap().Append(C);
         }},
        {"run-length coding", [](ImageWithFrame& G) { G.Image.CompressionMethod = cpRunLength; }},
        {"emptied and refilled",
         [&](ImageWithFrame& G) {
             // Refilled with the same pixels, yet the coded data does not survive being emptied.
             G.Frame->MakeEmpty();
             Setup(G);
         },
         true},
    };
    // Each change breaks the match between the coded data and what the frame would code itself,
    // whether in pixels, color count, bit depth, method or emptying.
    for (const TChange& C : Changes) {
        SCOPED_TRACE(C.Name);
        ImageWithFrame G;
        Setup(G);
        std::unique_ptr<TCodedImageData> Data = CodedAhead(*G.Frame);
        if (!C.After) C.Apply(G);
        G.Frame->SetCodedData(std::move(Data));
        if (C.After) C.Apply(G);
        const Bytes Got = Saved(G.Image);
        // A second save always codes the pixels, so equal output shows the first save coded them
        // too.
        EXPECT_FALSE(G.Frame->WroteCodedData());
        EXPECT_EQ(Got, Saved(G.Image)); // what the frame codes of its own pixels
    }
}

} // namespace
} // namespace mv

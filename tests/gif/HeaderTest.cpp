/*
 * Checks how the GIF logical screen header and the trailer are written and read. The BlackWhite
 * fixture builds a one-frame image whose header is serialized through SaveToStream and compared
 * byte by byte, so the written flags follow the maps held by the image and its frames. Reading
 * tests feed hand-made byte streams to a free-standing header and check the descriptor fields, the
 * global table and where the stream is left. Assign is checked with both a header and a colour map
 * as its source. The trailer tests record warnings through test::TWarningLog, which is attached to
 * the owning image.
 */
#include "gif/GIFImage.h"
#include "tests/support/GIFTestHelpers.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

using test::Bytes;

// A one-frame 10 x 20 image whose frame uses the global black/white map.
struct BlackWhite {
    TGIFImage Image;
    TGIFSubImage* Frame;
    BlackWhite() {
        Image.ScreenColorMap().Append(0x000000);
        Image.ScreenColorMap().Append(0xFFFFFF);
        // The raw pointer is taken before the frame is moved into the image, which then owns it.
        auto F = std::make_unique<TGIFSubImage>(&Image);
        // A 10 x 20 frame holds 200 indices, all 0 at first.
        F->Place(0, 0, 10, 20);
        Frame = F.get();
        Image.AddFrame(std::move(F));
    }
    // Returns at most N bytes of the written header.
    Bytes HeaderBytes(size_t N) {
        TMemoryStream S;
        Image.ScreenHeader().SaveToStream(S);
        Bytes B = S.Bytes();
        B.resize(std::min(N, B.size()));
        return B;
    }
};

TEST(Header, BlackWhiteScreenGoldenBytes) {
    BlackWhite G;
    EXPECT_EQ(G.HeaderBytes(100), (Bytes{0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x0A, 0x00, 0x14, 0x00,
                                         0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF}));
}

TEST(Header, SortedGlobalMapSetsTheFlagButNotTheVersion) {
    BlackWhite G;
    // With 1 white pixel and 199 black ones, the most used colour is already first, so Compact can
    // mark the map sorted.
    G.Frame->IndexData()[0] = 1; // white used once, black 199 times: already in order
    ASSERT_TRUE(G.Image.ScreenColorMap().Compact());
    ASSERT_TRUE(G.Image.ScreenColorMap().Sorted());
    Bytes B = G.HeaderBytes(13);
    EXPECT_EQ(std::string(B.begin(), B.begin() + 6), "GIF87a");
    // Byte 10 is the packed flags field of the screen descriptor. The signature stays GIF87a
    // although RequiredVersion reports gr89a.
    EXPECT_EQ(B[10], 0x88);
    EXPECT_EQ(G.Image.ScreenHeader().RequiredVersion(), gr89a);
}

TEST(Header, SizeAndResolutionFields) {
    // 3 global entries: size field 1 and 4 entries written, the last black.
    BlackWhite A;
    A.Image.ScreenColorMap().Append(0x00FF00);
    Bytes B = A.HeaderBytes(100);
    // A size field of 1 means 2^(1+1) = 4 entries of 3 bytes, so 13 + 12 bytes. The unused fourth
    // entry is written as black.
    ASSERT_EQ(B.size(), 13u + 12u);
    EXPECT_EQ(B[10], 0x91);
    EXPECT_EQ(Bytes(B.end() - 3, B.end()), (Bytes{0, 0, 0}));

    // 2 global entries and a frame with a 200-entry local map: size 0, resolution 7.
    BlackWhite C;
    for (int i = 0; i < 200; ++i) C.Frame->LocalMap().Append(i);
    B = C.HeaderBytes(100);
    EXPECT_EQ(B[10], 0xF0);
    // Two global entries take 2 × 3 = 6 bytes after the 13-byte header, whatever size the local
    // map has.
    EXPECT_EQ(B.size(), 13u + 6u);

    // No global map: bits 2-0 from the highest frame index bits.
    TGIFImage D;
    auto F = std::make_unique<TGIFSubImage>(&D);
    for (int i = 0; i < 5; ++i) F->LocalMap().Append(i);
    F->Place(0, 0, 1, 1);
    D.AddFrame(std::move(F));
    // Nothing is saved here, so the flags are computed explicitly before they are read.
    D.ScreenHeader().UpdateFlags();
    EXPECT_EQ(D.ScreenHeader().Screen().Flags, 0x22);
}

TEST(Header, ImageWithoutFramesCannotBeWritten) {
    TGIFImage Image;
    TMemoryStream S;
    try {
        // Without frames the header refuses to write and leaves the stream empty.
        Image.ScreenHeader().SaveToStream(S);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), gifmsg::UnsupportedVersion);
    }
    EXPECT_EQ(S.Size(), 0);
}

TEST(Header, ReadsSignaturesVersionsAndPrefixes) {
    // Seven bytes follow the signature: width 10, height 20, no global table, background 5 and
    // aspect 0x31. The asserts below check exactly these values.
    const Bytes Rest = {0x0A, 0x00, 0x14, 0x00, 0x00, 0x05, 0x31};
    const struct {
        Bytes Start;
        bool Loads;
    } Cases[] = {
        {{'g', 'i', 'f', '8', '9', 'a'}, true},
        {{'G', 'I', 'F', '9', '0', 'a'}, true},
        {{1, 2, 3, 4, 'G', 'I', 'F', '8', '7', 'a'}, true},
        {{1, 2, 3, 'G', 'I', 'F', '8', '7', 'a'}, false},
        {{'G', 'I', 'X', '8', '7', 'a'}, false},
    };
    // Lower case and an unknown version both load. A four-byte prefix before the signature is
    // passed over, but a three-byte one is not. After a load the position covers the prefix and
    // the descriptor, but not the 10 trailing zero bytes.
    for (const auto& C : Cases) {
        TGIFHeader Header(nullptr);
        TMemoryStream S;
        test::Fill(S, test::Concat({C.Start, Rest, Bytes(10, 0)}));
        if (C.Loads) {
            Header.LoadFromStream(S);
            EXPECT_EQ(Header.Screen().LogicalWidth, 10);
            EXPECT_EQ(Header.Screen().LogicalHeight, 20);
            EXPECT_EQ(Header.Screen().BackgroundIndex, 5);
            EXPECT_EQ(Header.Screen().PixelAspect, 0x31);
            EXPECT_EQ(S.Position(), static_cast<int64_t>(C.Start.size() + 7));
        } else {
            try {
                Header.LoadFromStream(S);
                ADD_FAILURE() << "loaded";
            } catch (const GIFException& E) {
                EXPECT_STREQ(E.what(), gifmsg::InvalidSignature);
            }
        }
    }
}

TEST(Header, ReadsTheGlobalTable) {
    TGIFHeader Header(nullptr);
    TMemoryStream S;
    // 256 entries × 3 bytes = 768, so the whole table is consumed.
    test::Fill(S, test::Concat({test::PlainHeader(1, 1, 0x87), Bytes(768, 7)}));
    Header.LoadFromStream(S);
    EXPECT_EQ(Header.ColorMap().Count(), 256);
    EXPECT_EQ(S.Position(), 13 + 768);

    // The same header is loaded again, and the previous 256-entry map must not survive.
    test::Fill(S, test::PlainHeader(1, 1, 0x00));
    Header.LoadFromStream(S);
    EXPECT_EQ(Header.ColorMap().Count(), 0);

    test::Fill(S, test::Concat({test::PlainHeader(1, 1, 0x81), Bytes(5, 0)}));
    EXPECT_THROW(Header.LoadFromStream(S), GIFException); // 4 entries promised, 5 bytes there
    // A header cut short after the signature also throws.
    test::Fill(S, Bytes{'G', 'I', 'F', '8', '9', 'a', 1});
    EXPECT_THROW(Header.LoadFromStream(S), GIFException);
}

TEST(Header, AssignCopiesDescriptorAndMap) {
    BlackWhite G;
    G.Image.ScreenHeader().Screen().BackgroundIndex = 1;
    TGIFHeader Copy(nullptr);
    // BackColor is the colour at the copied background index, entry 1 of the map, which is white.
    Copy.Assign(&G.Image.ScreenHeader());
    EXPECT_EQ(Copy.Screen().LogicalHeight, 20);
    EXPECT_EQ(Copy.BackColor(), 0xFFFFFF);
    // Assigning from an empty colour map resets the descriptor as well as the map.
    Copy.Assign(&G.Frame->LocalMap()); // an empty map: an empty header
    EXPECT_EQ(Copy.Screen().LogicalHeight, 0);
    EXPECT_EQ(Copy.ColorMap().Count(), 0);
}

TEST(Trailer, WritesAndChecksTheTrailerByte) {
    TGIFImage Image;
    test::TWarningLog Log;
    Log.Attach(Image);
    TGIFTrailer Trailer(&Image);
    TMemoryStream S;
    Trailer.SaveToStream(S);
    EXPECT_EQ(S.Bytes(), Bytes{0x3B});

    S.SetPosition(0);
    // Reading the trailer byte, or reaching the end of the data, adds no warning.
    Trailer.LoadFromStream(S);
    test::Fill(S, {});
    Trailer.LoadFromStream(S); // data ends before the trailer: accepted
    EXPECT_TRUE(Log.Items.empty());
    test::Fill(S, {0x00});
    // Any other byte adds one BadTrailer warning that names the trailer as sender.
    Trailer.LoadFromStream(S);
    ASSERT_EQ(Log.Items.size(), 1u);
    EXPECT_EQ(Log.Items[0].Sender, &Trailer);
    EXPECT_EQ(Log.Items[0].Message, gifmsg::BadTrailer);
}

} // namespace
} // namespace mv

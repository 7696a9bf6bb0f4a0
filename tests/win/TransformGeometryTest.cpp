// Frame geometry that the transform base keeps from the input type, the
// gray-palette test, and types whose format block is short, missing or
// declares more colours than it holds.
#include <cstddef>

#include "TransformFixture.h"

using namespace qxtest;

namespace
{

// Checks the frame size, stride, image size and palette that the transform filter derives from a
// media type. Tables of cases pair a type, often with a deliberately inconsistent format block,
// with the values expected from it. The types go straight into SetMediaType or the static
// IsGrayPalette, without a graph; the last test sets them through a pin connection instead and
// then breaks it. Filters are created inside the tests and released there.
class TransformGeometry : public KitObjectsTest
{
};

// Sets the declared colour count and the real table independently, so the two can disagree. A
// count of 0 is the bitmap header's way of saying the full table, 256 entries at 8 bits. A
// negative nAdjust shortens the format block by that many bytes.
CMediaType Gray8WithTable(DWORD nClrUsed, std::vector<RGBQUAD> table, LONG nAdjust = 0)
{
    VideoTypeDesc desc;
    desc.subtype = MEDIASUBTYPE_RGB8;
    desc.nWidth = 320;
    desc.nHeight = 240;
    desc.nBitCount = 8;
    desc.nClrUsed = nClrUsed;
    desc.palette = std::move(table);
    desc.nFormatSizeAdjust = nAdjust;
    return MakeVideoType(desc);
}

// Works on its own copy of the table and flips one bit of red, so an entry whose channels were
// equal no longer is gray: red 200 (0xC8) becomes 136 (0x88). The index must lie inside the table.
std::vector<RGBQUAD> WithColour(std::vector<RGBQUAD> table, size_t i)
{
    table[i].rgbRed = static_cast<BYTE>(table[i].rgbRed ^ 0x40);
    return table;
}

TEST_F(TransformGeometry, FromTheInputType)
{
    struct Case
    {
        const char *name;
        CMediaType mt;
        LONG nWidth, nHeight;
        // Rows are padded to 32 bits: 321 pixels of 24 bits are 7704 bits, rounded up to 241
        // DWORDs or 964 bytes, and 240 rows make 231360. A top-down type keeps its negative
        // height, but its image size stays positive.
        DWORD nBitCount, nStride, nImageSize;
        BOOL bGray;
        // Whole entries held, which is separate from the gray answer: four entries less two bytes
        // are 14 bytes, so 3 are kept, yet the table is not gray because 256 were implied.
        DWORD nEntries;
    };
    VideoTypeDesc topDown;
    topDown.nWidth = 320;
    topDown.nHeight = -240;
    // The size limit is a signed 32-bit count. At stride 4, 536870911 rows give 2147483644 and
    // still fit; one row more gives 2^31 and is reported as 0. For 65536x65537 a 32-bit product
    // would wrap to a plausible 196608. In the last case the bits of a row overflow 32 bits
    // although its bytes do not, so the stride must be computed in a wider type.
    const Case cases[] = {
        {"RGB24 320x240", MakeRgb24(320, 240), 320, 240, 24, 960, 230400, FALSE, 0},
        {"RGB24 321x240", MakeRgb24(321, 240), 321, 240, 24, 964, 231360, FALSE, 0},
        {"RGB24 top-down", MakeVideoType(topDown), 320, -240, 24, 960, 230400, FALSE, 0},
        {"gray 8-bit, 256 entries", MakeGray8(320, 240), 320, 240, 8, 320, 76800, TRUE, 256},
        {"gray 8-bit, 16 entries", MakeGray8(320, 240, 16), 320, 240, 8, 320, 76800, TRUE, 16},
        {"8-bit, one colour", Gray8WithTable(0, WithColour(GrayRamp(256), 200)), 320, 240, 8, 320, 76800,
         FALSE, 256},
        // More colours declared than the table holds: cut to m_Palette and to the block.
        {"8-bit, 300 entries declared and present", Gray8WithTable(300, GrayRamp(300)), 320, 240, 8, 320,
         76800, TRUE, 256},
        {"8-bit, 256 declared, 10 present", Gray8WithTable(256, GrayRamp(10)), 320, 240, 8, 320, 76800, FALSE,
         10},
        {"8-bit, table cut in the middle of an entry", Gray8WithTable(0, GrayRamp(4), -2), 320, 240, 8, 320,
         76800, FALSE, 3},
        {"8-bit, no table at all", Gray8WithTable(0, {}), 320, 240, 8, 320, 76800, FALSE, 0},
        // Frames no media sample can carry have no image size, never one
        // that wrapped around 32 bits.
        {"RGB24 1x536870911, the largest frame", MakeRgb24(1, 536870911), 1, 536870911, 24, 4, 2147483644,
         FALSE, 0},
        {"RGB24 1x536870912, 2^31 bytes", MakeRgb24(1, 536870912), 1, 536870912, 24, 4, 0, FALSE, 0},
        {"RGB24 65536x65537, 12.9 GB", MakeRgb24(65536, 65537), 65536, 65537, 24, 196608, 0, FALSE, 0},
        {"RGB24 268435457x1, a row of 6.4 Gbit", MakeRgb24(0x10000001, 1), 0x10000001, 1, 24, 805306372,
         805306372, FALSE, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        CTestTransform *pFilter = CTestTransform::Create();
        ASSERT_HR(S_OK, pFilter->SetMediaType(PINDIR_INPUT, &c.mt));
        EXPECT_EQ(c.nWidth, pFilter->Width());
        EXPECT_EQ(c.nHeight, pFilter->Height());
        EXPECT_EQ(c.nBitCount, pFilter->BitCount());
        EXPECT_EQ(c.nStride, pFilter->Stride());
        EXPECT_EQ(c.nImageSize, pFilter->ImageSize());
        EXPECT_EQ(c.bGray, pFilter->GrayPalette());
        EXPECT_EQ(c.nEntries, pFilter->PaletteEntries());
        // The entries held are the type's, in order.
        const RGBQUAD *pTable = reinterpret_cast<const RGBQUAD *>(c.mt.pbFormat + sizeof(VIDEOINFOHEADER));
        // The comparison covers the four bytes of an entry, the reserved one included. The table
        // is looked for right behind the header, which holds as long as these cases leave biSize
        // alone.
        for (DWORD i = 0; i < c.nEntries; ++i)
            ASSERT_EQ(0, memcmp(&pTable[i], &pFilter->Palette()[i], sizeof(RGBQUAD))) << i;
        EXPECT_LAST_RELEASE(pFilter);
    }
}

TEST_F(TransformGeometry, TypesWithoutACompleteFormatBlockDescribeNoFrame)
{
    CMediaType shortBlock = MakeRgb24(320, 240);
    // One byte too few for the header; the memory behind it is still whole, so the stated size is
    // what has to be checked.
    shortBlock.cbFormat = sizeof(VIDEOINFOHEADER) - 1;
    CMediaType noBlock = MakeRgb24(320, 240);
    CoTaskMemFree(noBlock.pbFormat);
    // cbFormat keeps its old value here, so a size check alone would let the null pointer through.
    noBlock.pbFormat = nullptr;
    const CMediaType *types[] = {&shortBlock, &noBlock};
    for (const CMediaType *pmt : types)
    {
        CTestTransform *pFilter = CTestTransform::Create();
        // A valid gray type goes in first, so that the zeros below show old values being cleared
        // and not merely never set.
        CMediaType gray = MakeGray8(64, 64);
        ASSERT_HR(S_OK, pFilter->SetMediaType(PINDIR_INPUT, &gray));
        ASSERT_HR(S_OK, pFilter->SetMediaType(PINDIR_INPUT, pmt));
        EXPECT_EQ(0, pFilter->Width());
        EXPECT_EQ(0, pFilter->Height());
        EXPECT_EQ(0u, pFilter->BitCount());
        EXPECT_EQ(0u, pFilter->Stride());
        EXPECT_EQ(0u, pFilter->ImageSize());
        EXPECT_FALSE(pFilter->GrayPalette());
        EXPECT_EQ(0u, pFilter->PaletteEntries());
        EXPECT_FALSE(CProcTransformFilter::IsGrayPalette(pmt));
        EXPECT_LAST_RELEASE(pFilter);
    }
    // The true size is put back before the type is destroyed.
    shortBlock.cbFormat = sizeof(VIDEOINFOHEADER);
}

TEST_F(TransformGeometry, OutputTypesLeaveTheGeometryAlone)
{
    CTestTransform *pFilter = CTestTransform::Create();
    // The sizes differ on purpose: had the output type been taken over, the width would read 64
    // and the image size 6144.
    CMediaType input = MakeRgb24(320, 240), output = MakeRgb24(64, 32);
    ASSERT_HR(S_OK, pFilter->SetMediaType(PINDIR_INPUT, &input));
    ASSERT_HR(S_OK, pFilter->SetMediaType(PINDIR_OUTPUT, &output));
    EXPECT_EQ(320, pFilter->Width());
    EXPECT_EQ(230400u, pFilter->ImageSize());
    EXPECT_LAST_RELEASE(pFilter);
}

TEST_F(TransformGeometry, IsGrayPalette)
{
    // The type is taken by value, its bitmap header is edited in place and the result is returned,
    // which lets a case be written as one expression.
    auto withHeader = [](CMediaType mt, auto change) {
        change(reinterpret_cast<VIDEOINFOHEADER *>(mt.pbFormat)->bmiHeader);
        return mt;
    };
    std::vector<RGBQUAD> twoGray = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    VideoTypeDesc oneBit;
    oneBit.subtype = MEDIASUBTYPE_RGB1;
    oneBit.nBitCount = 1;
    oneBit.palette = twoGray;
    VideoTypeDesc oneBitColour = oneBit;
    // Without blue the white entry turns yellow; oneBit was copied before this and keeps its gray
    // table.
    oneBitColour.palette[1].rgbBlue = 0;

    struct Case
    {
        const char *name;
        CMediaType mt;
        BOOL bGray;
    };
    // Entry 16 lies past a declared count of 16, so its colour does not matter. A table of 255
    // entries fails because an undeclared count needs 256. A count of 0x40000001 times 4 bytes
    // wraps to 4 in 32 bits, which would pass for a one-entry table, and the huge biSize would
    // likewise wrap an offset back to before the table. Raising biSize by one entry skips the
    // coloured entry 0 and leaves entries 1 to 16, which are gray.
    const Case cases[] = {
        {"256 gray entries", MakeGray8(8, 8), TRUE},
        {"16 gray entries", MakeGray8(8, 8, 16), TRUE},
        {"one colour entry", Gray8WithTable(0, WithColour(GrayRamp(256), 255)), FALSE},
        {"colour entry beyond biClrUsed", Gray8WithTable(16, WithColour(GrayRamp(17), 16)), TRUE},
        {"1 bit, two gray entries", MakeVideoType(oneBit), TRUE},
        {"1 bit, a colour", MakeVideoType(oneBitColour), FALSE},
        {"24 bit has no table", MakeRgb24(8, 8), FALSE},
        {"table past the block", Gray8WithTable(0, GrayRamp(255)), FALSE},
        {"huge biClrUsed", withHeader(MakeGray8(8, 8), [](BITMAPINFOHEADER &h) { h.biClrUsed = 0x40000001; }),
         FALSE},
        {"huge biSize", withHeader(MakeGray8(8, 8), [](BITMAPINFOHEADER &h) { h.biSize = 0xFFFFFFF0; }),
         FALSE},
        // The table starts biSize bytes into the bitmap header.
        {"larger biSize moves the table",
         withHeader(Gray8WithTable(16, WithColour(GrayRamp(17), 0)),
                    [](BITMAPINFOHEADER &h) { h.biSize += sizeof(RGBQUAD); }),
         TRUE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.bGray, CProcTransformFilter::IsGrayPalette(&c.mt)) << c.name;
    EXPECT_FALSE(CProcTransformFilter::IsGrayPalette(nullptr));
}

TEST_F(TransformGeometry, SetOnConnectionAndSizeClearedWhenItBreaks)
{
    SourceOptions options;
    options.types.push_back(MakeGray8(64, 48, 16));
    CTestSource *pSource = CTestSource::Create(options);
    CTestTransform *pFilter = CTestTransform::Create();
    ASSERT_HR(S_OK, pSource->Pin()->Connect(pFilter->InputPin(), &options.types[0]));
    EXPECT_EQ(64, pFilter->Width());
    EXPECT_EQ(48, pFilter->Height());
    EXPECT_EQ(64u, pFilter->Stride());
    EXPECT_EQ(64u * 48, pFilter->ImageSize());
    EXPECT_TRUE(pFilter->GrayPalette());
    EXPECT_EQ(16u, pFilter->PaletteEntries());
    // No graph manager is involved, so both ends have to be disconnected by hand.
    ASSERT_HR(S_OK, pFilter->InputPin()->Disconnect());
    ASSERT_HR(S_OK, pSource->Pin()->Disconnect());
    EXPECT_EQ(0, pFilter->Width());
    EXPECT_EQ(0, pFilter->Height());
    // The broken connection resets width and height, while bit count and palette keep the values
    // of the last type; width is therefore the field to test for a missing frame.
    EXPECT_EQ(8u, pFilter->BitCount());
    EXPECT_EQ(16u, pFilter->PaletteEntries());
    EXPECT_LAST_RELEASE(pSource);
    EXPECT_LAST_RELEASE(pFilter);
}

} // namespace

// The AVI file reader on small files written here: the frames and times of
// a good file, and damaged ones (a header list too short for its type, a
// file cut inside a frame, a frame past the end of its list) refused or
// ended with a reason, never read past.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "AviFileReader.h"
#include "SmallAvi.h"

namespace
{

using namespace qx::test::small_avi;

// The bytes as a file in the temporary folder, removed afterwards.
class CTempFile
{
  public:
    explicit CTempFile(const Bytes &bytes)
    {
        wchar_t folder[MAX_PATH], name[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        GetTempFileNameW(folder, L"qxa", 0, name);
        m_path = name;
        HANDLE h =
            CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(h);
    }
    ~CTempFile() { DeleteFileW(m_path.c_str()); }
    const std::wstring &Path() const { return m_path; }

  private:
    std::wstring m_path;
};

struct Outcome
{
    int frames = 0;
    HRESULT last = S_OK;
    bool cutShort = false;
    std::wstring failure;
};

// Every frame the reader gives, each checked against what was written.
Outcome ReadAll(CAviFileReader &reader)
{
    Outcome o;
    Bytes frame(reader.Info().FrameBytes());
    REFERENCE_TIME start = -1;
    while ((o.last = reader.ReadFrame(frame.data(), &start)) == S_OK)
    {
        EXPECT_EQ(frame, Frame(o.frames)) << "frame " << o.frames;
        EXPECT_EQ(start, 400000 * o.frames) << "frame " << o.frames;
        ++o.frames;
    }
    o.cutShort = reader.CutShort();
    o.failure = reader.Failure();
    return o;
}

TEST(AviFileReader, ReadsTheFramesOfTheVideoStream)
{
    const CTempFile file(FileOf(GoodParts()));
    CAviFileReader reader;
    ASSERT_TRUE(reader.Open(file.Path()));
    EXPECT_EQ(reader.Info().width, int32_t(kWidth));
    EXPECT_EQ(reader.Info().height, int32_t(kHeight));
    EXPECT_TRUE(reader.Info().gray);
    EXPECT_TRUE(reader.Info().bottomUp);
    EXPECT_TRUE(reader.Info().padded);
    EXPECT_EQ(reader.DeclaredFrames(), 5u);
    const Outcome o = ReadAll(reader);
    EXPECT_EQ(o.frames, 3);
    EXPECT_EQ(o.last, S_FALSE);
    EXPECT_FALSE(o.cutShort);
    EXPECT_TRUE(o.failure.empty());
}

TEST(AviFileReader, DamagedHeadersAreNotOpened)
{
    const Bytes good = FileOf(GoodParts());
    const size_t hdrl = Find(good, "hdrl") - 8;
    // A size that once made the reader ask for a 4 GiB buffer, and sizes past the file.
    for (uint32_t size : {0u, 1u, 2u, 3u, 0xFFFFFFF0u, 0x7FFFFFFFu})
    {
        Bytes damaged = good;
        SetSize(damaged, hdrl, size);
        const CTempFile file(damaged);
        CAviFileReader reader;
        EXPECT_FALSE(reader.Open(file.Path())) << "header list of " << size << " bytes";
    }
}

TEST(AviFileReader, DamagedFrameListsEndWithAReason)
{
    const Bytes good = FileOf(GoodParts());
    const size_t movie = Find(good, "movi") - 8, idx1 = Find(good, "idx1");
    struct Case
    {
        const char *name;
        Bytes bytes;
        int frames;
        HRESULT last;
        bool cutShort;
        const wchar_t *failure; // a part of it; empty for none
    };
    Bytes shortList = good;
    SetSize(shortList, movie, static_cast<uint32_t>(idx1 - movie - 8 - 8)); // ends inside the last frame
    const Case cases[] = {
        {"cut inside the last frame", Bytes(good.begin(), good.begin() + idx1 - 4), 2, S_FALSE, true, L""},
        {"cut after the frames", Bytes(good.begin(), good.begin() + idx1), 3, S_FALSE, false, L""},
        {"last frame past its list", shortList, 2, E_FAIL, false, L"past the end of its frame list"},
    };
    for (const Case &c : cases)
    {
        const CTempFile file(c.bytes);
        CAviFileReader reader;
        ASSERT_TRUE(reader.Open(file.Path())) << c.name;
        const Outcome o = ReadAll(reader);
        EXPECT_EQ(o.frames, c.frames) << c.name;
        EXPECT_EQ(o.last, c.last) << c.name;
        EXPECT_EQ(o.cutShort, c.cutShort) << c.name;
        EXPECT_NE(o.failure.find(c.failure), std::wstring::npos) << c.name;
        if (!*c.failure)
        {
            EXPECT_TRUE(o.failure.empty()) << c.name;
        }
    }
}

} // namespace

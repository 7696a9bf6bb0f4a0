// The registry and INI formats of the settings, read back byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "RegistryKey.h"
#include "SettingsIni.h"
#include "SettingsRegistry.h"

namespace
{

// Passed to the INI functions as the section title. It has to match the bracketed name in
// kSampleSection and in the handwritten INI texts below.
const wchar_t kTitle[] = L"QUOR Video Add Filter";

// Settings whose values make mix-ups visible. They start from the defaults so that every field is
// set, because the tests compare whole structures with memcmp. A bAverage of -1 shows that a flag
// travels as its number and is not turned into 1, and nCurFrame 3 lies within the 7 frames, so the
// registry load has no reason to adjust it.
_ADDATTRIBUTES Sample()
{
    _ADDATTRIBUTES a = qx::DefaultAddAttributes();
    a.nFrames = 7;
    // Gives ten different factors, from 10 * 0 - 5 = -5 to 10 * 9 - 5 = 85, so a swapped index or
    // a lost minus sign shows.
    for (int i = 0; i < 10; ++i)
        a.nFactors[i] = 10 * i - 5;
    a.nCurFrame = 3;
    a.bEnable = 0;
    a.bPreserveFrameRate = 1;
    a.bAverage = -1;
    return a;
}

// Owns one temporary file for the length of a test and deletes it at scope end, also when an
// ASSERT leaves the test early. Don't copy it: each copy's destructor would delete the same path.
class TempIni
{
  public:
    TempIni()
    {
        wchar_t dir[MAX_PATH], file[MAX_PATH];
        GetTempPathW(MAX_PATH, dir);
        // With 0 as the number, Windows picks a unique name and creates the file, so a test that
        // saves at once writes to an existing empty file.
        GetTempFileNameW(dir, L"qxi", 0, file);
        m_path = file;
    }
    ~TempIni() { DeleteFileW(m_path.c_str()); }
    const wchar_t *Path() const { return m_path.c_str(); }
    // Reads the file in binary and drops each carriage return, so the expected texts can use plain
    // \n. A comparison with this text therefore says nothing about the line endings on disk.
    std::string Text() const
    {
        std::ifstream in(m_path.c_str(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        std::string text = s.str();
        std::string clean;
        for (char c : text)
            if (c != '\r')
                clean += c;
        return clean;
    }
    // Replaces the whole content. The stream closes on return, so the text is on file before the
    // code under test opens it.
    void Write(const std::string &text) const
    {
        std::ofstream out(m_path.c_str(), std::ios::binary);
        out << text;
    }

  private:
    std::wstring m_path;
};

// Sample() as the INI writer must spell it. Change the two together.
const char kSampleSection[] = "[QUOR Video Add Filter]\n"
                              "Frames=7\nFactor0=-5\nFactor1=5\nFactor2=15\nFactor3=25\nFactor4=35\n"
                              "Factor5=45\nFactor6=55\nFactor7=65\nFactor8=75\nFactor9=85\n"
                              "CurFrame=3\nEnable=0\nPreserveFrameRate=1\nAverage=-1\n";

TEST(SettingsIni, SaveWritesTheFifteenKeysInOrder)
{
    TempIni ini;
    ASSERT_EQ(SaveSettingsToIniFile(ini.Path(), kTitle, Sample()), S_OK);
    EXPECT_EQ(ini.Text(), kSampleSection);
}

TEST(SettingsIni, SaveReplacesItsSectionAndKeepsOthers)
{
    TempIni ini;
    // The old section sits between two others, with a key that must vanish and one that must
    // change, so damage to either neighbour is caught.
    ini.Write("[Other]\nKey=1\n[QUOR Video Add Filter]\nStale=9\nFrames=3\n[Last]\nX=2\n");
    ASSERT_EQ(SaveSettingsToIniFile(ini.Path(), kTitle, Sample()), S_OK);
    const std::string text = ini.Text();
    EXPECT_NE(text.find("[Other]\nKey=1\n"), std::string::npos);
    EXPECT_NE(text.find("[Last]\nX=2\n"), std::string::npos);
    EXPECT_EQ(text.find("Stale"), std::string::npos);
    EXPECT_NE(text.find(kSampleSection), std::string::npos) << text;
}

TEST(SettingsIni, LoadReadsWhatSaveWrote)
{
    TempIni ini;
    ASSERT_EQ(SaveSettingsToIniFile(ini.Path(), kTitle, Sample()), S_OK);
    // Starts zeroed, so a field that the load skips differs from Sample(), except where Sample()
    // itself holds 0, as in bEnable.
    _ADDATTRIBUTES loaded{};
    ASSERT_EQ(LoadSettingsFromIniFile(ini.Path(), kTitle, &loaded), S_OK);
    const _ADDATTRIBUTES expected = Sample();
    EXPECT_EQ(memcmp(&loaded, &expected, sizeof(loaded)), 0);
}

TEST(SettingsIni, IncompleteOrMissingSectionsLoadNothing)
{
    const char *files[] = {
        "",                                               // empty file
        "[Something Else]\nFrames=3\n",                   // no section
        "[QUOR Video Add Filter]\nFrames=3\nFactor0=1\n", // keys missing
    };
    for (const char *content : files)
    {
        SCOPED_TRACE(content);
        TempIni ini;
        ini.Write(content);
        // Filled beforehand to prove that a failed load stores nothing. In the third file Frames=3
        // is readable, so a load that stored values as it went would turn nFrames from 7 into 3
        // before it met the missing keys.
        _ADDATTRIBUTES loaded = Sample();
        EXPECT_EQ(LoadSettingsFromIniFile(ini.Path(), kTitle, &loaded), E_FAIL);
        const _ADDATTRIBUTES expected = Sample();
        EXPECT_EQ(memcmp(&loaded, &expected, sizeof(loaded)), 0);
    }
    _ADDATTRIBUTES loaded{};
    EXPECT_EQ(LoadSettingsFromIniFile(L"Z:\\no\\such\\dir\\file.ini", kTitle, &loaded), E_FAIL);
}

TEST(SettingsIni, ValuesAreReadLikeAtol)
{
    std::string text = kSampleSection;
    // Changes the first match only. The text must be present, since replace throws when find
    // returns npos.
    auto replace = [&](const std::string &from, const std::string &to) {
        text.replace(text.find(from), from.size(), to);
    };
    replace("Frames=7", "Frames=x5");
    replace("Factor0=-5", "Factor0=  42abc");
    replace("Factor1=5", "Factor1=+9");
    TempIni ini;
    ini.Write(text);
    _ADDATTRIBUTES loaded{};
    ASSERT_EQ(LoadSettingsFromIniFile(ini.Path(), kTitle, &loaded), S_OK);
    // No digits give 0, blanks before the number are skipped, and reading stops at the first other
    // character, so "  42abc" gives 42. The 0 comes back as it is: unlike the registry load, this
    // one does not raise a low frame count to 2.
    EXPECT_EQ(loaded.nFrames, 0);
    EXPECT_EQ(loaded.nFactors[0], 42);
    EXPECT_EQ(loaded.nFactors[1], 9);

    // An empty value counts as missing.
    text = kSampleSection;
    // 10 is the length of "Average=-1".
    text.replace(text.find("Average=-1"), 10, "Average=");
    ini.Write(text);
    EXPECT_EQ(LoadSettingsFromIniFile(ini.Path(), kTitle, &loaded), E_FAIL);
}

TEST(SettingsIni, AFileNameIsRequired)
{
    _ADDATTRIBUTES a = Sample();
    EXPECT_EQ(SaveSettingsToIniFile(nullptr, kTitle, a), E_INVALIDARG);
    EXPECT_EQ(SaveSettingsToIniFile(L"", kTitle, a), E_INVALIDARG);
    EXPECT_EQ(LoadSettingsFromIniFile(nullptr, kTitle, &a), E_INVALIDARG);
}

// The settings key is shared by every test program of the prefix; CTest runs
// the programs that touch it one at a time.
class SettingsRegistry : public testing::Test
{
  protected:
    // Clears the key beforehand too, in case an interrupted run left values behind. The result is
    // ignored because the key may not exist.
    void SetUp() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey); }
    void TearDown() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey); }

    // Returns void because the ASSERT macros require it. A failed ASSERT leaves only this helper,
    // and the calling test goes on.
    static void Store(const char *name, DWORD type, const void *data, DWORD size)
    {
        CRegistryKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key.Get(), name, 0, type, static_cast<const BYTE *>(data), size),
                  ERROR_SUCCESS);
    }
    static void StoreDword(const char *name, int32_t value) { Store(name, REG_DWORD, &value, 4); }
};

TEST_F(SettingsRegistry, MissingKeyGivesTheDefaults)
{
    const _ADDATTRIBUTES a = LoadSettingsFromRegistry();
    const _ADDATTRIBUTES d = qx::DefaultAddAttributes();
    EXPECT_EQ(memcmp(&a, &d, sizeof(a)), 0);
}

TEST_F(SettingsRegistry, LoadAdjustsFramesAndCurrentFrame)
{
    struct Case
    {
        // The frame count is raised first and the current frame is then held to 0 through frames -
        // 1. With 1 and 5, frames becomes 2 and the current frame 1; limiting against the stored
        // count would have given 0.
        int32_t frames, curFrame, expectedFrames, expectedCurFrame;
    } cases[] = {{1, 5, 2, 1}, {4, -3, 4, 0}, {4, 9, 4, 3}, {12, 11, 12, 11}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.frames << "/" << c.curFrame);
        StoreDword("Frames", c.frames);
        StoreDword("CurFrame", c.curFrame);
        const _ADDATTRIBUTES a = LoadSettingsFromRegistry();
        EXPECT_EQ(a.nFrames, c.expectedFrames);
        EXPECT_EQ(a.nCurFrame, c.expectedCurFrame);
    }
}

TEST_F(SettingsRegistry, UnreadableValuesTakeTheirDefaults)
{
    const char longData[] = "a value much longer than four bytes";
    // Wrong in both type and size. Only this value falls back, to 100, while the values stored
    // beside it are still read.
    Store("Factor3", REG_BINARY, longData, sizeof(longData));
    StoreDword("Factor4", 250);
    StoreDword("Average", 1);
    const _ADDATTRIBUTES a = LoadSettingsFromRegistry();
    EXPECT_EQ(a.nFactors[3], 100);
    EXPECT_EQ(a.nFactors[4], 250); // taken as stored; the filter brings it into range
    EXPECT_EQ(a.bAverage, 1);
    // Enable was not stored, so this is the default for a missing value.
    EXPECT_EQ(a.bEnable, 1);
}

TEST_F(SettingsRegistry, SaveWritesEveryValueAndLoadReadsThemBack)
{
    _ADDATTRIBUTES saved = Sample();
    saved.nFactors[0] = 0;
    SaveSettingsToRegistry(saved);
    CRegistryKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_READ), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // One frame count, ten factors, and CurFrame, Enable, PreserveFrameRate and Average. SetUp
    // removed the key, so the save wrote all 15.
    EXPECT_EQ(values, 15u);
    // size goes in as the room in data and comes back as the stored length, so it must be set
    // before the query.
    DWORD type = 0, data = 0, size = sizeof(data);
    ASSERT_EQ(RegQueryValueExA(key.Get(), "Factor9", nullptr, &type, reinterpret_cast<BYTE *>(&data), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(data, 85u);
    const _ADDATTRIBUTES loaded = LoadSettingsFromRegistry();
    EXPECT_EQ(memcmp(&loaded, &saved, sizeof(loaded)), 0);
}

} // namespace

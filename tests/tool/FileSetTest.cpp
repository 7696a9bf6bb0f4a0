// The files of a set: folders and globs expanded (for shells that leave
// globs alone), and the output names and types each file gets.
#include <gtest/gtest.h>

#include <windows.h>

#include "FileSet.h"
#include "SetOptions.h"

namespace
{

// Checks the two steps that turn the inputs of a set into runs: ExpandInputs makes one flat list
// out of folders, globs and plain names, and NameOutputs gives each input its output path. The
// first reads the disk, so its test keeps scratch folders for as long as it runs; the second is
// fed paths that the tests never create. Both fill a vector passed by pointer and answer with a
// ToolResult, whose code or message is checked.
std::string Narrow(const std::wstring &text)
{
    return std::string(text.begin(), text.end());
}

// A folder of its own under the temporary folder, removed with its files.
class CScratchFolder
{
  public:
    // The process id keeps test processes running side by side out of each other's folder, and the
    // tag separates the two folders that one test holds at once.
    CScratchFolder(const std::wstring &tag, const std::vector<std::wstring> &files)
    {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH, temp);
        m_path = std::wstring(temp) + L"qxvadd-" + tag + L"-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(m_path.c_str(), nullptr);
        CreateDirectoryW((m_path + L"\\sub.mp4").c_str(), nullptr); // a folder, whatever its name
        for (const std::wstring &name : files)
        {
            // The share mode of 0 would block a later delete while the handle is open, so it is
            // closed at once. The file stays empty: only its name counts.
            HANDLE h = CreateFileW((m_path + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            CloseHandle(h);
            m_files.push_back(m_path + L"\\" + name);
        }
    }
    ~CScratchFolder()
    {
        // RemoveDirectoryW takes only an empty folder, so the files and the subfolder go before
        // the folder itself.
        for (const std::wstring &f : m_files)
            DeleteFileW(f.c_str());
        RemoveDirectoryW((m_path + L"\\sub.mp4").c_str());
        RemoveDirectoryW(m_path.c_str());
    }
    const std::wstring &Path() const { return m_path; }

  private:
    std::wstring m_path;
    std::vector<std::wstring> m_files;
};

TEST(FileSet, FoldersGiveTheirVideosAndGlobsTheirMatchesByName)
{
    CScratchFolder folder(L"videos", {L"b.MKV", L"a.mp4", L"notes.txt", L"c.avi"});
    const std::wstring &d = folder.Path();
    std::vector<std::wstring> files;
    // The folder gives its three videos sorted, without notes.txt and the subfolder sub.mp4. A
    // glob takes any type it matches, a plain name passes even if missing, and a.mp4 comes twice
    // since repeats stay.
    ASSERT_TRUE(ExpandInputs({d, d + L"\\*.txt", L"missing.mp4", d + L"/?.mp4"}, &files).IsOk());
    EXPECT_EQ(files, (std::vector<std::wstring>{d + L"\\a.mp4", d + L"\\b.MKV", d + L"\\c.avi",
                                                d + L"\\notes.txt", L"missing.mp4", d + L"/a.mp4"}));
    EXPECT_EQ(ExpandInputs({d + L"\\*.webm"}, &files).Code(), kExitInput);
    CScratchFolder empty(L"texts", {L"readme.txt"});
    EXPECT_EQ(ExpandInputs({empty.Path()}, &files).Code(), kExitInput);
}

struct NameCase
{
    const wchar_t *input;
    const wchar_t *pattern;
    const wchar_t *format;
    const wchar_t *output;
};

TEST(FileSet, EachInputGetsItsNameAndType)
{
    // An empty format lets the input choose the type, in lower case: b.MOV gives .mov. Only the
    // last extension is cut, so e.v2.ts keeps e.v2 as its name.
    const NameCase cases[] = {
        {L"clips\\a.mp4", L"{name}{ext}", L"", L"out\\a.mp4"},
        {L"Z:\\clips\\b.MOV", L"{name}{ext}", L"", L"out\\b.mov"},
        {L"c.avi", L"{name}{ext}", L"", L"out\\c.mkv"},  // our AVI holds no H.264
        {L"d.webm", L"{name}{ext}", L"", L"out\\d.mkv"}, // VP9 by default in webm
        {L"e.v2.ts", L"{name}-clean{ext}", L"mp4", L"out\\e.v2-clean.mp4"},
        {L"noext", L"{name}.{name}{ext}", L"avi", L"out\\noext.noext.avi"},
    };
    for (const NameCase &c : cases)
    {
        RunOptions o;
        o.outputDir = L"out";
        o.outputName = c.pattern;
        o.format = c.format;
        std::vector<SetFile> set;
        ASSERT_TRUE(NameOutputs(o, {c.input}, &set).IsOk()) << Narrow(c.input);
        EXPECT_EQ(Narrow(set[0].output), Narrow(c.output)) << Narrow(c.input);
    }
}

TEST(FileSet, TwoInputsWithOneOutputAreRefused)
{
    RunOptions o;
    o.outputDir = L"out\\";
    std::vector<SetFile> set;
    // The names differ only in case, which is still one file on Windows. The folder's own trailing
    // backslash is not doubled in the path.
    const ToolResult r = NameOutputs(o, {L"a\\clip.mkv", L"b\\CLIP.mkv"}, &set);
    EXPECT_EQ(r.Code(), kExitUsage);
    EXPECT_NE(r.Message().find(L"would both be written to out\\CLIP.mkv"), std::wstring::npos)
        << Narrow(r.Message());
    EXPECT_TRUE(NameOutputs(o, {L"a\\clip.mkv", L"b\\clip.mp4"}, &set).IsOk());
}

} // namespace

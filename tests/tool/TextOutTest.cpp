// What the program writes under the Linux wrapper: the paths as the user gave them.
#include <gtest/gtest.h>

#include "TextOut.h"

namespace
{

// Runs LinuxPathsIn over a table of messages and compares each whole result: a path on drive Z, in
// either case, loses the drive and turns its backslashes round, while relative paths, other
// drives, longer words before the colon and lone backslashes stay as they are.
TEST(TextOut, ZDrivePathsAreShownAsLinuxPaths)
{
    const struct
    {
        const wchar_t *text;
        const wchar_t *shown;
    } cases[] = {
        {L"input file not found: Z:\\tmp\\a b.mp4", L"input file not found: /tmp/a b.mp4"},
        {L"output: Z:\\out\\x.mkv, libx264", L"output: /out/x.mkv, libx264"},
        {L"(z:\\work\\QXVAdd.dll)\nnext \\ line", L"(/work/QXVAdd.dll)\nnext \\ line"},
        {L"two: Z:\\a\\b and Z:\\c", L"two: /a/b and /c"},
        {L"relative\\name.mp4 stays", L"relative\\name.mp4 stays"},
        {L"C:\\windows\\x.dll stays", L"C:\\windows\\x.dll stays"},
        {L"XYZ:\\ is no drive", L"XYZ:\\ is no drive"},
        {L"Z:\\", L"/"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LinuxPathsIn(c.text), c.shown);
}

} // namespace

// Command lines for the programs the tool starts: whatever an argument
// holds, the child's runtime splits the line back into the same arguments.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "CommandLine.h"

namespace
{

// Splits a line with the system's own parser. The strings and the pointer array are one
// allocation, so they are copied out before the single LocalFree.
std::vector<std::wstring> Split(const std::wstring &line)
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(line.c_str(), &argc);
    std::vector<std::wstring> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    LocalFree(argv);
    return args;
}

TEST(CommandLine, EveryArgumentComesBackAsItWas)
{
    const std::vector<std::wstring> arguments = {
        L"plain",
        L"",
        L"with space",
        L"tab\there",
        L"new\nline",
        L"say \"hi\"",
        L"\"",
        L"\\",
        L"trailing\\",
        L"two trailing\\\\",
        L"back\\slash inside",
        L"quote after backslashes\\\\\"",
        L"\\\\server\\share\\with space\\",
        L"Z:\\tmp\\in put & more %PATH% ^!.mp4",
        L"format=pix_fmts=bgr24|gray",
        L"scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
        L"caf\u00e9 \u65e5\u672c",
        L"-metadata",
        L"title=a \"quoted\" title\\",
    };
    const std::wstring program = L"C:\\Program Files\\ffmpeg\\bin\\ffmpeg.exe";
    const std::vector<std::wstring> parsed = Split(JoinCommandLine(program, arguments));
    // This stops the test on a mismatch, because the loop below indexes parsed by the argument
    // count; the extra one is the program.
    ASSERT_EQ(parsed.size(), arguments.size() + 1);
    EXPECT_EQ(parsed[0], program);
    for (size_t i = 0; i < arguments.size(); ++i)
        EXPECT_EQ(parsed[i + 1], arguments[i]) << "argument " << i;
}

TEST(CommandLine, QuotesOnlyWhatNeedsIt)
{
    const struct
    {
        const wchar_t *argument;
        const wchar_t *quoted;
    } cases[] = {
        {L"-i", L"-i"},
        {L"C:\\a\\b.mp4", L"C:\\a\\b.mp4"},
        {L"", L"\"\""},
        {L"a b", L"\"a b\""},
        {L"a\\ b\\", L"\"a\\ b\\\\\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QuoteArgument(c.argument), c.quoted) << c.argument;
}

// The parser reads a quoted program name up to the next quote and knows no escape there, so such a
// name cannot be expressed. An empty line is the refusal, for an empty name too.
TEST(CommandLine, RefusesAProgramNameWithAQuote)
{
    EXPECT_TRUE(JoinCommandLine(L"C:\\a\"b.exe", {L"x"}).empty());
    EXPECT_TRUE(JoinCommandLine(L"", {L"x"}).empty());
}

} // namespace

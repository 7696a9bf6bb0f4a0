/*
 * Checks the values of the reporting and file-set options and the combinations they may appear in.
 * The Parse functions store a value only after it has passed, and CheckOutputName admits the
 * patterns that ExpandOutputName fills in for an input. CheckReports holds the rules for a single
 * run, CheckSetCombination those for a set, and both return a usage error at the first conflict
 * they meet. Behind several of the rules is that standard output can carry one thing only: the
 * video, the JSON or the progress blocks.
 */
#include "SetOptions.h"

#include <cwctype>

#include "OptionValues.h"
#include "OutputFormats.h"
#include "WrittenPaths.h"

namespace
{

// CheckReports compares against this to tell whether --output-name was given, so it must equal the
// pattern RunOptions starts with; otherwise plain single runs would be refused. Spelling out this
// same pattern passes as if the option were absent.
constexpr wchar_t kDefaultOutputName[] = L"{name}{ext}";

} // namespace

ToolResult ParseProgressTarget(const std::wstring &option, const std::wstring &value, std::wstring *pTarget)
{
    if (value.empty())
        return UsageError(option + L": give a file, pipe:1 (standard output) or pipe:2 (standard error)");
    // Other values with the pipe: prefix are refused here, so that pipe:3 is not taken for a file
    // name.
    if (value.compare(0, 5, L"pipe:") == 0 && value != L"pipe:1" && value != L"pipe:2")
        return UsageError(option + L" " + value +
                          L": the pipes are pipe:1 (standard output) and pipe:2 "
                          L"(standard error)");
    *pTarget = value;
    return ToolResult::Ok();
}

ToolResult ParseFormat(const std::wstring &option, const std::wstring &value, std::wstring *pFormat)
{
    // Drops one leading dot, so .MKV ends up as mkv. For an empty value the comparison is unequal
    // and substr(1), which would throw, is not reached.
    std::wstring ext = value.compare(0, 1, L".") == 0 ? value.substr(1) : value;
    for (wchar_t &c : ext)
        c = static_cast<wchar_t>(std::towlower(c));
    // avi is accepted without asking FindContainer, and "-" is turned down whatever FindContainer
    // would say of it.
    if (ext != L"avi" && (ext == L"-" || !FindContainer(ext)))
        return UsageError(option + L" " + value + L": the outputs are avi, or " + EncodedExtensions());
    *pFormat = ext;
    return ToolResult::Ok();
}

ToolResult CheckOutputName(const std::wstring &option, const std::wstring &pattern)
{
    if (pattern.empty())
        return UsageError(option + L": give a name pattern such as {name}{ext} or {name}-clean.mkv");
    if (pattern.find_first_of(L"\\/:") != std::wstring::npos)
        return UsageError(option + L" " + pattern +
                          L": a name without a folder (the folder is --output-dir's)");
    // Each opening brace has to start a known field. One that is never closed leaves `field` empty
    // and fails the same test. {ext} may be absent, as in {name}-clean.mkv, but {name} is required
    // further down.
    for (size_t at = pattern.find(L'{'); at != std::wstring::npos; at = pattern.find(L'{', at + 1))
    {
        const size_t end = pattern.find(L'}', at);
        const std::wstring field =
            end == std::wstring::npos ? std::wstring() : pattern.substr(at, end - at + 1);
        if (field != L"{name}" && field != L"{ext}")
            return UsageError(option + L" " + pattern + L": the fields are {name} and {ext}");
    }
    if (pattern.find(L"{name}") == std::wstring::npos)
        return UsageError(option + L" " + pattern + L": the name needs {name}, as every file gets its own");
    return ToolResult::Ok();
}

std::wstring ExpandOutputName(const std::wstring &pattern, const std::wstring &baseName,
                              const std::wstring &extension)
{
    std::wstring name;
    // A single pass over the pattern: inserted text is not scanned again, so a base name that
    // itself contains {ext} keeps it literally. {name}-clean{ext} with a and mkv gives
    // a-clean.mkv.
    for (size_t i = 0; i < pattern.size();)
    {
        if (pattern.compare(i, 6, L"{name}") == 0)
        {
            name += baseName;
            i += 6;
        }
        else if (pattern.compare(i, 5, L"{ext}") == 0)
        {
            name += L"." + extension;
            i += 5;
        }
        else
            name += pattern[i++];
    }
    return name;
}

ToolResult CheckReportFiles(const RunOptions &o, const std::wstring &input, const std::wstring &output)
{
    // A pipe or "-" replaces no file and takes no part in the comparison; with neither report
    // going to a file there is nothing to compare.
    const bool progressFile = !o.progressTarget.empty() && o.progressTarget.compare(0, 5, L"pipe:") != 0;
    const bool summaryFile = !o.summaryJson.empty() && o.summaryJson != L"-";
    if (!progressFile && !summaryFile)
        return ToolResult::Ok();
    CWrittenPaths paths(input);
    if (!output.empty() && output != L"-")
        paths.AddFile(output, L"output");
    if (!o.filter.saveSettings.empty())
        paths.AddFile(o.filter.saveSettings, L"settings file");
    if (progressFile)
        paths.AddFile(o.progressTarget, L"progress file");
    if (summaryFile)
        paths.AddFile(o.summaryJson, L"summary file");
    // Fixed names are compared, not looked for: the reports replace theirs.
    return paths.Check(true);
}

Stream SummaryStream(const RunOptions &o)
{
    return o.OutputOnStdout() || o.summaryJson == L"-" || o.progressTarget == L"pipe:1" ? Stream::Err
                                                                                        : Stream::Out;
}

bool OwnedBySet(const OptionRow &row)
{
    if (row.group == OptionGroup::Set)
        return true;
    // A row may have no long name, and building the string below from a null pointer would be
    // undefined behaviour.
    if (!row.longName)
        return false;
    const std::wstring name = row.longName;
    // These three are matched by name, whatever group their rows are in.
    return name == L"progress" || name == L"summary-json" || name == L"process-broker";
}

ToolResult CheckReports(const RunOptions &o)
{
    if (o.progressTarget == L"pipe:1" && o.OutputOnStdout())
        return UsageError(
            L"--progress pipe:1: standard output carries the video stream; use pipe:2 or a file");
    if (o.summaryJson == L"-" && o.OutputOnStdout())
        return UsageError(L"--summary-json -: standard output carries the video stream; give a file");
    if (o.progressTarget == L"pipe:1" && o.summaryJson == L"-")
        return UsageError(L"--progress pipe:1 and --summary-json - would share standard output: give one a "
                          L"file (or pipe:2)");
    if (!o.format.empty() || o.jobs || o.outputName != kDefaultOutputName)
        return UsageError(L"--format, --output-name and --jobs go with --output-dir DIR; a single output "
                          L"takes its type from its name (-o FILE)");
    return ToolResult::Ok();
}

ToolResult CheckSetCombination(RunOptions &o, const std::wstring &clipOption)
{
    // A request for help passes whatever else was given with it.
    if (o.help)
        return ToolResult::Ok();
    if (o.inputs.empty())
        return UsageError(L"--output-dir runs input files: give the files, folders or globs to run");
    if (!o.output.empty())
        return UsageError(L"--output-dir and -o exclude each other: the outputs are named by --output-name");
    // clipOption is the option text to quote in the message; --length is named only when that is
    // empty.
    if (!clipOption.empty() || o.lengthGiven)
        return UsageError((clipOption.empty() ? std::wstring(L"--length") : clipOption) +
                          L" sets the built-in clip; a set of files reads files");
    const struct
    {
        bool given;
        const wchar_t *option;
    } alone[] = {
        {o.nullOutput, L"--null"},
        {o.preview, L"--preview"},
        {o.snapshots.Enabled(), L"--png"},
        {o.Device(), L"--device"},
        {o.listDevices, L"--list-devices"},
        {o.filter.editDefaults, L"--edit-defaults"},
        {o.filter.showProperties, L"--properties"},
        {!o.filter.saveSettings.empty(), L"--save-settings"},
    };
    // The first entry that is set, in table order, is the one named: with both --null and --png
    // given, the message speaks of --null.
    for (const auto &a : alone)
        if (a.given)
            return UsageError(std::wstring(a.option) + L" goes with a single run, not with --output-dir");
    // The same rule as in CheckReports, which cannot be called for a set: its last test refuses
    // --format, --jobs and a changed --output-name, the very options a set uses.
    if (o.progressTarget == L"pipe:1" && o.summaryJson == L"-")
        return UsageError(L"--progress pipe:1 and --summary-json - would share standard output: give one a "
                          L"file (or pipe:2)");
    return ToolResult::Ok();
}

/*
 * Turns the -o name and the encoder options into checked settings before a run starts.
 * ClassifyOutput has to come first, because CheckEncodeOptions relies on the outputKind and
 * outputExtension it stores. ParseEncoderOption works on one option at a time and appends to a
 * list that the caller owns. Bad input comes back as a kExitUsage result whose message names the
 * option at fault.
 */
#include "OutputOptions.h"

#include <cwctype>

#include "OutputFormats.h"
#include "TextOut.h"

// NAME=VALUE (or NAME alone) becomes the ffmpeg arguments -NAME VALUE. Each
// stays one argument: nothing is split or interpreted by a shell.
ToolResult ParseEncoderOption(const std::wstring &option, const std::wstring &value,
                              std::vector<std::wstring> *pExtra)
{
    // Only the first = separates, so a value may hold more of them: a=b=c gives -a and b=c.
    // Without any =, eq is npos and substr takes the whole text as the name.
    const size_t eq = value.find(L'=');
    const std::wstring name = value.substr(0, eq);
    // A leading - is refused since the code adds its own. The colon is allowed for names with a
    // stream specifier, such as q:v.
    bool ok = !name.empty() && name[0] != L'-' && name.size() <= 64;
    for (wchar_t c : name)
        ok = ok && ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                    c == L'_' || c == L'-' || c == L':');
    if (!ok)
        return ToolResult(
            kExitUsage,
            option + L" " + value +
                L": an ffmpeg encoder option as NAME=VALUE, e.g. preset=slow or tune=film (NAME without the "
                L"leading -)");
    // The list is touched only after the check has passed. NAME= still adds an empty second
    // argument, while NAME alone adds none, which is how a flag without a value is given.
    pExtra->push_back(L"-" + name);
    if (eq != std::wstring::npos)
        pExtra->push_back(value.substr(eq + 1));
    return ToolResult::Ok();
}

// The output's kind from its name: the extension, or "-" for standard output.
ToolResult ClassifyOutput(RunOptions &o)
{
    if (o.output.empty())
        return ToolResult::Ok();
    if (o.output == L"-")
    {
        o.outputKind = OutputKind::Stream;
        o.outputExtension = L"-";
        return ToolResult::Ok();
    }
    // A dot counts only behind the last separator, so dir.v2\clip has no extension and is refused
    // instead of being read as type "v2\clip". The colon covers drive names.
    const size_t slash = o.output.find_last_of(L"\\/:");
    const size_t dot = o.output.find_last_of(L'.');
    std::wstring extension;
    if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash))
        extension = o.output.substr(dot + 1);
    for (wchar_t &c : extension)
        c = static_cast<wchar_t>(towlower(c));
    o.outputExtension = extension;
    // The "-" extension is reserved for the stream set up above; the test keeps a file named
    // clip.- from matching it in FindContainer. Case is already folded, so clip.MP4 arrives here
    // as mp4.
    if (extension == L"avi")
        o.outputKind = OutputKind::Avi;
    else if (extension != L"-" && FindContainer(extension))
        o.outputKind = OutputKind::Encoded;
    else
        return ToolResult(
            kExitUsage,
            L"-o " + o.output + L": the output's type comes from its name: .avi (uncompressed), " +
                EncodedExtensions() +
                L" (encoded by ffmpeg), or - for a stream on standard output (e.g. -o - | ffplay -)");
    return ToolResult::Ok();
}

// Without an output that ffmpeg encodes, encoder options are refused rather than silently ignored.
// Otherwise --quality passes only for a known encoder that has a quality setting and a value
// within its range; an unknown encoder is accepted as long as no quality is given.
ToolResult CheckEncodeOptions(const RunOptions &o)
{
    const EncodeOptions &e = o.encode;
    const bool encoded = o.outputKind == OutputKind::Encoded || o.outputKind == OutputKind::Stream;
    if (!encoded && (!e.codec.empty() || e.quality || !e.extra.empty()))
        return ToolResult(
            kExitUsage,
            L"--codec, --quality and --encoder-option go with an output that ffmpeg encodes: -o FILE with " +
                EncodedExtensions());
    if (!encoded)
        return ToolResult::Ok();
    // The key is the extension from ClassifyOutput, "-" for a stream, so FindContainer has to know
    // both kinds. The container's own codec is used only when --codec was not given.
    const ContainerFormat *pContainer = FindContainer(o.outputExtension);
    const VideoEncoder encoder = ResolveVideoEncoder(e.codec.empty() ? pContainer->videoCodec : e.codec);
    if (e.quality && encoder.known && !encoder.qualityOption)
        return ToolResult(
            kExitUsage,
            Format(L"--quality: the encoder %ls has no quality setting%ls; give its own options with "
                   L"--encoder-option",
                   encoder.name.c_str(), encoder.lossless ? L" (it is lossless)" : L""));
    // Both limits are included: with the 0 to 51 that the help gives for h264, 51 passes and 52
    // fails.
    if (e.quality && encoder.known && (*e.quality < encoder.minQuality || *e.quality > encoder.maxQuality))
        return ToolResult(kExitUsage, Format(L"--quality %u: %ls takes %u (best) to %u", *e.quality,
                                             encoder.name.c_str(), encoder.minQuality, encoder.maxQuality));
    if (e.quality && !encoder.known)
        return ToolResult(kExitUsage,
                          Format(L"--quality: the tool does not know how %ls sets its quality; give it with "
                                 L"--encoder-option (e.g. crf=20 or q:v=3)",
                                 encoder.name.c_str()));
    return ToolResult::Ok();
}

/*
 * Runs ffmpeg as a child process and turns the NUT stream on its output pipe into raw frames.
 * Launch starts the child and puts the demuxer on the pipe, Open reads the headers and fills
 * m_Info, ReadFrame delivers one picture per call, and Finish ends the child and evaluates its
 * log. Cancel ends the child, which also ends a read that is waiting on the pipe; m_bCancelled
 * then tells this apart from a normal end of the stream.
 */
#include "FfmpegReader.h"

#include <cwchar>
#include <thread>

#include "TextOut.h"

namespace
{

std::wstring Wide(const std::string &text)
{
    return std::wstring(text.begin(), text.end()); // the demuxer's reasons are ASCII
}

} // namespace

bool CFfmpegReader::CPipeSource::Read(void *pData, size_t cb, size_t *pRead)
{
    // Large reads: a frame goes from the pipe into the sample in few calls.
    DWORD got = 0;
    // At most 1 MB per call, which also keeps the size within a DWORD. Fewer bytes than asked for
    // are fine, as the demuxer calls again for the rest.
    const DWORD want = static_cast<DWORD>(cb < (1u << 20) ? cb : (1u << 20));
    if (!ReadFile(hPipe, pData, want, &got, nullptr))
    {
        const DWORD error = GetLastError();
        *pRead = 0;
        // Success with 0 bytes means the end to the demuxer; any other error returns false, which
        // it reports as a failed read.
        return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF; // the writer has gone: the end
    }
    *pRead = got;
    return true;
}

CFfmpegReader::CFfmpegReader(CChildLauncher &launcher, std::wstring ffmpeg)
    : m_Launcher(launcher)
    , m_ffmpeg(std::move(ffmpeg))
{
}

CFfmpegReader::~CFfmpegReader()
{
    // A reader given up halfway still ends its child and deletes the log file; after an earlier
    // Finish this does nothing.
    Finish(true);
}

ToolResult CFfmpegReader::Start(const std::wstring &input, const ImageSequence &sequence,
                                const MediaProbe &probe, HANDLE hInterrupt)
{
    ToolResult r = Launch(input, sequence);
    return r ? Open(probe, hInterrupt) : r;
}

ToolResult CFfmpegReader::Launch(const std::wstring &input, const ImageSequence &sequence)
{
    m_input = input;
    m_logFile = m_Launcher.TemporaryFile(L"decoder.log");
    ChildCommand command;
    command.program = m_ffmpeg;
    command.args = DecoderArguments(input, sequence);
    command.output = ChildOutput::Pipe;
    command.logFile = m_logFile;
    command.role = L"decoder";
    ToolResult r = m_Launcher.Start(command, &m_pChild);
    if (!r)
        return r;
    m_Pipe.hPipe = m_pChild->Output();
    m_pDemuxer = std::make_unique<qx::nut::CDemuxer>(m_Pipe);
    return ToolResult::Ok();
}

ToolResult CFfmpegReader::Open(const MediaProbe &probe, HANDLE hInterrupt)
{
    const std::wstring &input = m_input;
    if (!m_pDemuxer)
        return ToolResult(kExitFailure, L"the decoder was not started");

    // The headers come once ffmpeg has opened the input and decoded a frame;
    // Ctrl+C meanwhile ends the decoder, which ends the wait.
    HANDLE hDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The demuxer's Open blocks on the pipe, so a second thread waits for the interrupt. Without
    // an interrupt handle it waits for hDone alone. It uses locals by reference and must be joined
    // before hDone is closed.
    std::thread watcher([&] {
        HANDLE waits[2] = {hDone, hInterrupt};
        if (WaitForMultipleObjects(hInterrupt ? 2 : 1, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
            Cancel();
    });
    std::string error;
    const bool opened = m_pDemuxer->Open(&error);
    SetEvent(hDone);
    watcher.join();
    CloseHandle(hDone);
    // Tested before `opened`, because ending the decoder also makes the headers fail, and that
    // would be reported as an unreadable input.
    if (m_bCancelled)
        return ToolResult(kExitInterrupted, L"interrupted");
    if (!opened)
    {
        // Finish comes first because it fills m_errors from the log. ffmpeg's own lines explain
        // more than the demuxer's error, which is used only if there are none.
        Finish(true);
        std::wstring reason;
        for (const std::wstring &line : m_errors)
            reason += (reason.empty() ? L"" : L"; ") + line;
        if (reason.empty())
            reason = Wide(error);
        return ToolResult(kExitInput,
                          Format(L"ffmpeg cannot read %ls as video: %ls", input.c_str(), reason.c_str()));
    }

    const qx::nut::StreamInfo &s = m_pDemuxer->Streams()[0];
    // The fourcc for BGR24 is the letters BGR and a byte of 24 (0x18), the bits per pixel. The
    // size limit keeps the casts to int32_t below in range.
    if (s.streamClass != qx::nut::kClassVideo ||
        (s.fourcc != "Y800" && s.fourcc != std::string("BGR\x18", 4)) || s.width == 0 || s.height == 0 ||
        s.width > 65536 || s.height > 65536)
    {
        Cancel();
        return ToolResult(kExitFailure, L"ffmpeg's stream holds no BGR24 or 8-bit gray frames");
    }
    m_Info.width = static_cast<int32_t>(s.width);
    m_Info.height = static_cast<int32_t>(s.height);
    m_Info.gray = s.fourcc == "Y800";
    // The stream's nominal rate, else what ffprobe found.
    auto rate = s.info.find("r_frame_rate");
    unsigned long num = 0, den = 0;
    // Both numbers must be nonzero, so "0/0" falls through to the probe's rate. If that is missing
    // too, m_Info keeps the rate it started with.
    if (rate != s.info.end() && sscanf(rate->second.c_str(), "%lu/%lu", &num, &den) == 2 && num && den)
    {
        m_Info.rateNum = static_cast<uint32_t>(num);
        m_Info.rateDen = static_cast<uint32_t>(den);
    }
    else if (probe.rateNum && probe.rateDen)
    {
        m_Info.rateNum = probe.rateNum;
        m_Info.rateDen = probe.rateDen;
    }
    return ToolResult::Ok();
}

HRESULT CFfmpegReader::ReadFrame(uint8_t *pDest, REFERENCE_TIME *pStart)
{
    if (!m_pDemuxer)
        return E_UNEXPECTED;
    for (;;)
    {
        qx::nut::FrameHeader h;
        std::string error;
        const qx::nut::ReadStatus status = m_pDemuxer->NextFrame(&h, &error);
        // Tested before the status: ending the decoder breaks the pipe, which could otherwise pass
        // for the regular end or an error.
        if (m_bCancelled)
            return E_ABORT;
        if (status == qx::nut::ReadStatus::End)
            return S_FALSE;
        if (status == qx::nut::ReadStatus::Error)
        {
            m_failure = L"ffmpeg's stream broke off: " + Wide(error);
            return E_FAIL;
        }
        // Other streams and empty frames hold no picture for the caller; their data is skipped and
        // the loop goes on.
        if (h.stream != 0 || h.size == 0)
        {
            if (!m_pDemuxer->SkipPayload(&error))
            {
                m_failure = L"ffmpeg's stream broke off: " + Wide(error);
                return E_FAIL;
            }
            continue;
        }
        // ReadPayload writes h.size bytes without knowing the size of pDest, so a frame of another
        // size has to be refused before it.
        if (h.size != m_Info.FrameBytes())
        {
            m_failure =
                Format(L"the frame size changed during the stream (%llu bytes where %llu were expected); "
                       L"a run keeps one frame size",
                       static_cast<unsigned long long>(h.size),
                       static_cast<unsigned long long>(m_Info.FrameBytes()));
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        if (!m_pDemuxer->ReadPayload(pDest, &error))
        {
            if (m_bCancelled)
                return E_ABORT;
            m_failure = L"ffmpeg's stream broke off: " + Wide(error);
            return E_FAIL;
        }
        *pStart = m_pDemuxer->ToReferenceTime(0, h.pts);
        return S_OK;
    }
}

void CFfmpegReader::Cancel()
{
    // The flag is set before the child ends, so that a read which fails because of it already
    // finds the flag.
    InterlockedExchange(&m_bCancelled, 1);
    if (m_pChild)
        m_pChild->Terminate();
}

void CFfmpegReader::Finish(bool bStoppedEarly)
{
    // Only the first call after a successful Launch does the work; later ones keep the counts,
    // errors and exit code it found.
    if (m_bFinished || !m_pChild)
        return;
    m_bFinished = true;
    if (bStoppedEarly)
        m_pChild->Terminate();
    // At the end of its stream ffmpeg is done or about to be.
    m_pChild->CloseOutput();
    // A decoder that has not ended within 10 seconds is terminated. The log is read only after the
    // process has ended, when it is complete.
    if (!m_pChild->Wait(10000, &m_nExitCode))
    {
        m_pChild->Terminate();
        m_pChild->Wait(INFINITE, &m_nExitCode);
    }
    const std::wstring log = ReadTextFile(m_logFile, 16 << 20);
    DeleteFileW(m_logFile.c_str());
    m_Counts = ParseDecoderLog(log);
    m_errors = ErrorLines(log);
    m_pChild.reset();
}

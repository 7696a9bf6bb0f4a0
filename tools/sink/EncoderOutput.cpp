/*
 * Sends frames as a NUT stream to an ffmpeg child's input or, without a launcher, to standard
 * output. The calls go Open, Begin, OnFrame for each frame, then Commit, Abandon or Discard.
 * OnFrame packs a frame into a buffer of m_Writer, whose thread passes it to the muxer, which
 * writes through m_Pipe. The ways to end all go through EndEncoder, which stops that thread before
 * it closes the pipe. The first refused write is kept in m_failure, since ffmpeg's exit code alone
 * may not show it.
 */
#include "EncoderOutput.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "TextOut.h"

// Loops because WriteFile takes a 32-bit length and may write less than asked: 150 MiB go as 64,
// 64 and 22 MiB. A write of 0 bytes counts as a failure, else the loop could spin for ever.
bool CEncoderOutput::CHandleSink::Write(const void *pData, size_t cb)
{
    const auto *p = static_cast<const uint8_t *>(pData);
    while (cb > 0)
    {
        const DWORD chunk = static_cast<DWORD>(cb < (64u << 20) ? cb : (64u << 20));
        DWORD written = 0;
        if (!WriteFile(hPipe, p, chunk, &written, nullptr) || written == 0)
            return false;
        p += written;
        cb -= written;
    }
    return true;
}

CEncoderOutput::CEncoderOutput() = default;

CEncoderOutput::~CEncoderOutput()
{
    if (!m_bEnded)
        Discard();
}

std::wstring CEncoderOutput::Target() const
{
    return m_bStdout ? std::wstring(L"standard output") : m_File.Target();
}

ToolResult CEncoderOutput::Open(const std::wstring &target, bool overwrite)
{
    // With standard output m_File is never opened, which is why the later steps test m_bStdout
    // before they touch it.
    m_bStdout = target.empty();
    if (m_bStdout)
        return ToolResult::Ok();
    ToolResult r = m_File.Open(target, overwrite);
    if (r)
        m_File.HandOver(); // ffmpeg writes it
    return r;
}

ToolResult CEncoderOutput::Begin(CChildLauncher *pLauncher, const std::wstring &ffmpeg, EncoderPlan plan,
                                 const VideoGeometry &geometry, uint32_t rateNum, uint32_t rateDen,
                                 HANDLE hAbort)
{
    m_hAbort = hAbort;
    m_Plan = std::move(plan);
    m_Geometry = geometry;
    // The nominal frame length in 100 ns units, worked out doubled so that it rounds to the
    // nearest: 30000/1001 gives 667333, plus 1, halved is 333667. A rate with a zero in it leaves
    // m_tFrame at 0, and its users then take 400000 (40 ms).
    if (rateNum && rateDen)
        m_tFrame = static_cast<REFERENCE_TIME>((20000000ull * rateDen / rateNum + 1) / 2);

    m_pLauncher = pLauncher;
    m_ffmpeg = ffmpeg;
    if (pLauncher)
    {
        m_Plan.output = m_bStdout ? std::wstring() : m_File.Temporary();
        m_Plan.width = static_cast<uint32_t>(geometry.width);
        m_Plan.height = static_cast<uint32_t>(geometry.Rows());
        m_logFile = pLauncher->TemporaryFile(L"encoder.log");
        ChildCommand command;
        command.program = ffmpeg;
        command.args = EncoderArguments(m_Plan);
        command.input = ChildInput::Pipe;
        command.output = m_bStdout ? ChildOutput::Inherit : ChildOutput::None;
        command.logFile = m_logFile;
        command.role = L"encoder";
        ToolResult r = pLauncher->Start(command, &m_pChild);
        // m_pMuxer is still null here, so OnFrame refuses frames after a failed start.
        if (!r)
            return r;
        m_Pipe.hPipe = m_pChild->Input();
    }
    else
        m_Pipe.hPipe = GetStdHandle(STD_OUTPUT_HANDLE);

    m_pMuxer = std::make_unique<qx::nut::CMuxer>(m_Pipe);
    qx::nut::VideoStreamFormat format;
    format.fourcc = qx::nut::RawVideoFourcc(geometry.bitCount == 8);
    format.width = static_cast<uint32_t>(geometry.width);
    format.height = static_cast<uint32_t>(geometry.Rows());
    format.rateNum = rateNum;
    format.rateDen = rateDen;
    // The headers go out on this thread, before the writer thread exists, so they are sure to
    // precede the first frame.
    if (!m_pMuxer->WriteHeaders(format))
    {
        ToolResult ended = EndEncoder(true);
        return ended ? ToolResult(kExitOutput, L"cannot write to " + Target() + L": the pipe is closed")
                     : ended;
    }
    // A few frames queued: enough to ride out the encoder's uneven reads,
    // few enough for large frames in a 32-bit process.
    const size_t cbFrame = geometry.RowBytes() * static_cast<size_t>(geometry.Rows());
    // The floor of 2 wins over the byte budget: frames of 24,883,200 bytes fit once into 32 MiB
    // but still get 2 buffers, while frames of 6,220,800 bytes would fit 5 times and get 4.
    const size_t buffers = std::clamp<size_t>(kQueuedBytes / cbFrame, 2, kMaxQueuedFrames);
    if (!m_Writer.Start(cbFrame, buffers, [this](REFERENCE_TIME t, const uint8_t *p, size_t cb) {
            return m_pMuxer->WriteFrame(t, p, cb);
        }))
    {
        (void)EndEncoder(true);
        return ToolResult(kExitFailure,
                          Format(L"no memory for %zu output frames of %zu bytes", buffers, cbFrame));
    }
    return ToolResult::Ok();
}

void CEncoderOutput::Pack(const FrameView &frame, uint8_t *pDest) const
{
    const VideoGeometry &g = *frame.pGeometry;
    const size_t cbRow = g.RowBytes();
    // Rows already top-down and without padding are copied in one piece.
    if (g.TopDown() && g.stride == cbRow)
    {
        memcpy(pDest, frame.pData, cbRow * static_cast<size_t>(g.Rows()));
        return;
    }
    // Otherwise each row is placed by its number in the picture and its padding is left out: rows
    // of 9 bytes in a stride of 12 land at 0, 9 and 18.
    for (int32_t y = 0; y < g.Rows(); ++y)
        memcpy(pDest + static_cast<size_t>(y) * cbRow, g.Row(frame.pData, y), cbRow);
}

HRESULT CEncoderOutput::OnFrame(const FrameView &frame)
{
    if (!m_pMuxer)
        return E_UNEXPECTED;
    uint8_t *pSlot = nullptr;
    switch (m_Writer.Acquire(m_hAbort, &pSlot))
    {
    case CFrameWriteQueue::Slot::Ready:
        break;
    case CFrameWriteQueue::Slot::Aborted:
        return S_FALSE; // the graph is stopping
    case CFrameWriteQueue::Slot::Failed:
        // The failure belongs to an earlier frame, as the write happens on the other thread; a
        // reason already kept is not replaced.
        if (m_failure.IsOk())
            m_failure = StoppedEarly();
        return HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE);
    }
    Pack(frame, pSlot);
    // A frame without a time gets one from its index: at 333667 per frame, index 3 starts at
    // 1001001.
    const REFERENCE_TIME t = frame.bHasTime
                                 ? frame.tStart
                                 : static_cast<REFERENCE_TIME>(frame.index) * (m_tFrame ? m_tFrame : 400000);
    m_Writer.Submit(t);
    m_tBeforeLast = m_tLast;
    m_tLast = t;
    ++m_nFrames;
    return S_OK;
}

ToolResult CEncoderOutput::StoppedEarly() const
{
    return ToolResult(kExitOutput,
                      Format(L"ffmpeg stopped taking frames for %ls before the stream ended; %ls",
                             Target().c_str(),
                             m_bStdout ? L"the stream is cut short" : L"the file was not written"));
}

// Closes the stream and waits for ffmpeg; its errors when it failed.
ToolResult CEncoderOutput::EndEncoder(bool bAbort)
{
    // Set first, so that the destructor does not end the encoder again.
    m_bEnded = true;
    // An encoder ended takes a write it holds up with it.
    if (bAbort && m_pChild)
        m_pChild->Terminate();
    if (!bAbort && !m_Writer.Drain() && m_failure.IsOk())
        m_failure = StoppedEarly(); // after the stream's last frame
    // Stop drops what is queued, so a normal end drains before it. It also joins the thread, after
    // which nothing writes to the pipe that is closed below.
    m_Writer.Stop();
    if (!m_pChild)
        return ToolResult::Ok();
    // ffmpeg learns that the stream ended only when its input closes: one
    // that has ended already stopped early, though its exit code is 0.
    int code = 0;
    const bool bEndedFirst = !bAbort && m_pChild->Wait(0, &code);
    m_pChild->CloseInput();
    m_pChild->Wait(INFINITE, &code);
    // Read only once ffmpeg has exited, when its last messages are in the log.
    const std::wstring log = ReadTextFile(m_logFile);
    DeleteFileW(m_logFile.c_str());
    m_pChild.reset();
    // After an abort the exit code says nothing and is ignored. Otherwise code 0 is a success only
    // if ffmpeg was still running when its input closed; code 0 before that means it stopped
    // early, and other codes are reported with the log's error lines.
    if (bAbort || (code == 0 && !bEndedFirst))
        return ToolResult::Ok();
    if (code == 0)
        return StoppedEarly();
    std::wstring reason;
    for (const std::wstring &line : ErrorLines(log))
        reason += (reason.empty() ? L"" : L"; ") + line;
    return ToolResult(kExitOutput,
                      Format(L"ffmpeg could not write %ls (exit code %d)%ls%ls", Target().c_str(), code,
                             reason.empty() ? L"" : L": ", reason.c_str()));
}

// For frames at 0, 400000 and 1200000 the last one lasts 800000, so AudioEnd gives 2000000 units,
// or 0.2 seconds.
REFERENCE_TIME CEncoderOutput::LastFrameDuration() const
{
    // As long as the one before it, else the nominal frame.
    return m_nFrames > 1 ? m_tLast - m_tBeforeLast : (m_tFrame ? m_tFrame : 400000);
}

// Needs the encoder to have ended, since ffmpeg reads the finished staged file here. Commit
// therefore calls it after EndStream and before the file is moved.
ToolResult CEncoderOutput::CutAudio()
{
    // ffmpeg writes the cut copy beside the target under a staged name of
    // its own; the copy then goes back into the staged output, which keeps
    // its identity (the file Commit moves must be the one made for it).
    CStagedFile cut;
    ToolResult r = cut.Open(m_File.Target(), true);
    if (!r)
        return r;
    cut.HandOver();
    const std::wstring log = m_pLauncher->TemporaryFile(L"audio-cut.log");
    ChildCommand command;
    command.program = m_ffmpeg;
    command.args = AudioCutArguments(m_Plan, m_File.Temporary(), cut.Temporary(), AudioEnd());
    command.output = ChildOutput::None;
    command.logFile = log;
    command.role = L"audio cut";
    std::unique_ptr<CChildProcess> child;
    r = m_pLauncher->Start(command, &child);
    if (!r)
        return r;
    // Starts as a failure, so an exit code that was never filled in is not taken for success.
    int code = -1;
    child->Wait(INFINITE, &code);
    child.reset();
    std::wstring reason;
    for (const std::wstring &line : ErrorLines(ReadTextFile(log)))
        reason += (reason.empty() ? L"" : L"; ") + line;
    DeleteFileW(log.c_str());
    // The staged file has not been written to yet, so after a failed cut it still holds the whole
    // audio.
    if (code != 0)
        return ToolResult(kExitOutput, Format(L"ffmpeg could not cut the audio (exit code %d)%ls%ls", code,
                                              reason.empty() ? L"" : L": ", reason.c_str()));
    return CopyInto(cut.Temporary(), m_File.Temporary());
}

// Opens both files as they exist, without creating or truncating, and a link under either name is
// opened itself and not followed.
ToolResult CEncoderOutput::CopyInto(const std::wstring &from, const std::wstring &to)
{
    HANDLE hFrom = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    HANDLE hTo = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD error = hFrom == INVALID_HANDLE_VALUE || hTo == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    std::vector<uint8_t> buffer(1u << 20);
    // Copies in pieces of up to 1 MiB; a read of 0 bytes is the end of the source. A short write
    // without an error code becomes ERROR_WRITE_FAULT, so that it cannot pass as success.
    while (!error)
    {
        DWORD got = 0, put = 0;
        if (!ReadFile(hFrom, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            error = GetLastError();
        else if (got == 0)
            break;
        else if (!WriteFile(hTo, buffer.data(), got, &put, nullptr) || put != got)
            error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
    }
    // The cut copy may be shorter than what it overwrites: 80 MB over 100 MB would leave the last
    // 20 MB of the old file behind.
    if (!error && !SetEndOfFile(hTo))
        error = GetLastError();
    if (hFrom != INVALID_HANDLE_VALUE)
        CloseHandle(hFrom);
    if (hTo != INVALID_HANDLE_VALUE)
        CloseHandle(hTo);
    if (error)
        return ToolResult(kExitOutput,
                          L"cannot write the cut audio into " + to + L": " + DescribeWin32Error(error));
    return ToolResult::Ok();
}

ToolResult CEncoderOutput::EndStream()
{
    // A repeated call, such as Commit after EndStream, gets the stored result and does not wait
    // again.
    if (m_bEnded)
        return m_ended;
    // When the tool writes the stream itself there is no exit code, and EndEncoder returns Ok even
    // after a failed write; m_failure then holds the reason.
    m_ended = EndEncoder(false);
    // A write that failed after the last frame: as when the stream saw it.
    if (m_ended && !m_failure)
        m_ended = m_failure;
    return m_ended;
}

ToolResult CEncoderOutput::Commit()
{
    ToolResult r = EndStream();
    if (!r)
    {
        m_File.Discard();
        return r;
    }
    if (m_bStdout)
        return ToolResult::Ok();
    // A failed cut does not fail the commit: the reason stays in m_audioCut and the file is still
    // moved. Without a frame there is no end of video to cut at.
    if (m_bCutAudio && (m_Plan.CarriesAudio() || m_Plan.CarriesSubtitles()) && m_pLauncher && m_nFrames)
    {
        m_audioCut = CutAudio();
        m_bAudioCut = m_audioCut.IsOk();
    }
    return m_File.Commit();
}

ToolResult CEncoderOutput::Abandon()
{
    // Not an abort: ffmpeg may finish by itself, so that its exit code and messages can explain
    // why it refused frames.
    ToolResult r = EndEncoder(false);
    if (!m_bStdout)
        m_File.Discard();
    return r ? m_failure : r;
}

void CEncoderOutput::Discard()
{
    (void)EndEncoder(true);
    // Only after ffmpeg has ended, as a file it holds open might not be deletable.
    if (!m_bStdout)
        m_File.Discard();
}

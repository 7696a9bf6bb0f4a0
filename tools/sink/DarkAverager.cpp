/*
 * Adds up the bytes of the first m_nWanted frames in one sum per byte, then divides by the frames
 * that came and writes the result as a PNG. Geometry and sums come from the first frame, so Write
 * needs at least one frame before it.
 */
#include "DarkAverager.h"

#include "PngWriter.h"
#include "StagedFile.h"
#include "TextOut.h"

HRESULT CDarkAverager::OnFrame(const FrameView &frame)
{
    if (m_nFrames >= m_nWanted)
        return S_OK;
    const VideoGeometry &g = *frame.pGeometry;
    if (m_nFrames == 0)
    {
        m_Geometry = g;
        m_Sums.assign(g.frameSize, 0);
    }
    else if (g.frameSize != m_Geometry.frameSize || g.width != m_Geometry.width ||
             g.bitCount != m_Geometry.bitCount || g.height != m_Geometry.height)
        return VFW_E_TYPE_NOT_ACCEPTED; // one dark frame holds one size
    // A 32-bit sum holds 16,843,009 frames of bytes at 255 before it would wrap.
    for (size_t i = 0; i < m_Sums.size(); ++i)
        m_Sums[i] += frame.pData[i];
    ++m_nFrames;
    return S_OK;
}

std::vector<uint8_t> CDarkAverager::Mean() const
{
    std::vector<uint8_t> mean(m_Sums.size());
    if (m_nFrames == 0)
        return mean;
    // Half the divisor, added first, makes the integer division round: 4 frames summing to 10 give
    // (10 + 2) / 4 = 3, for a mean of 2.5.
    const uint64_t half = m_nFrames / 2;
    for (size_t i = 0; i < m_Sums.size(); ++i)
        mean[i] = static_cast<uint8_t>((m_Sums[i] + half) / m_nFrames);
    return mean;
}

ToolResult CDarkAverager::Write(const std::wstring &path, bool overwrite) const
{
    const std::vector<uint8_t> mean = Mean();
    qx::tool::CPngEncoder encoder;
    std::vector<uint8_t> scratch, png;
    EncodeSnapshot(encoder, m_Geometry, mean.data(), &scratch, &png);
    CStagedFile file;
    ToolResult r = file.Open(path, overwrite, L"dark frame");
    if (!r)
        return r;
    DWORD written = 0;
    if (!WriteFile(file.Handle(), png.data(), static_cast<DWORD>(png.size()), &written, nullptr) ||
        written != png.size())
        return ToolResult(kExitOutput, Format(L"cannot write the dark frame %ls: %ls", path.c_str(),
                                              DescribeWin32Error(GetLastError()).c_str()));
    return file.Commit();
}

// The NUT demuxer's headers: the main header with its frame codes, the
// stream headers, the info packets and the syncpoints.
#include "NutDemuxer.h"

#include "NutCursor.h"

namespace qx::nut
{

using detail::CCursor;
using detail::ConvertTs;

// Runs once, since ReadPacket skips repeats. It fills the time bases, the 256 frame codes and the
// elision headers, then gives m_Streams and m_LastPts the same length. m_bHeadersSeen is set last,
// so ParseStreamHeader and ParseSyncpoint refuse their packets until these tables exist.
bool CDemuxer::ParseMainHeader(const std::vector<uint8_t> &body, std::string *pError)
{
    CCursor c(body.data(), body.data() + body.size());
    m_nVersion = c.V();
    if (m_nVersion > 3)
        c.V(); // minor version
    const uint64_t streams = c.V();
    c.V(); // max_distance
    const uint64_t timeBases = c.V();
    if (!c.Ok() || m_nVersion < 2 || streams == 0 || streams > 256 || timeBases == 0 || timeBases > 256)
    {
        *pError = "a damaged NUT main header";
        return false;
    }
    for (uint64_t i = 0; i < timeBases; ++i)
    {
        const uint64_t num = c.V(), den = c.V();
        // ToReferenceTime hands den on as 32 bits, so a larger one must stop here.
        if (!num || !den || den >= (1ull << 31))
        {
            *pError = "a NUT time base out of range";
            return false;
        }
        m_TimeBases.emplace_back(num, den);
    }
    // These four keep their values from one table entry to the next, so an entry may omit them;
    // size and reserved count fall back to 0.
    int64_t tmpPts = 0;
    uint64_t tmpMul = 1, tmpStream = 0, tmpHeaderIndex = 0;
    for (int i = 0; i < 256 && c.Ok();)
    {
        const uint64_t tmpFlag = c.V();
        const uint64_t fields = c.V();
        if (fields > 0)
            tmpPts = c.S();
        if (fields > 1)
            tmpMul = c.V();
        if (fields > 2)
            tmpStream = c.V();
        const uint64_t tmpSize = fields > 3 ? c.V() : 0;
        const uint64_t tmpRes = fields > 4 ? c.V() : 0;
        // Without a count the run covers the remaining low sizes: a multiplier of 8 and size 0
        // give 8 codes with sizeLsb 0 to 7. A size of 9 would wrap to a huge count, which the
        // limit of 256 refuses.
        uint64_t count = fields > 5 ? c.V() : tmpMul - tmpSize;
        if (fields > 6)
            c.S(); // match time delta
        if (fields > 7)
            tmpHeaderIndex = c.V();
        for (uint64_t j = 8; j < fields && c.Ok(); ++j)
            c.V();
        if (!c.Ok() || count == 0 || count > 256 || tmpMul >= 16384 || tmpStream >= streams)
        {
            *pError = "a damaged NUT frame code table";
            return false;
        }
        for (uint64_t j = 0; j < count && i < 256; ++j, ++i)
        {
            // 'N' marks a packet and cannot be a frame code. Undoing j keeps the slot from using
            // up an item of the run: one starting at 'M' with size 0 gives 'M' sizeLsb 0 and 'O'
            // sizeLsb 1. At j = 0 the unsigned wrap is reversed by the loop's own increment.
            if (i == 'N')
            {
                m_Codes[i].flags = kInvalid;
                --j;
                continue;
            }
            FrameCode &code = m_Codes[i];
            code.flags = static_cast<uint32_t>(tmpFlag);
            code.stream = static_cast<uint32_t>(tmpStream);
            code.sizeMul = tmpMul;
            code.sizeLsb = tmpSize + j;
            code.ptsDelta = tmpPts;
            code.reservedCount = tmpRes;
            code.headerIndex = tmpHeaderIndex;
        }
    }
    // Entry 0 is the empty header, so index 0 passes ParseFrame's range check and means no
    // elision.
    m_ElisionHeaders.assign(1, std::vector<uint8_t>());
    if (c.Ok() && c.Left() > 0)
    {
        const uint64_t extra = c.V();
        for (uint64_t i = 0; i < extra && c.Ok(); ++i)
        {
            const std::string h = c.Bytes(256);
            m_ElisionHeaders.emplace_back(h.begin(), h.end());
        }
    }
    if (c.Ok() && m_nVersion > 3 && c.Left() > 0)
        m_nMainFlags = c.V();
    if (!c.Ok())
    {
        *pError = "a damaged NUT main header";
        return false;
    }
    m_Streams.assign(static_cast<size_t>(streams), StreamInfo());
    for (size_t i = 0; i < m_Streams.size(); ++i)
        m_Streams[i].id = static_cast<uint32_t>(i);
    m_LastPts.assign(static_cast<size_t>(streams), 0);
    m_bHeadersSeen = true;
    return true;
}

bool CDemuxer::ParseStreamHeader(const std::vector<uint8_t> &body, std::string *pError)
{
    if (!m_bHeadersSeen)
    {
        *pError = "a NUT stream header before the main header";
        return false;
    }
    CCursor c(body.data(), body.data() + body.size());
    const uint64_t id = c.V();
    if (!c.Ok() || id >= m_Streams.size())
    {
        *pError = "a NUT stream header for a stream that does not exist";
        return false;
    }
    // Working on a copy keeps id and info, and leaves the stored stream untouched if the header
    // turns out damaged.
    StreamInfo s = m_Streams[static_cast<size_t>(id)];
    s.streamClass = static_cast<uint32_t>(c.V());
    s.fourcc = c.Bytes(16);
    const uint64_t timeBase = c.V();
    s.msbPtsShift = static_cast<uint32_t>(c.V());
    c.V(); // max_pts_distance
    s.decodeDelay = static_cast<uint32_t>(c.V());
    c.V(); // stream flags
    const std::string data = c.Bytes(16 << 20);
    s.codecData.assign(data.begin(), data.end());
    if (s.streamClass == kClassVideo)
    {
        s.width = static_cast<uint32_t>(c.V());
        s.height = static_cast<uint32_t>(c.V());
    }
    // The shift limit bounds the power of two and the mask that ParseFrame builds from it.
    if (!c.Ok() || timeBase >= m_TimeBases.size() || s.msbPtsShift >= 16)
    {
        *pError = "a damaged NUT stream header";
        return false;
    }
    s.timeBaseNum = m_TimeBases[static_cast<size_t>(timeBase)].first;
    s.timeBaseDen = m_TimeBases[static_cast<size_t>(timeBase)].second;
    m_Streams[static_cast<size_t>(id)] = std::move(s);
    return true;
}

// Name and value pairs; the ones that apply to a stream (or to all) are kept
// as text.
bool CDemuxer::ParseInfo(const std::vector<uint8_t> &body, std::string *)
{
    CCursor c(body.data(), body.data() + body.size());
    // 0 addresses every stream, 1 the first one.
    const uint64_t streamPlus1 = c.V();
    c.S(); // chapter id
    c.V(); // chapter start (t)
    c.V(); // chapter length
    const uint64_t count = c.V();
    for (uint64_t i = 0; i < count && c.Ok(); ++i)
    {
        const std::string name = c.Bytes(4096);
        const int64_t kind = c.S();
        std::string value;
        if (kind == -1)
            value = c.Bytes();
        else if (kind == -2)
        {
            c.Bytes(64); // the type's name
            value = c.Bytes();
        }
        else if (kind == -3)
            value = std::to_string(c.S());
        else if (kind == -4)
            value = std::to_string(c.V());
        else if (kind < -4)
        {
            // The denominator is folded into the kind: -29 stands for 25, so a following 1 is kept
            // as "1/25".
            const int64_t den = -kind - 4;
            value = std::to_string(c.S()) + "/" + std::to_string(den);
        }
        else
            value = std::to_string(kind);
        if (!c.Ok())
            break;
        // A repeated name replaces the earlier value. Before the main header there are no streams,
        // so nothing is kept.
        for (size_t s = 0; s < m_Streams.size(); ++s)
            if (streamPlus1 == 0 || streamPlus1 == s + 1)
                m_Streams[s].info[name] = value;
    }
    return true; // information only: a damaged one is ignored
}

// Resets the last time stamp of every stream to the syncpoint's moment, which gives ParseFrame the
// base for deltas and short time stamps.
bool CDemuxer::ParseSyncpoint(const std::vector<uint8_t> &body, std::string *pError)
{
    if (!m_bHeadersSeen)
    {
        *pError = "a NUT syncpoint before the headers";
        return false;
    }
    CCursor c(body.data(), body.data() + body.size());
    const uint64_t coded = c.V();
    c.V(); // back pointer
    if (!c.Ok())
    {
        *pError = "a damaged NUT syncpoint";
        return false;
    }
    // Time and time base index share one number. With two bases, 2001 means index 1 and time 1000;
    // if that base is 1/1000, a stream in 1/25 gets 25. The divisor is not zero because
    // ParseMainHeader refuses an empty list.
    const size_t id = static_cast<size_t>(coded % m_TimeBases.size());
    const uint64_t ts = coded / m_TimeBases.size();
    for (size_t s = 0; s < m_Streams.size(); ++s)
        m_LastPts[s] = static_cast<int64_t>(ConvertTs(ts, m_TimeBases[id].first, m_TimeBases[id].second,
                                                      m_Streams[s].timeBaseNum, m_Streams[s].timeBaseDen));
    return true;
}

} // namespace qx::nut

#include "PngEncoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx::tool
{

namespace
{

// --- Checksums ----------------------------------------------------------------------------------

// CRC-32 of PNG and zlib (reflected polynomial 0xEDB88320), eight bytes a step.
struct CrcTables
{
    CrcTables()
    {
        for (uint32_t n = 0; n < 256; ++n)
        {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        for (uint32_t n = 0; n < 256; ++n)
            for (int k = 1; k < 8; ++k)
                t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
    uint32_t t[8][256];
};

const CrcTables &Crc()
{
    static const CrcTables tables;
    return tables;
}

uint32_t Load32(const uint8_t *p)
{
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// --- Bits, least significant first, as deflate packs them ---------------------------------------

class CBitWriter
{
  public:
    // Room for `capacity` more bytes is made at once; the caller knows the most it writes.
    CBitWriter(std::vector<uint8_t> &out, size_t capacity)
        : m_Out(out)
        , m_nStart(out.size())
    {
        out.resize(m_nStart + capacity + 8);
        m_p = out.data() + m_nStart;
    }
    ~CBitWriter() { m_Out.resize(static_cast<size_t>(m_p - m_Out.data())); }

    // Up to 32 bits.
    void Put(uint32_t value, int count)
    {
        m_acc |= static_cast<uint64_t>(value) << m_nBits;
        m_nBits += count;
        if (m_nBits >= 32)
        {
            const uint32_t word = static_cast<uint32_t>(m_acc);
            m_p[0] = static_cast<uint8_t>(word);
            m_p[1] = static_cast<uint8_t>(word >> 8);
            m_p[2] = static_cast<uint8_t>(word >> 16);
            m_p[3] = static_cast<uint8_t>(word >> 24);
            m_p += 4;
            m_acc >>= 32;
            m_nBits -= 32;
        }
    }
    // Bytes as they are, after Align.
    void PutBytes(const uint8_t *p, size_t n)
    {
        std::memcpy(m_p, p, n);
        m_p += n;
    }
    // To the next whole byte.
    void Align()
    {
        while (m_nBits > 0)
        {
            *m_p++ = static_cast<uint8_t>(m_acc);
            m_acc >>= 8;
            m_nBits = m_nBits > 8 ? m_nBits - 8 : 0;
        }
        m_acc = 0;
    }

  private:
    std::vector<uint8_t> &m_Out;
    size_t m_nStart;
    uint8_t *m_p;
    uint64_t m_acc = 0;
    int m_nBits = 0;
};

// --- Huffman codes -------------------------------------------------------------------------------

// Code lengths of at most maxBits for the given frequencies: Huffman's, then
// the longest codes shortened by moving leaves up (as JPEG's encoders do),
// the shortest lengths going to the most frequent symbols. At least two
// symbols get a code, so every code is complete.
void BuildLengths(const uint32_t *freq, int n, int maxBits, uint8_t *lengths)
{
    std::fill(lengths, lengths + n, 0);
    std::vector<int> used;
    for (int s = 0; s < n; ++s)
        if (freq[s])
            used.push_back(s);
    for (int s = 0; used.size() < 2 && s < n; ++s)
        if (!freq[s])
            used.push_back(s); // a filler symbol of no use, for a complete code
    std::stable_sort(used.begin(), used.end(), [&](int a, int b) { return freq[a] < freq[b]; });

    // Two queues: the sorted leaves, and the merged nodes (made in order of weight).
    const size_t leaves = used.size();
    std::vector<uint64_t> weight(2 * leaves);
    std::vector<int> parent(2 * leaves, -1);
    for (size_t i = 0; i < leaves; ++i)
        weight[i] = std::max<uint64_t>(freq[used[i]], 1);
    size_t nextLeaf = 0, nextNode = leaves, made = leaves;
    auto take = [&]() -> size_t {
        if (nextLeaf < leaves && (nextNode >= made || weight[nextLeaf] <= weight[nextNode]))
            return nextLeaf++;
        return nextNode++;
    };
    while (made < 2 * leaves - 1)
    {
        const size_t a = take(), b = take();
        weight[made] = weight[a] + weight[b];
        parent[a] = parent[b] = static_cast<int>(made);
        ++made;
    }
    std::vector<int> depth(2 * leaves - 1, 0);
    for (size_t i = made - 1; i-- > 0;)
        depth[i] = depth[static_cast<size_t>(parent[i])] + 1;

    std::array<int, 64> count{};
    for (size_t i = 0; i < leaves; ++i)
        ++count[static_cast<size_t>(std::min(depth[i], 63))];
    for (int bits = 63; bits > maxBits; --bits)
        while (count[static_cast<size_t>(bits)] > 0)
        {
            int j = bits - 2;
            while (count[static_cast<size_t>(j)] == 0)
                --j;
            count[static_cast<size_t>(bits)] -= 2;     // two leaves at this depth ...
            count[static_cast<size_t>(bits - 1)] += 1; // ... one moves up to replace their parent,
            count[static_cast<size_t>(j + 1)] += 2;    // the other joins a leaf moved down from j
            count[static_cast<size_t>(j)] -= 1;
        }
    // Shortest codes to the most frequent symbols.
    size_t i = leaves;
    for (int bits = 1; bits <= maxBits; ++bits)
        for (int k = 0; k < count[static_cast<size_t>(bits)]; ++k)
            lengths[used[--i]] = static_cast<uint8_t>(bits);
}

// Canonical codes for the lengths, bit-reversed for the least-significant-first stream.
void BuildCodes(const uint8_t *lengths, int n, uint16_t *codes)
{
    std::array<uint16_t, 16> count{}, next{};
    for (int s = 0; s < n; ++s)
        ++count[lengths[s]];
    count[0] = 0;
    uint16_t code = 0;
    for (int bits = 1; bits < 16; ++bits)
    {
        code = static_cast<uint16_t>((code + count[static_cast<size_t>(bits - 1)]) << 1);
        next[static_cast<size_t>(bits)] = code;
    }
    for (int s = 0; s < n; ++s)
    {
        const int len = lengths[s];
        if (!len)
        {
            codes[s] = 0;
            continue;
        }
        uint16_t c = next[static_cast<size_t>(len)]++, reversed = 0;
        for (int b = 0; b < len; ++b)
        {
            reversed = static_cast<uint16_t>((reversed << 1) | (c & 1));
            c >>= 1;
        }
        codes[s] = reversed;
    }
}

// --- Deflate: literals and runs of the previous byte ---------------------------------------------

constexpr int kLiteralCodes = 286; // 0..255, end of block 256, lengths 257..285
constexpr int kEndOfBlock = 256;
constexpr int kMinRun = 3, kMaxRun = 258;
constexpr size_t kBlockBytes = 1u << 17;

struct LengthCode
{
    uint16_t symbol;
    uint8_t extraBits;
    uint16_t base;
};

// The code of every run length 3..258 (RFC 1951, 3.2.5).
struct LengthTable
{
    LengthTable()
    {
        static const uint16_t base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const uint8_t extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        for (int code = 0; code < 29; ++code)
        {
            const int last = code == 28 ? 258 : base[code + 1] - 1;
            for (int len = base[code]; len <= last && len <= kMaxRun; ++len)
                of[len] = {static_cast<uint16_t>(257 + code), extra[code], base[code]};
        }
    }
    LengthCode of[kMaxRun + 1];
};

const LengthTable &Lengths()
{
    static const LengthTable table;
    return table;
}

// Extra bits after a length code (RFC 1951, 3.2.5).
int ExtraBitsOfLength(int symbol)
{
    return symbol < 265 || symbol == 285 ? 0 : (symbol - 261) / 4;
}

using Token = PngToken;

// One dynamic-Huffman block (or a stored one when that is smaller).
void WriteBlock(CBitWriter &bits, const uint8_t *pData, size_t n, const Token *tokens, size_t count,
                bool last)
{
    uint32_t freq[kLiteralCodes] = {};
    for (size_t k = 0; k < count; ++k)
        ++freq[tokens[k].symbol];
    freq[kEndOfBlock] = 1;
    uint8_t litLengths[kLiteralCodes];
    BuildLengths(freq, kLiteralCodes, 15, litLengths);
    // Every run copies the byte before it: distance 1, code 0. Codes 0 and 1
    // of length 1 make the smallest complete distance code.
    uint8_t distLengths[2] = {1, 1};

    int hlit = kLiteralCodes;
    while (hlit > 257 && litLengths[hlit - 1] == 0)
        --hlit;
    const int hdist = 2;

    // The code lengths, with runs of zeros (17, 18) and of repeats (16).
    std::vector<uint8_t> all(litLengths, litLengths + hlit);
    all.insert(all.end(), distLengths, distLengths + hdist);
    struct LengthToken
    {
        uint8_t symbol, extra;
    };
    std::vector<LengthToken> lengthTokens;
    for (size_t i = 0; i < all.size();)
    {
        size_t run = 1;
        while (i + run < all.size() && all[i + run] == all[i])
            ++run;
        if (all[i] == 0 && run >= 3)
        {
            run = std::min<size_t>(run, 138);
            lengthTokens.push_back(run >= 11 ? LengthToken{18, static_cast<uint8_t>(run - 11)}
                                             : LengthToken{17, static_cast<uint8_t>(run - 3)});
        }
        else if (all[i] != 0 && run >= 4)
        {
            lengthTokens.push_back({all[i], 0});
            run = std::min<size_t>(run - 1, 6);
            lengthTokens.push_back({16, static_cast<uint8_t>(run - 3)});
            ++run; // the first one went out as itself
        }
        else
        {
            run = 1;
            lengthTokens.push_back({all[i], 0});
        }
        i += run;
    }
    uint32_t clFreq[19] = {};
    for (const LengthToken &t : lengthTokens)
        ++clFreq[t.symbol];
    uint8_t clLengths[19];
    BuildLengths(clFreq, 19, 7, clLengths);
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int hclen = 19;
    while (hclen > 4 && clLengths[order[hclen - 1]] == 0)
        --hclen;

    // Size in bits, against a stored block.
    uint64_t cost = 3 + 5 + 5 + 4 + 3ull * static_cast<uint64_t>(hclen);
    for (const LengthToken &t : lengthTokens)
        cost += clLengths[t.symbol] + (t.symbol == 16 ? 2 : t.symbol == 17 ? 3 : t.symbol == 18 ? 7 : 0);
    for (int s = 0; s < kLiteralCodes; ++s)
    {
        // A run's length code, its extra bits and its distance code.
        const uint64_t perSymbol =
            litLengths[s] + (s > kEndOfBlock ? ExtraBitsOfLength(s) + distLengths[0] : 0);
        cost += static_cast<uint64_t>(freq[s]) * perSymbol;
    }
    const uint64_t stored = 8ull * (n + 5 * ((n + 65534) / 65535)) + 8;
    if (cost >= stored)
    {
        for (size_t at = 0; at < n || (n == 0 && at == 0);)
        {
            const size_t chunk = std::min<size_t>(n - at, 65535);
            const bool final = last && at + chunk >= n;
            bits.Put(final ? 1 : 0, 3); // stored
            bits.Align();
            bits.Put(static_cast<uint32_t>(chunk), 16);
            bits.Put(static_cast<uint32_t>(~chunk & 0xFFFF), 16);
            bits.Align();
            bits.PutBytes(pData + at, chunk);
            at += chunk;
            if (n == 0)
                break;
        }
        return;
    }

    uint16_t litCodes[kLiteralCodes], distCodes[2], clCodes[19];
    BuildCodes(litLengths, kLiteralCodes, litCodes);
    BuildCodes(distLengths, 2, distCodes);
    BuildCodes(clLengths, 19, clCodes);

    bits.Put(last ? 1 : 0, 1);
    bits.Put(2, 2); // dynamic Huffman codes
    bits.Put(static_cast<uint32_t>(hlit - 257), 5);
    bits.Put(static_cast<uint32_t>(hdist - 1), 5);
    bits.Put(static_cast<uint32_t>(hclen - 4), 4);
    for (int i = 0; i < hclen; ++i)
        bits.Put(clLengths[order[i]], 3);
    for (const LengthToken &t : lengthTokens)
    {
        bits.Put(clCodes[t.symbol], clLengths[t.symbol]);
        if (t.symbol == 16)
            bits.Put(t.extra, 2);
        else if (t.symbol == 17)
            bits.Put(t.extra, 3);
        else if (t.symbol == 18)
            bits.Put(t.extra, 7);
    }
    for (size_t k = 0; k < count; ++k)
    {
        const Token &t = tokens[k];
        if (t.symbol < kEndOfBlock)
        {
            bits.Put(litCodes[t.symbol], litLengths[t.symbol]);
            continue;
        }
        const int extraBits = ExtraBitsOfLength(t.symbol);
        bits.Put(litCodes[t.symbol] | static_cast<uint32_t>(t.extra) << litLengths[t.symbol],
                 litLengths[t.symbol] + extraBits);
        bits.Put(distCodes[0], distLengths[0]);
    }
    bits.Put(litCodes[kEndOfBlock], litLengths[kEndOfBlock]);
}

} // namespace

// The zlib stream of `data`, after what `out` holds.
void CPngEncoder::Deflate(const std::vector<uint8_t> &data, std::vector<uint8_t> &out)
{
    const LengthTable &lt = Lengths();
    out.push_back(0x78); // deflate, 32 KiB window
    out.push_back(0x01); // fastest; (0x78 * 256 + 0x01) is a multiple of 31
    const size_t n = data.size();
    const uint8_t *p = data.data();
    {
        // No block comes out larger than stored, which costs 5 bytes per 65535.
        CBitWriter bits(out, n + 5 * (n / 65535 + 2) + n / kBlockBytes * 160 + 1024);
        std::vector<Token> &tokens = m_Tokens;
        tokens.resize(kBlockBytes);
        size_t at = 0;
        do
        {
            const size_t start = at, end = std::min(n, at + kBlockBytes);
            size_t count = 0;
            while (at < end)
            {
                // A run of the previous byte (it may lie in the block before).
                if (at > 0 && p[at] == p[at - 1])
                {
                    const size_t limit = std::min<size_t>(end - at, kMaxRun);
                    size_t run = 1;
                    while (run < limit && p[at + run] == p[at - 1])
                        ++run;
                    if (run >= static_cast<size_t>(kMinRun))
                    {
                        const LengthCode &c = lt.of[run];
                        tokens[count++] = {c.symbol, static_cast<uint16_t>(run - c.base)};
                        at += run;
                        continue;
                    }
                }
                tokens[count++] = {p[at], 0};
                ++at;
            }
            WriteBlock(bits, p + start, end - start, tokens.data(), count, end == n);
        } while (at < n);
        bits.Align();
    }
    const uint32_t adler = Adler32(p, n);
    const uint8_t trailer[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                                static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
    out.insert(out.end(), trailer, trailer + 4);
}

namespace
{

// --- Filters -------------------------------------------------------------------------------------

// The PNG filters a row is tried with: Sub, Up and Paeth (types 1, 2, 4).
constexpr int kFilters = 3;
constexpr uint8_t kFilterTypes[kFilters] = {1, 2, 4};

inline uint8_t PaethOf(uint8_t a, uint8_t b, uint8_t c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

inline uint8_t Filtered(int filter, uint8_t x, uint8_t a, uint8_t b, uint8_t c)
{
    const uint8_t predicted = filter == 0 ? a : filter == 1 ? b : PaethOf(a, b, c);
    return static_cast<uint8_t>(x - predicted);
}

inline uint32_t Magnitude(uint8_t v)
{
    return static_cast<uint32_t>(std::abs(static_cast<int8_t>(v)));
}

#if defined(__SSE2__)
inline __m128i Select(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

inline __m128i Abs16(__m128i v)
{
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// Paeth's predictor for eight 16-bit lanes.
inline __m128i Paeth16(__m128i a, __m128i b, __m128i c)
{
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    const __m128i pa = Abs16(bc), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(bc, ac));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    return Select(notA, Select(_mm_cmpgt_epi16(pb, pc), c, b), a);
}

inline __m128i Paeth8(__m128i a, __m128i b, __m128i c)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo =
        Paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i hi =
        Paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    return _mm_packus_epi16(lo, hi);
}

// The sum of |v| over 16 signed bytes, in the two 64-bit halves of `sum`.
inline __m128i AddMagnitudes(__m128i sum, __m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    return _mm_add_epi64(sum, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
}

inline uint64_t Halves(__m128i v)
{
    alignas(16) uint64_t h[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(h), v);
    return h[0] + h[1];
}
#endif

// The row `x` (its row above `up`, zeros for the first) after the filter
// whose output has the smallest magnitude, the bytes taken as signed: the
// usual guess at how well a row compresses. out[0] is the filter type.
void FilterRow(const uint8_t *x, const uint8_t *up, size_t n, size_t channels, uint8_t *out)
{
    uint64_t magnitude[kFilters] = {};
    // The first pixel has no left neighbour: a and c are 0.
    const size_t head = std::min(n, channels);
    for (size_t i = 0; i < head; ++i)
        for (int f = 0; f < kFilters; ++f)
            magnitude[f] += Magnitude(Filtered(f, x[i], 0, up[i], 0));
    size_t i = head;
#if defined(__SSE2__)
    __m128i sums[kFilters] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (; i + 16 <= n; i += 16)
    {
        const __m128i vx = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i));
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i - channels));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(up + i));
        const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i *>(up + i - channels));
        sums[0] = AddMagnitudes(sums[0], _mm_sub_epi8(vx, va));
        sums[1] = AddMagnitudes(sums[1], _mm_sub_epi8(vx, vb));
        sums[2] = AddMagnitudes(sums[2], _mm_sub_epi8(vx, Paeth8(va, vb, vc)));
    }
    for (int f = 0; f < kFilters; ++f)
        magnitude[f] += Halves(sums[f]);
#endif
    for (; i < n; ++i)
        for (int f = 0; f < kFilters; ++f)
            magnitude[f] += Magnitude(Filtered(f, x[i], x[i - channels], up[i], up[i - channels]));

    const int best = static_cast<int>(std::min_element(magnitude, magnitude + kFilters) - magnitude);
    out[0] = kFilterTypes[best];
    ++out;
    for (i = 0; i < head; ++i)
        out[i] = Filtered(best, x[i], 0, up[i], 0);
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16)
    {
        const __m128i vx = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i));
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i - channels));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(up + i));
        __m128i predicted = best == 0 ? va : vb;
        if (best == 2)
            predicted = Paeth8(va, vb, _mm_loadu_si128(reinterpret_cast<const __m128i *>(up + i - channels)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_sub_epi8(vx, predicted));
    }
#endif
    for (; i < n; ++i)
        out[i] = Filtered(best, x[i], x[i - channels], up[i], up[i - channels]);
}

void PutBigEndian(std::vector<uint8_t> &out, uint32_t v)
{
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    out.insert(out.end(), b, b + 4);
}

void PutChunk(std::vector<uint8_t> &out, const char *type, const uint8_t *pData, size_t n)
{
    PutBigEndian(out, static_cast<uint32_t>(n));
    const size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), pData, pData + n);
    PutBigEndian(out, Crc32(&out[at], n + 4));
}

} // namespace

uint32_t Crc32(const uint8_t *p, size_t n, uint32_t crc)
{
    const CrcTables &c = Crc();
    crc = ~crc;
    for (; n >= 8; n -= 8, p += 8)
    {
        const uint32_t lo = Load32(p) ^ crc, hi = Load32(p + 4);
        crc = c.t[7][lo & 0xFF] ^ c.t[6][(lo >> 8) & 0xFF] ^ c.t[5][(lo >> 16) & 0xFF] ^ c.t[4][lo >> 24] ^
              c.t[3][hi & 0xFF] ^ c.t[2][(hi >> 8) & 0xFF] ^ c.t[1][(hi >> 16) & 0xFF] ^ c.t[0][hi >> 24];
    }
    for (; n; --n, ++p)
        crc = c.t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t Adler32(const uint8_t *p, size_t n, uint32_t adler)
{
    constexpr uint32_t kBase = 65521;
    constexpr size_t kRun = 5552; // the most bytes before the sums could pass 2^32
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (n)
    {
        const size_t run = std::min(n, kRun);
        size_t i = 0;
#if defined(__SSE2__)
        // 16 bytes at once: a gains their sum, b gains 16 a plus each byte
        // weighted by how many of the 16 steps it stays in a (16 .. 1).
        const __m128i zero = _mm_setzero_si128();
        const __m128i weightsLo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
        const __m128i weightsHi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
        __m128i vWeighted = zero;
        // In 32-bit arithmetic that may wrap: the true b stays below 2^32, so the result is exact.
        uint32_t aBefore = 0; // a at the start of each 16 bytes, summed
        for (; i + 16 <= run; i += 16)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            aBefore += a;
            const __m128i sad = _mm_sad_epu8(v, zero);
            a += static_cast<uint32_t>(_mm_cvtsi128_si32(sad) + _mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
            vWeighted = _mm_add_epi32(vWeighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsLo));
            vWeighted = _mm_add_epi32(vWeighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsHi));
        }
        alignas(16) uint32_t w[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(w), vWeighted);
        b += 16 * aBefore + w[0] + w[1] + w[2] + w[3];
#endif
        for (; i < run; ++i)
        {
            a += p[i];
            b += a;
        }
        a %= kBase;
        b %= kBase;
        p += run;
        n -= run;
    }
    return b << 16 | a;
}

void CPngEncoder::Encode(const PngImage &image, std::vector<uint8_t> *pPng)
{
    const size_t channels = image.gray ? 1 : 3;
    const size_t rowBytes = image.width * channels;
    // The rows in file order (RGB), each after its filter byte.
    m_Filtered.resize((rowBytes + 1) * image.height);
    m_Previous.assign(rowBytes, 0);
    m_Current.resize(rowBytes);
    for (uint32_t y = 0; y < image.height; ++y)
    {
        const uint8_t *pRow = image.pTop + static_cast<ptrdiff_t>(y) * image.stride;
        uint8_t *current = m_Current.data();
        if (image.gray || !image.bgr)
            std::memcpy(current, pRow, rowBytes);
        else
            for (size_t x = 0; x < rowBytes; x += 3)
            {
                current[x] = pRow[x + 2];
                current[x + 1] = pRow[x + 1];
                current[x + 2] = pRow[x];
            }
        FilterRow(current, m_Previous.data(), rowBytes, channels, &m_Filtered[y * (rowBytes + 1)]);
        std::swap(m_Previous, m_Current);
    }

    std::vector<uint8_t> &png = *pPng;
    png.assign({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    uint8_t header[13];
    for (int i = 0; i < 4; ++i)
    {
        header[i] = static_cast<uint8_t>(image.width >> (24 - 8 * i));
        header[4 + i] = static_cast<uint8_t>(image.height >> (24 - 8 * i));
    }
    header[8] = 8;                  // bits per sample
    header[9] = image.gray ? 0 : 2; // gray, or RGB
    header[10] = 0;                 // deflate
    header[11] = 0;                 // the five filters
    header[12] = 0;                 // not interlaced
    PutChunk(png, "IHDR", header, sizeof(header));
    // IDAT: the stream goes straight after the chunk's length and type, which
    // are filled in once its length is known.
    const size_t at = png.size();
    png.insert(png.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T'});
    Deflate(m_Filtered, png);
    const uint32_t length = static_cast<uint32_t>(png.size() - at - 8);
    for (int i = 0; i < 4; ++i)
        png[at + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (24 - 8 * i));
    PutBigEndian(png, Crc32(&png[at + 4], length + 4));
    PutChunk(png, "IEND", nullptr, 0);
}

std::vector<uint8_t> EncodePng(const PngImage &image)
{
    std::vector<uint8_t> png;
    CPngEncoder().Encode(image, &png);
    return png;
}

} // namespace qx::tool

// The chunk structure of a RIFF file (AVI's container): chunks of an id, a
// 32-bit size and a body padded to an even length, and lists (RIFF, LIST)
// whose body starts with their type and holds further chunks. The walker
// reads only through IByteReader and never past the end of the list it
// walks: a size that runs past it is reported, not followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::riff
{

constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

constexpr uint32_t kRiff = FourCC('R', 'I', 'F', 'F');
constexpr uint32_t kList = FourCC('L', 'I', 'S', 'T');

inline uint32_t U32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t U16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// "movi", "00dc": a FOURCC as text, unprintable bytes as '?'.
std::string FourCCText(uint32_t fourcc);

// Random access to the bytes of a file or a buffer.
class IByteReader
{
  public:
    virtual uint64_t Size() const = 0;
    // All cb bytes at offset, or false.
    virtual bool ReadAt(uint64_t offset, void *pData, size_t cb) = 0;

  protected:
    ~IByteReader() = default;
};

// Bytes already in memory (not owned).
class CMemoryReader : public IByteReader
{
  public:
    CMemoryReader(const uint8_t *p, size_t cb)
        : m_p(p)
        , m_cb(cb)
    {
    }
    uint64_t Size() const override { return m_cb; }
    bool ReadAt(uint64_t offset, void *pData, size_t cb) override;

  private:
    const uint8_t *m_p;
    size_t m_cb;
};

struct Chunk
{
    uint64_t offset = 0; // of its id
    uint32_t id = 0;
    uint32_t size = 0; // of its body, as written
    uint32_t type = 0; // a list's type ("hdrl", "movi", "AVI "); 0 for a plain chunk
    // Its size goes past the end of the list holding it (or of the bytes
    // there are): only `available` bytes of its body can be read.
    bool overruns = false;
    uint64_t available = 0; // bytes of its body inside the list holding it

    bool IsList() const { return id == kRiff || id == kList; }
    bool IsList(uint32_t listType) const { return IsList() && type == listType; }
    uint64_t Data() const { return offset + 8; }
    // A list's first chunk, after its type.
    uint64_t Children() const { return offset + 12; }
    // Where the chunk ends as written, and where the next one starts.
    uint64_t End() const { return offset + 8 + size; }
    uint64_t Next() const { return End() + (size & 1); }
};

enum class WalkStatus
{
    Chunk,
    End,     // no further chunk in the list (nor in the lists it is inside)
    Damaged, // the list cannot be walked further: see the reason
};

// Walks the chunks of a list, and of lists inside it once entered.
class CRiffWalker
{
  public:
    // The chunks in [begin, end) of the reader's bytes (end clipped to its size).
    CRiffWalker(IByteReader &reader, uint64_t begin, uint64_t end);
    // Walks [begin, end) from its start, as if new.
    void Restart(uint64_t begin, uint64_t end);

    // The next chunk. After the chunks of an entered list come the chunks
    // that follow that list. Fewer than 8 bytes left in a list end it.
    WalkStatus Next(Chunk *pChunk, std::string *pReason);
    // The chunks of the list just returned come next (up to its end, or the
    // end of the list holding it, whichever comes first).
    void Enter(const Chunk &list);

  private:
    struct Level
    {
        uint64_t pos;
        uint64_t end;
    };

    IByteReader &m_Reader;
    std::vector<Level> m_Levels;
};

// A whole chunk's body into memory: false with a reason if it overruns or
// is larger than limit.
bool ReadBody(IByteReader &reader, const Chunk &chunk, size_t limit, std::vector<uint8_t> *pBody,
              std::string *pReason);

} // namespace qx::riff

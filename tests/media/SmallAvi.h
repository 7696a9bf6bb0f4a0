// A small AVI built byte by byte for the tests of its walker and reader:
// 6x3 gray frames (rows padded to 8 bytes) with the gray palette, after a
// sound stream, so that the video is stream 1; an odd-sized chunk and an
// empty list among the headers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace qx::test::small_avi
{

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline Bytes Tagged(const char *id, const Bytes &body)
{
    Bytes b(id, id + 4);
    Put32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1)
        b.push_back(0);
    return b;
}

inline Bytes ListOf(const char *kind, const char *type, const std::vector<Bytes> &children)
{
    Bytes body(type, type + 4);
    for (const Bytes &c : children)
        body.insert(body.end(), c.begin(), c.end());
    return Tagged(kind, body);
}

inline Bytes Words(std::initializer_list<uint32_t> words)
{
    Bytes b;
    for (uint32_t w : words)
        Put32(b, w);
    return b;
}

constexpr uint32_t kWidth = 6, kHeight = 3;
constexpr uint32_t kGrayFrame = 8 * kHeight; // rows padded to 4 bytes

inline Bytes GrayFormat(uint32_t colours = 256)
{
    Bytes f = Words({40, kWidth, kHeight, 1 | 8u << 16, 0, kGrayFrame, 0, 0, colours, 0});
    for (uint32_t i = 0; i < (colours ? colours : 256); ++i)
        Put32(f, i | i << 8 | i << 16);
    return f;
}

inline Bytes StreamList(const char *type, uint32_t rate, const Bytes &format)
{
    Bytes strh(type, type + 4);
    const Bytes rest = Words({0, 0, 0, 0, 1, rate, 0, 5, kGrayFrame, 0xFFFFFFFFu, 0, 0, 0});
    strh.insert(strh.end(), rest.begin(), rest.end());
    return ListOf("LIST", "strl", {Tagged("strh", strh), Tagged("strf", format)});
}

inline Bytes Frame(int k, uint32_t cb = kGrayFrame)
{
    Bytes f(cb);
    for (uint32_t i = 0; i < cb; ++i)
        f[i] = static_cast<uint8_t>(k * 31 + i);
    return f;
}

struct Parts
{
    Bytes hdrl;
    std::vector<Bytes> movie;
    Bytes tail; // after the movi list
};

inline Parts GoodParts()
{
    Parts p;
    const Bytes avih = Words({40000, 0, 0, 0x10, 3, 0, 2, kGrayFrame, kWidth, kHeight, 0, 0, 0, 0});
    // An odd-sized chunk and a list before the streams; audio first, so the video stream is number 1.
    p.hdrl = ListOf("LIST", "hdrl",
                    {Tagged("avih", avih), Tagged("JUNK", Bytes(3, 0xEE)), ListOf("LIST", "odml", {}),
                     StreamList("auds", 8000, Bytes(18, 0)), StreamList("vids", 25, GrayFormat())});
    p.movie = {Tagged("01wb", Bytes(5, 1)), Tagged("01db", Frame(0)), Tagged("01db", Frame(1)),
               Tagged("01db", Frame(2))};
    p.tail = Tagged("idx1", Bytes(16, 0));
    return p;
}

inline Bytes FileOf(const Parts &p)
{
    return ListOf("RIFF", "AVI ", {p.hdrl, ListOf("LIST", "movi", p.movie), p.tail});
}

// Where the first chunk of a kind starts in the file (its id).
inline size_t Find(const Bytes &file, const char *id, size_t from = 0)
{
    for (size_t i = from; i + 4 <= file.size(); ++i)
        if (memcmp(&file[i], id, 4) == 0)
            return i;
    ADD_FAILURE() << id << " not found";
    return 0;
}

inline void SetSize(Bytes &file, size_t at, uint32_t size)
{
    for (int i = 0; i < 4; ++i)
        file[at + 4 + i] = static_cast<uint8_t>(size >> (8 * i));
}

} // namespace qx::test::small_avi

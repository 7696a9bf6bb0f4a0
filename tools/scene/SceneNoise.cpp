/*
 * Builds and applies the jump that moves a xorshift128 state ahead by a fixed number of steps. The
 * constructor measures one step on the 128 basis states, raises that matrix to the wanted power,
 * and spreads the result over 16 tables of 256 entries. Apply then joins 16 lookups by XOR,
 * whatever the step count, and changes no member, so one jump can serve many states.
 */
#include "SceneNoise.h"

namespace qx::tool
{

namespace
{

using Bits = std::array<uint64_t, 2>; // x | y << 32, z | w << 32

Bits ToBits(const XorshiftState &s)
{
    return {s.x | static_cast<uint64_t>(s.y) << 32, s.z | static_cast<uint64_t>(s.w) << 32};
}

XorshiftState FromBits(const Bits &b)
{
    return {static_cast<uint32_t>(b[0]), static_cast<uint32_t>(b[0] >> 32), static_cast<uint32_t>(b[1]),
            static_cast<uint32_t>(b[1] >> 32)};
}

// A linear map of the 128-bit state: the image of each basis vector.
using Matrix = std::array<Bits, 128>;

Bits ApplyMatrix(const Matrix &m, const Bits &v)
{
    Bits r = {0, 0};
    for (int i = 0; i < 128; ++i)
        if ((v[i / 64] >> (i % 64)) & 1)
        {
            r[0] ^= m[i][0];
            r[1] ^= m[i][1];
        }
    return r;
}

// a after b.
Matrix Compose(const Matrix &a, const Matrix &b)
{
    Matrix r;
    for (int i = 0; i < 128; ++i)
        r[i] = ApplyMatrix(a, b[i]);
    return r;
}

Matrix OneStep()
{
    Matrix m;
    for (int i = 0; i < 128; ++i)
    {
        Bits e = {0, 0};
        e[i / 64] = 1ull << (i % 64);
        // The state constructor, not the seed one, which would hash the basis vector and force a
        // bit of w on.
        CNoiseRandom random(FromBits(e));
        random.Next();
        m[i] = ToBits(random.State());
    }
    return m;
}

Matrix Power(Matrix base, uint64_t n)
{
    Matrix r;
    for (int i = 0; i < 128; ++i)
    {
        r[i] = {0, 0};
        r[i][i / 64] = 1ull << (i % 64);
    }
    for (; n; n >>= 1)
    {
        // Square and multiply: n = 5 (binary 101) takes in the 1-step and the 4-step matrix, and n
        // = 0 leaves the identity.
        if (n & 1)
            r = Compose(base, r);
        base = Compose(base, base);
    }
    return r;
}

} // namespace

CXorshiftJump::CXorshiftJump(uint64_t steps)
    : m_Table(16 * 256)
{
    const Matrix m = Power(OneStep(), steps);
    for (int byte = 0; byte < 16; ++byte)
        for (int value = 0; value < 256; ++value)
        {
            Bits v = {0, 0};
            v[byte / 8] = static_cast<uint64_t>(value) << (8 * (byte % 8));
            m_Table[static_cast<size_t>(byte) * 256 + static_cast<size_t>(value)] = ApplyMatrix(m, v);
        }
}

XorshiftState CXorshiftJump::Apply(const XorshiftState &s) const
{
    const Bits v = ToBits(s);
    Bits r = {0, 0};
    for (int byte = 0; byte < 16; ++byte)
    {
        // The map is linear, so the image of the state is the XOR of the images of its 16 bytes.
        const Bits &t = m_Table[static_cast<size_t>(byte) * 256 + ((v[byte / 8] >> (8 * (byte % 8))) & 0xFF)];
        r[0] ^= t[0];
        r[1] ^= t[1];
    }
    return FromBits(r);
}

} // namespace qx::tool

// Shared checks of the Windows tests: HRESULTs compared and printed in hex,
// and a fixture that ends every test with none of our objects left alive.
#pragma once

#include <BaseClasses.h>

#include <gtest/gtest.h>

#include <ostream>

struct Hr
{
    HRESULT v;
    bool operator==(const Hr &o) const { return v == o.v; }
};
inline void PrintTo(const Hr &h, std::ostream *os)
{
    *os << "0x" << std::hex << static_cast<unsigned long>(h.v) << std::dec;
}
#define EXPECT_HR(expected, actual)                                                                          \
    EXPECT_EQ(Hr{static_cast<HRESULT>(expected)}, Hr{static_cast<HRESULT>(actual)})
#define ASSERT_HR(expected, actual)                                                                          \
    ASSERT_EQ(Hr{static_cast<HRESULT>(expected)}, Hr{static_cast<HRESULT>(actual)})

class KitObjectsTest : public testing::Test
{
  protected:
    void SetUp() override { m_nObjectsBefore = CBaseObject::ObjectsActive(); }
    void TearDown() override
    {
        EXPECT_EQ(m_nObjectsBefore, CBaseObject::ObjectsActive()) << "kit objects leaked";
    }

  private:
    LONG m_nObjectsBefore = 0;
};

// Releases the last reference of an object and checks that it was the last.
#define EXPECT_LAST_RELEASE(p)                                                                               \
    do                                                                                                       \
    {                                                                                                        \
        EXPECT_EQ(0u, (p)->Release()) << #p " still referenced";                                             \
        (p) = nullptr;                                                                                       \
    } while (0)

// Test programs run in a multithreaded COM apartment, as filter graphs do.
// Every test runs under a watchdog, so that a deadlock ends the program with
// the test's name within seconds instead of at the CTest timeout.
#include <objbase.h>

#include <gtest/gtest.h>

#include <memory>

#include "Watchdog.h"

namespace
{

class WatchdogPerTest : public testing::EmptyTestEventListener
{
  public:
    void OnTestStart(const testing::TestInfo &) override
    {
        m_watchdog = std::make_unique<qxtest::CWatchdog>(std::chrono::seconds(30), "the test");
    }
    void OnTestEnd(const testing::TestInfo &) override { m_watchdog.reset(); }

  private:
    std::unique_ptr<qxtest::CWatchdog> m_watchdog;
};

} // namespace

int main(int argc, char **argv)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new WatchdogPerTest);
    int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}

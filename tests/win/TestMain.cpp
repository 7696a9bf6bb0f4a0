// Test programs run in a multithreaded COM apartment, as filter graphs do.
#include <objbase.h>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}

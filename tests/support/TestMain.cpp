// support/TestMain.cpp: gtest's entry point for every test binary.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // A fatal failure in a test must never wait on a message box.
    setenv("FW_NO_DIALOGS", "1", 0);
    testing::InitGoogleTest(&argc, argv);
    // Death tests re-run the binary; "threadsafe" keeps them correct once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}

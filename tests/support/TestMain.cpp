// support/TestMain.cpp: gtest's entry point for every test binary.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // A fatal failure in a test must never wait on a message box.
    setenv("FW_NO_DIALOGS", "1", 0);
    // Tests run tools of the build tree and read files of the repository; no test needs a sound card.
    setenv("FW_BINARY_DIR", FW_BINARY_DIR_DEFAULT, 0);
    setenv("FW_SOURCE_DIR", FW_SOURCE_DIR_DEFAULT, 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    testing::InitGoogleTest(&argc, argv);
    // Death tests re-run the binary; "threadsafe" keeps them correct once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}

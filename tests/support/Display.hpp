// support/Display.hpp: the guard of tests that need the run's X display.
#pragma once

#include "platform/Process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace FW
{
namespace test
{

// Whether the run is CI's (CI=true), where a missing display is a failure, never a skip.
inline bool inCI(void)
{
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

} // namespace test
} // namespace FW

// In a test body or SetUp: without an X display the test fails in CI and is skipped elsewhere.
#define FW_REQUIRE_DISPLAY() \
    do { \
        if (!::FW::platform::hasDisplay()) \
        { \
            if (::FW::test::inCI()) \
                FAIL() << "expected an X display in CI (run under xvfb-run)"; \
            GTEST_SKIP() << "no X display (run under xvfb-run)"; \
        } \
    } while (0)

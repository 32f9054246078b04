// tests/base/probe/FailProbe.cpp: a program that fails at once, for tests that run the fatal path under a tracer.
#include "base/Error.hpp"

int main(void)
{
    FW::fail("probe failure");
    return 0;
}

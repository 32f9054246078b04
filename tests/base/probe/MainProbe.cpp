// tests/base/probe/MainProbe.cpp: a program on the real process entry; CTest checks what it prints.
#include "base/Main.hpp"
#include "base/Thread.hpp"

#include <cstdio>

void FW::init(void)
{
    printf("init argc=%d argv1=%s main=%d\n", FW::getArgc(), FW::getArgc() > 1 ? FW::getArgv()[1] : "", (int)FW::Thread::isMain());
    FW::setTeardownHook(FW::Teardown_Window, [] { printf("teardown window\n"); });
}

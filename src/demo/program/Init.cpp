// demo/program/Init.cpp: the demo program's start hook, called once by the process entry.
#include "base/Main.hpp"
#include "demo/App.hpp"

void FW::init(void)
{
    // The application deletes itself when its window is closed.
    new App;
}

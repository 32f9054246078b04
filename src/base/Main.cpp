// base/Main.cpp: the process entry of every program (library fw_main); the application defines FW::init.
#include "base/Main.hpp"

int main(int argc, char** argv)
{
    return FW::runMain(argc, argv, &FW::init);
}

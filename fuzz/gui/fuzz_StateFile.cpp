// fuzz/gui/fuzz_StateFile.cpp: a state file of any bytes loaded through the overlay into a camera's state.
#include "base/Error.hpp"
#include "base/String.hpp"
#include "gui/CameraControls.hpp"
#include "gui/CommonControls.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    using namespace FW;
    static std::string path;
    if (path.empty())
        path = "/tmp/fuzz_statefile_" + std::to_string((int)getpid()) + ".dat";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    // The header, the dump and each state object's readState; the caller's error comes back afterwards.
    CommonControls cc;
    CameraControls cam(&cc, CameraControls::Feature_All & ~(U32)CameraControls::Feature_StereoControls);
    cc.addStateObject(&cam);
    clearError();
    setError("caller's error");
    cc.loadState(String(path.c_str()));
    if (getError() != String("caller's error"))
        abort();
    clearError();
    return 0;
}

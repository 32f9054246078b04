// fuzz/demo/fuzz_CameraPath.cpp: feeds arbitrary bytes to the camera path loader, checks the readers' memory rule
// and evaluates what it keeps.
#include "base/Error.hpp"
#include "base/String.hpp"
#include "demo/CameraPath.hpp"
#include "ReaderMemoryCheck.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    using namespace FW;
    static std::string path;
    if (path.empty())
        path = "/tmp/fuzz_camerapath_" + std::to_string((int)getpid()) + ".txt";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    clearError();
    ReaderMemoryCheck memory(size);
    CameraPath cam(path);
    bool failed = hasError();
    memory.check((long long)(cam.m_positions.size() * sizeof(cam.m_positions[0]) +
                             cam.m_orientations.size() * sizeof(cam.m_orientations[0])), failed);
    clearError();
    if (cam.m_positions.size() != cam.m_orientations.size() || (failed && cam.getNumPoints() != 0))
        abort();
    // Fewer than four points end the process in evaluate, as the demo's start-up wants.
    if (cam.getNumPoints() >= 4)
        for (F32 t = -1.0f; t < (F32)cam.getNumPoints() + 1.0f; t += (F32)cam.getNumPoints() / 29.0f)
            cam.evaluate(t);
    return 0;
}

// fuzz/image/fuzz_TiffFile.cpp: arbitrary bytes as a .tif file that importImage reads, so that the TIFF reader visits
// its offsets by moving through the file (its seekable branch) and the file stream's window is moved about; it must
// never crash, hang or break the readers' memory rule.
#include "base/Error.hpp"
#include "image/ImageFile.hpp"
#include "ImageFuzzCheck.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{

// One file per process, rewritten for every input and removed at exit; in memory (/dev/shm) unless TMPDIR names a
// place, since rewriting a file on disk costs more than the read it serves, twenty times over.
struct FuzzFile
{
    std::string path;
    FuzzFile(void)
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = (tmp && *tmp) ? tmp : std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        path = dir + "/fw_fuzz_tiff_" + std::to_string(getpid()) + ".tif";
    }
    ~FuzzFile(void) { std::remove(path.c_str()); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzFile file;
    {
        std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
        out.write((const char*)data, (std::streamsize)size);
        if (!out)
            __builtin_trap();   // the fuzzer's own file could not be written
    }
    FW::clearError();
    FW::String path(file.path.c_str());
    ReaderMemoryCheck memory(size);
    FW::Image* image = FW::importImage(path);
    checkImageMemory(memory, image);
    checkDecodedImage(image);
    return 0;
}

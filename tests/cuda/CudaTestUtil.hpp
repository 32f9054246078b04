// cuda/CudaTestUtil.hpp: the fixtures of the CUDA tests: a scratch working directory, the fake nvcc, file helpers.
#pragma once

#include "base/Error.hpp"
#include "base/String.hpp"
#include "cuda/CudaCompiler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace FW
{
namespace test
{

// Death-test children print their fatal message to stdout; gtest reads stderr.
inline void stdoutToStderr(void)
{
    fflush(stdout);
    dup2(2, 1);
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    setDialogsEnabled(false);
}

inline std::string readText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void writeText(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

inline std::string sourceDir(void)
{
    const char* dir = getenv("FW_SOURCE_DIR");
    return dir ? dir : ".";
}

inline std::string fakeNvccBin(void)
{
    return sourceDir() + "/tests/cuda/fake-nvcc/bin";
}

// Names in a directory that match a suffix, sorted.
inline std::vector<std::string> filesEndingWith(const std::string& dir, const std::string& suffix)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    {
        std::string n = e.path().filename().string();
        if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs each test in a fresh working directory with the compiler's state reset; the fake nvcc is the
// toolkit and records its runs in "nvcc.log" there.
class CudaScratchTest : public testing::Test
{
protected:
    void SetUp(void) override
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "fw_cuda_XXXXXX").string();
        ASSERT_TRUE(mkdtemp(tmpl.data())) << "expected a temporary directory";
        m_dir = tmpl;
        m_oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(m_dir);
        clearError();
        CudaCompiler::staticDeinit();
        CudaCompiler::setCudaBinPathOverride(fakeNvccBin().c_str());
        setenv("FAKE_NVCC_LOG", path("nvcc.log").c_str(), 1);
        unsetenv("FAKE_NVCC_MODE");
        unsetenv("FAKE_NVCC_VERSION");
        unsetenv("FAKE_NVCC_SLEEP");
    }
    void TearDown(void) override
    {
        CudaCompiler::staticDeinit();
        clearError();
        unsetenv("FAKE_NVCC_LOG");
        unsetenv("FAKE_NVCC_MODE");
        unsetenv("FAKE_NVCC_VERSION");
        unsetenv("FAKE_NVCC_SLEEP");
        std::filesystem::current_path(m_oldCwd);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    std::string path(const std::string& name) const { return m_dir + "/" + name; }
    // The argument lists of every fake nvcc run so far, in order.
    std::vector<std::vector<std::string>> nvccRuns(void) const
    {
        std::vector<std::vector<std::string>> runs(1);
        std::string text = readText(path("nvcc.log"));
        size_t pos = 0;
        while (pos < text.size())
        {
            size_t end = text.find('\n', pos);
            std::string line = text.substr(pos, end - pos);
            pos = (end == std::string::npos) ? text.size() : end + 1;
            if (line == "--")
                runs.emplace_back();
            else
                runs.back().push_back(line);
        }
        runs.pop_back();
        return runs;
    }
    size_t numNvccRuns(void) const { return nvccRuns().size(); }

    std::string m_dir;
    std::filesystem::path m_oldCwd;
};

} // namespace test
} // namespace FW

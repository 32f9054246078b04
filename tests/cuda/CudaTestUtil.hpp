// cuda/CudaTestUtil.hpp: the fixtures of the CUDA tests: a scratch working directory, the fake and the real nvcc, file helpers.
#pragma once

#include "base/Error.hpp"
#include "base/String.hpp"
#include "cuda/CudaCompiler.hpp"
#include "platform/CacheDirectory.hpp"
#include "support/Output.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace FW
{
namespace test
{

// The first statement of a death test: the fatal message where gtest reads it, and no message box.
inline void enterDeathTest(void)
{
    stdoutToStderr();
    setDialogsEnabled(false);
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

// The machine's own nvcc, for the tests that need the real one: in /usr/local/cuda/bin or PATH.
inline bool hasRealNvcc(void)
{
    bool found = platform::isExecutableFile("/usr/local/cuda/bin/nvcc");
    Array<String> dirs;
    CudaCompiler::splitPathList(dirs, CudaCompiler::queryEnv("PATH"));
    for (const String& d : dirs)
        found = found || platform::isExecutableFile(d + "/nvcc");
    return found;
}

#define FW_SKIP_WITHOUT_REAL_NVCC() \
    do { if (!FW::test::hasRealNvcc()) GTEST_SKIP() << "no nvcc in PATH or /usr/local/cuda/bin: the real compile cannot run on this machine"; } while (0)

// Every argument of an nvcc run holds only characters that no shell reads specially.
inline ::testing::AssertionResult allArgumentsPlain(const std::vector<std::string>& run)
{
    for (const std::string& a : run)
        if (a.find_first_of("$`\\\"'\n") != std::string::npos || a.find_first_of(";&|<>()") != std::string::npos)
            return ::testing::AssertionFailure() << "expected only plain arguments, got '" << a << "'";
    return ::testing::AssertionSuccess();
}

// Plays another user: runs body in a forked child that has dropped to nobody (uid and gid 65534); true when the
// body returned true there.
inline bool asNobody(const std::function<bool()>& body)
{
    pid_t pid = fork();
    if (pid == 0)
    {
        bool ok = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 && body();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Playing another user needs root: CI runs as root, so there a missing root is a failure, elsewhere a skip.
#define FW_REQUIRE_ROOT() \
    do { if (geteuid() != 0) { if (getenv("CI")) FAIL() << "expected to run as root, to play another user"; \
                               GTEST_SKIP() << "not root: another user cannot be played"; } } while (0)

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
        m_temp = std::make_unique<TempDir>("fw_cuda");
        m_dir = m_temp->dir();
        m_oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(m_dir);
        const char* tmp = getenv("TMPDIR");
        m_oldTmpdir = tmp ? std::make_unique<std::string>(tmp) : nullptr;
        clearError();
        CudaCompiler::staticDeinit();
        CudaCompiler::setCudaBinPathOverride(fakeNvccBin().c_str());
        setenv("FAKE_NVCC_LOG", path("nvcc.log").c_str(), 1);
        unsetenv("FAKE_NVCC_MODE");
        unsetenv("FAKE_NVCC_VERSION");
        unsetenv("FAKE_NVCC_SLEEP");
        unsetenv("FAKE_NVCC_COMPILE_GATE");
    }
    void TearDown(void) override
    {
        CudaCompiler::staticDeinit();
        clearError();
        unsetenv("FAKE_NVCC_LOG");
        unsetenv("FAKE_NVCC_MODE");
        unsetenv("FAKE_NVCC_VERSION");
        unsetenv("FAKE_NVCC_SLEEP");
        unsetenv("FAKE_NVCC_COMPILE_GATE");
        if (m_oldTmpdir)
            setenv("TMPDIR", m_oldTmpdir->c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::filesystem::current_path(m_oldCwd);
        m_temp.reset();
    }

    std::string path(const std::string& name) const { return m_dir + "/" + name; }
    // The argument lists of every fake nvcc run so far, in order.
    std::vector<std::vector<std::string>> nvccRuns(void) const
    {
        std::vector<std::vector<std::string>> runs(1);
        std::string text = m_temp->read("nvcc.log");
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

    std::unique_ptr<TempDir> m_temp;
    std::string m_dir;
    std::filesystem::path m_oldCwd;
    std::unique_ptr<std::string> m_oldTmpdir;
};

} // namespace test
} // namespace FW

// cuda/CudaCompilerTest.cpp: compiles through the fake nvcc: both caches, the logs, failures that leave nothing behind, cache directories, hostile paths, other users.
#include "cuda/CudaCompiler.hpp"
#include "cuda/CudaModule.hpp"
#include "CudaTestUtil.hpp"
#include "io/SaveFaults.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace FW;
using namespace FW::test;

namespace
{

std::string bytesOf(const Array<U8>* image)
{
    return image ? std::string((const char*)image->getPtr(), (size_t)image->getSize()) : std::string("<null>");
}

// The staging folder of an nvcc run: where its -o points.
std::string stagingOf(const std::vector<std::string>& run)
{
    auto o = std::find(run.begin(), run.end(), "-o");
    return (o != run.end() && o + 1 != run.end()) ? std::filesystem::path(o[1]).parent_path().string() : std::string();
}

// Whether dir is base + "/fw_nvcc_" and six letters or digits, as mkdtemp makes them.
bool isUniqueStagingName(const std::string& dir, const std::string& base)
{
    const std::string prefix = base + "/fw_nvcc_";
    if (dir.size() != prefix.size() + 6 || dir.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(dir.begin() + prefix.size(), dir.end(), [](char c) { return isalnum((unsigned char)c) != 0; });
}

// A disk that fills just when a cubin is written: every write of bytes that start like the fake's cubin fails.
S64 cubinFillsTheDisk(bool isWrite, int fd, void* buf, S64 n, S64 ofs)
{
    if (isWrite && n >= 9 && memcmp(buf, "FAKECUBIN", 9) == 0)
    {
        errno = ENOSPC;
        return -1;
    }
    return platform::fileRawIo(isWrite, fd, buf, n, ofs);
}

struct CountingWindow
{
    int shown = 0;
    void showModalMessage(const String& msg) { shown++; EXPECT_STREQ("Compiling CUDA kernel...\nThis will take a few seconds.", msg.getPtr()); }
};

} // namespace

class CudaCompilerTest : public CudaScratchTest {};

TEST_F(CudaCompilerTest, WithoutSourceNothingIsTouched)
{
    CudaCompiler c;
    EXPECT_EQ(nullptr, c.compileCubin(false, false));
    EXPECT_STREQ("CudaCompiler: No source file specified!", getError().getPtr());
    EXPECT_FALSE(std::filesystem::exists(path("cudacache")));

    clearError();
    c.setSourceFile("missing.cu");
    EXPECT_EQ(nullptr, c.compileCubin(false, false));
    EXPECT_TRUE(getError().startsWith("Cannot open file 'missing.cu'")) << getError().getPtr();
    EXPECT_FALSE(std::filesystem::exists(path("cudacache")));
    EXPECT_EQ(0u, numNvccRuns());
}

TEST_F(CudaCompilerTest, CompilesOnceThenAnswersFromMemoryThenFromDisk)
{
    m_temp->write("k.cu", "__global__ void k() {}\n");
    setenv("NVCC_PREPEND_FLAGS", "-Xcompiler -fplugin=/tmp/evil.so", 1);
    CountingWindow window;
    CudaCompiler c;
    c.setSourceFile("k.cu");
    c.setMessageWindow(&window);

    testing::internal::CaptureStdout();
    const Array<U8>* image = c.compileCubin(true, false);
    std::string printed = testing::internal::GetCapturedStdout();
    unsetenv("NVCC_PREPEND_FLAGS");
    ASSERT_NE(nullptr, image) << getError().getPtr();
    EXPECT_EQ(std::string("FAKECUBIN\n__global__ void k() {}\n") + '\0', bytesOf(image));
    EXPECT_EQ(1, window.shown);
    EXPECT_NE(std::string::npos, printed.find("CUDA binary path:  \"" + fakeNvccBin() + "\"\n")) << printed;
    EXPECT_NE(std::string::npos, printed.find("CudaCompiler: Compiling 'k.cu'... Done.\n")) << printed;

    // One preprocessing and one compile, each naming only the files of a staging folder of its own, without the
    // injected options; the folders are gone afterwards.
    auto runs = nvccRuns();
    ASSERT_EQ(2u, runs.size());
    const std::string cache = m_dir + "/cudacache";
    const std::string stage = stagingOf(runs[0]);
    EXPECT_NE(stage, stagingOf(runs[1]));
    EXPECT_FALSE(std::filesystem::exists(stagingOf(runs[1]))) << "expected the staging folder removed";
    const std::vector<std::string> pre = { "-ccbin", runs[0][1], runs[0][2], "-I.", "-std=c++20", "-E", "-o", stage + "/output",
                                           "-include", stage + "/defines.inl", stage + "/source.cu", "PREPEND=unset" };
    EXPECT_EQ(pre, runs[0]);
    EXPECT_EQ("-I" + sourceDir() + "/tests/cuda/fake-nvcc/include", runs[0][2]);
    const std::string compStage = stagingOf(runs[1]);
    const std::vector<std::string> comp = { "-o", compStage + "/output", "-include", compStage + "/defines.inl", "-cubin", compStage + "/source.cu", "PREPEND=unset" };
    EXPECT_EQ(comp, std::vector<std::string>(runs[1].begin() + 5, runs[1].end()));
    EXPECT_FALSE(std::filesystem::exists(stage)) << "expected the staging folder removed";

    // Each log starts with the command that ran on one line, nothing else when nvcc said nothing.
    Array<String> argv;
    argv.add(CudaCompiler::getNvccCommand()[0]);
    for (size_t i = 0; i + 1 < pre.size(); i++)
        argv.add(pre[i].c_str());
    EXPECT_EQ(std::string(CudaCompiler::quoteCommand(argv).getPtr()) + "\n", m_temp->read("cudacache/preprocess.log"));
    std::string compileLog = m_temp->read("cudacache/compile.log");
    EXPECT_EQ(1, std::count(compileLog.begin(), compileLog.end(), '\n'));

    // Memory: the same object, or another with the same inputs, runs nothing.
    EXPECT_EQ(image, c.compileCubin(false, false));
    CudaCompiler same;
    same.setSourceFile("k.cu");
    EXPECT_EQ(image, same.compileCubin(false, false));
    CudaCompiler other;
    other.setSourceFile("k.cu");
    other.addOptions("-g");
    EXPECT_EQ(nullptr, other.compileCubin(false, false, true));
    EXPECT_EQ(2u, numNvccRuns());
    EXPECT_FALSE(hasError());

    // Disk: a new process (memory cleared) preprocesses only, and finds the cubin.
    CudaCompiler::staticDeinit();
    CudaCompiler::setCudaBinPathOverride(fakeNvccBin().c_str());
    CudaCompiler again;
    again.setSourceFile("k.cu");
    EXPECT_EQ(std::string("FAKECUBIN\n__global__ void k() {}\n") + '\0', bytesOf(again.compileCubin(false, false)));
    runs = nvccRuns();
    ASSERT_EQ(3u, runs.size());
    EXPECT_EQ("-E", runs[2][5]);
    EXPECT_EQ(1u, filesEndingWith(cache, ".cubin").size());
}

TEST_F(CudaCompilerTest, FailedCompilesAreLoggedAndLeaveNoCubin)
{
    struct Case { const char* mode; const char* error; };
    const Case cases[] = {
        { "fail-preprocess",    "CudaCompiler: Preprocessing failed!\nfake: preprocessing error\nsecond line" },
        { "fail-compile",       "CudaCompiler: Compilation failed!\nfake: compile error" },
        { "kill-compile",       "CudaCompiler: Compilation failed!" },
        { "empty-compile",      "CudaCompiler: Compilation failed!" },
    };
    int n = 0;
    for (const Case& c : cases)
    {
        // A new file name for each case: the memory key holds the name, not the content.
        std::string name = "k" + std::to_string(n) + ".cu";
        std::string source = "__global__ void k" + std::to_string(n++) + "() {}\n";
        m_temp->write(name, source);
        CudaCompiler comp;
        comp.setSourceFile(name.c_str());

        setenv("FAKE_NVCC_MODE", c.mode, 1);
        clearError();
        EXPECT_EQ(nullptr, comp.compileCubin(false, false)) << c.mode;
        EXPECT_STREQ(c.error, getError().getPtr()) << c.mode;
        EXPECT_TRUE(filesEndingWith(m_dir + "/cudacache", ".cubin").empty()) << c.mode << ": expected no cubin";
        for (const auto& e : std::filesystem::directory_iterator(m_dir + "/cudacache"))
            EXPECT_TRUE(e.path().string().find(".tmp.") == std::string::npos && e.path().string().find(".fwsave.") == std::string::npos)
                << c.mode << ": left " << e.path();

        // Nothing was cached: the next call compiles for real.
        unsetenv("FAKE_NVCC_MODE");
        clearError();
        size_t before = numNvccRuns();
        EXPECT_EQ("FAKECUBIN\n" + source + '\0', bytesOf(comp.compileCubin(false, false))) << c.mode;
        EXPECT_EQ(before + 2, numNvccRuns()) << c.mode;
        std::error_code ec;
        for (const std::string& f : filesEndingWith(m_dir + "/cudacache", ".cubin"))
            std::filesystem::remove(m_dir + "/cudacache/" + f, ec);
    }
}

TEST_F(CudaCompilerTest, CacheDirectoryFallbacks)
{
    m_temp->write("k.cu", "int a;\n");

    // A plain file named "cudacache" moves the automatic cache to cudacache2.
    m_temp->write("cudacache", "");
    CudaCompiler c;
    c.setSourceFile("k.cu");
    ASSERT_NE(nullptr, c.compileCubin(false, false)) << getError().getPtr();
    EXPECT_STREQ("cudacache2", c.getCachePath().getPtr());
    EXPECT_TRUE(std::filesystem::is_directory(path("cudacache2")));

    // Nine unusable names: a file, a link to a directory, and plain files.
    std::filesystem::remove_all(path("cudacache2"));
    std::filesystem::create_directory(path("real"));
    std::filesystem::create_directory_symlink(path("real"), path("cudacache2"));
    for (int i = 3; i <= 9; i++)
        m_temp->write("cudacache" + std::to_string(i), "");
    clearError();
    CudaCompiler d;
    d.setSourceFile("k.cu");
    d.addOptions("-g");
    EXPECT_EQ(nullptr, d.compileCubin(false, false));
    EXPECT_STREQ("Failed to setup CudaCompiler cache directory!", getError().getPtr());
    EXPECT_TRUE(std::filesystem::is_empty(path("real"))) << "expected nothing written through the link";

    // An explicit path is used as it is, or fails at once.
    clearError();
    CudaCompiler e;
    e.setSourceFile("k.cu");
    e.addOptions("-G");
    e.setCachePath("cudacache5");
    EXPECT_EQ(nullptr, e.compileCubin(false, false));
    EXPECT_STREQ("Cannot create CudaCompiler cache directory 'cudacache5': a file that is not a directory has that name!", getError().getPtr());

    // A path refused although it exists says why.
    clearError();
    e.setCachePath("cudacache2");
    EXPECT_EQ(nullptr, e.compileCubin(false, false));
    EXPECT_STREQ("Cannot create CudaCompiler cache directory 'cudacache2': it is a symbolic link, which could send the compiler's files elsewhere!",
                 getError().getPtr());
    clearError();
}

// The fake nvcc pastes its arguments between double quotes into a shell command, as nvcc does.
TEST_F(CudaCompilerTest, HostilePathsAndOptionsReachNvccOnlyAsPlainNamesAndRunNothing)
{
    const std::string dirName = "odd dir \"q\" 'x' \\ $(touch pwned) `touch pwned2`; & | > y";
    const std::string srcName = "-x $(touch pwned3).cu";
    const std::string incName = "inc $(touch pwned5) 'q'";
    std::filesystem::create_directory(path(incName));
    m_temp->write(srcName, "int a;\n");
    CudaCompiler c;
    c.setSourceFile(srcName.c_str());
    c.setCachePath(dirName.c_str());
    c.addOptions(("-DVALUE=\"$(touch pwned4)\" -DPLAIN=1 -I\"" + incName + "\"").c_str());
    ASSERT_NE(nullptr, c.compileCubin(false, false)) << getError().getPtr();

    auto runs = nvccRuns();
    ASSERT_EQ(2u, runs.size());
    for (const auto& run : runs)
        EXPECT_TRUE(allArgumentsPlain(run));
    EXPECT_NE(runs[0].end(), std::find(runs[0].begin(), runs[0].end(), "-DPLAIN=1")) << "expected a plain definition left as it is";
    const std::string cache = m_dir + "/" + dirName;
    EXPECT_EQ(1u, filesEndingWith(cache, ".cubin").size());
    // The definition that the shell would read reaches the source through the define file instead.
    EXPECT_NE(std::string::npos, m_temp->read(dirName + "/preprocessed.cu").find("#define VALUE $(touch pwned4)\n")) << m_temp->read(dirName + "/preprocessed.cu");
    for (const char* f : { "pwned", "pwned2", "pwned3", "pwned4", "pwned5", "y" })
        EXPECT_FALSE(std::filesystem::exists(path(f))) << f;

    // What cannot be staged is refused before anything runs, with the argument named.
    struct Case { const char* options; const char* error; };
    const Case cases[] = {
        { "-Xcompiler \"-Wall;touch pwned6\"",    "CudaCompiler: Cannot pass the option '-Wall;touch pwned6' to nvcc: its shell would interpret it!" },
        { "-odir=$(id)",                            "CudaCompiler: Cannot pass the option '-odir=$(id)' to nvcc: its shell would interpret it!" },
        { "\"-DBAD-NAME=`touch pwned6`\"",          "CudaCompiler: Cannot pass the definition 'BAD-NAME=`touch pwned6`' to nvcc!" },
        { "--options-file opts.txt",                "CudaCompiler: Cannot pass the option '--options-file' to nvcc: the options in the file would reach its shell unchecked!" },
    };
    for (const Case& k : cases)
    {
        clearError();
        CudaCompiler r;
        r.setSourceFile(srcName.c_str());
        r.addOptions(k.options);
        EXPECT_EQ(nullptr, r.compileCubin(false, false)) << k.options;
        EXPECT_STREQ(k.error, getError().getPtr()) << k.options;
        EXPECT_EQ(std::string(k.error) + "\n", m_temp->read("cudacache/preprocess.log")) << "expected the log to say why nothing ran";
    }
    EXPECT_EQ(2u, numNvccRuns());
    EXPECT_FALSE(std::filesystem::exists(path("pwned6")));
    clearError();
}

TEST_F(CudaCompilerTest, DefinesAndPreamblesReachTheDefineFile)
{
    m_temp->write("k.cu", "int a;\n");
    CudaCompiler::setGlobalPreamble("#define G 1");
    CudaCompiler c;
    c.setSourceFile("k.cu");
    ASSERT_TRUE(c.setDefine("N", "4"));
    c.setPreamble("int p;");
    ASSERT_NE(nullptr, c.compileCubin(false, false)) << getError().getPtr();
    EXPECT_EQ("#define N 4\n#define G 1\nint p;\n", m_temp->read("cudacache/defines.inl"));

    // The preamble is code in the preprocessed text, so it names another cubin.
    c.setPreamble("int q;");
    ASSERT_NE(nullptr, c.compileCubin(false, false)) << getError().getPtr();
    EXPECT_EQ(2u, filesEndingWith(path("cudacache"), ".cubin").size()) << "expected a new preamble to give a new cubin";
}

TEST_F(CudaCompilerTest, AnotherNvccVersionGivesAnotherCubin)
{
    m_temp->write("k.cu", "int a;\n");
    for (const char* version : { "fake 1", "fake 2" })
    {
        CudaCompiler::staticDeinit();
        CudaCompiler::setCudaBinPathOverride(fakeNvccBin().c_str());
        setenv("FAKE_NVCC_VERSION", version, 1);
        CudaCompiler c;
        c.setSourceFile("k.cu");
        ASSERT_NE(nullptr, c.compileCubin(false, false)) << getError().getPtr();
    }
    EXPECT_EQ(2u, filesEndingWith(path("cudacache"), ".cubin").size());
    EXPECT_EQ(4u, numNvccRuns());
}

TEST_F(CudaCompilerTest, TwoProcessesInOneDirectoryKeepTheirOwnKernels)
{
    // The fake nvcc waits after preprocessing, which is when another process could overwrite the text.
    setenv("FAKE_NVCC_SLEEP", "0.3", 1);
    pid_t pids[2];
    for (int i = 0; i < 2; i++)
    {
        std::string src = "k" + std::to_string(i) + ".cu";
        std::string text = "__global__ void kernel" + std::to_string(i) + "() {}\n";
        m_temp->write(src, text);
        pids[i] = fork();
        ASSERT_GE(pids[i], 0);
        if (pids[i] == 0)
        {
            CudaCompiler c;
            c.setSourceFile(src.c_str());
            const Array<U8>* image = c.compileCubin(false, false);
            _exit(bytesOf(image) == "FAKECUBIN\n" + text + '\0' ? 0 : 3);
        }
    }
    for (pid_t pid : pids)
    {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "expected each process to get its own kernel";
    }
    EXPECT_EQ(2u, filesEndingWith(path("cudacache"), ".cubin").size());
}

TEST_F(CudaCompilerTest, CacheFilesAreReplacedWholeAndNothingThereIsNamedAfterAProcess)
{
    m_temp->write("k.cu", "__global__ void k() {}\n");
    CudaCompiler c;
    c.setSourceFile("k.cu");
    ASSERT_NE(nullptr, c.compileCubin(false, false)) << getError().getPtr();
    const std::string cache = path("cudacache");
    std::vector<std::string> cubins = filesEndingWith(cache, ".cubin");
    ASSERT_EQ(1u, cubins.size());
    const std::string defines = m_temp->read("cudacache/defines.inl");
    std::vector<std::string> names = { ".lock", cubins[0], "compile.log", "defines.inl", "preprocess.log", "preprocessed.cu" };
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, listDir(cache)) << "expected only the cache's own files: nvcc writes its outputs elsewhere";

    // On a full disk the define file of another compile cannot be written: an error naming it, the old one whole.
    CudaCompiler other;
    other.setSourceFile("k.cu");
    ASSERT_TRUE(other.setDefine("WIDTH", "64"));
    const Array<U8>* image = nullptr;
    withFullDisk(0, [&] { image = other.compileCubin(false, false); });
    EXPECT_EQ(nullptr, image);
    EXPECT_NE(std::string::npos, std::string(getError().getPtr()).find("cudacache/defines.inl")) << getError().getPtr();
    EXPECT_EQ(defines, m_temp->read("cudacache/defines.inl"));
    EXPECT_FALSE(hasTempOf(cache, "defines.inl"));
    clearError();

    // The disk fills while a new cubin is published: an error naming it, and neither the cubin nor a piece of it.
    m_temp->write("j.cu", "__global__ void j() {}\n");
    CudaCompiler third;
    third.setSourceFile("j.cu");
    platform::setFileIoHook(cubinFillsTheDisk);
    image = third.compileCubin(false, false);
    platform::setFileIoHook(nullptr);
    EXPECT_EQ(nullptr, image);
    EXPECT_TRUE(getError().startsWith("WriteFile() failed on 'cudacache/") && getError().endsWith(".cubin'!")) << getError().getPtr();
    EXPECT_EQ(cubins, filesEndingWith(cache, ".cubin"));
    for (const std::string& n : listDir(cache))
        EXPECT_TRUE(n.find(".tmp") == std::string::npos && n.find(".fwsave.") == std::string::npos) << "left " << n;

    // Nothing was cached: the next call publishes it.
    clearError();
    EXPECT_EQ(std::string("FAKECUBIN\n__global__ void j() {}\n") + '\0', bytesOf(third.compileCubin(false, false))) << getError().getPtr();
    EXPECT_EQ(2u, filesEndingWith(cache, ".cubin").size());
}

// The cache's files have no name until they are whole, so a killed compile leaves nothing to remove, and no name that
// merely looks like a temporary of a dead compile is ever taken for one.
TEST_F(CudaCompilerTest, NoFileOfTheCacheIsRemovedForItsName)
{
    FW_REQUIRE_ROOT();
    chmod(m_dir.c_str(), 0755);
    m_temp->write("k.cu", "__global__ void k() {}\n");
    CudaCompiler first;
    first.setSourceFile("k.cu");
    ASSERT_NE(nullptr, first.compileCubin(false, false)) << getError().getPtr();
    const std::string cache = path("cudacache");

    pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_EQ(child, waitpid(child, nullptr, 0));
    const std::string dead = std::to_string(child), live = std::to_string(getppid());
    struct Kept { std::string name; const char* why; };
    const std::vector<Kept> kept = {
        { ".compile.log." + dead + ".Ab12Cd",   "the shape of an older dead compile's temporary" },
        { ".defines.inl." + live + ".Xy34Zw",   "its process still runs" },
        { ".preprocess.log." + dead + ".Qw56Er", "another user's" },
        { ".k.cubin." + dead + ".Dir000",       "a folder" },
        { ".k.cubin." + dead + ".Lnk000",       "a link" },
    };
    for (size_t i : { 0, 1 })
        m_temp->write("cudacache/" + kept[i].name, "x");
    std::filesystem::create_directory(cache + "/" + kept[3].name);
    std::filesystem::create_symlink("compile.log", cache + "/" + kept[4].name);
    ASSERT_EQ(0, chmod(cache.c_str(), 0777));
    ASSERT_TRUE(asNobody([&] { return (bool)(std::ofstream(cache + "/" + kept[2].name) << "theirs"); }));
    ASSERT_EQ(0, chmod(cache.c_str(), 0700));
    std::vector<std::string> before;
    for (const auto& e : std::filesystem::directory_iterator(cache))
        before.push_back(e.path().filename().string());

    m_temp->write("j.cu", "__global__ void j() {}\n");
    CudaCompiler second;
    second.setSourceFile("j.cu");
    ASSERT_NE(nullptr, second.compileCubin(false, false)) << getError().getPtr();
    struct stat st;
    for (const Kept& k : kept)
        EXPECT_EQ(0, lstat((cache + "/" + k.name).c_str(), &st)) << k.why << ": expected " << k.name << " kept";
    for (const auto& e : std::filesystem::directory_iterator(cache))
    {
        std::string n = e.path().filename().string();
        EXPECT_TRUE(std::find(before.begin(), before.end(), n) != before.end() || (n.size() > 6 && n.compare(n.size() - 6, 6, ".cubin") == 0))
            << "expected no name but the new cubin added, got " << n;
    }
}

// The framework folder, a value the system passes itself, never goes through the option splitter.
TEST_F(CudaCompilerTest, TheFrameworkFolderReachesNvccAsOneArgument)
{
    // Through the splitter, the quote would end "-I\"<path>\"" early and start two options of its own.
    const std::string hostCompiler = m_dir + "/cc.sh";
    CudaCompiler::setFrameworkPath((m_dir + "/fw\" -ccbin \"" + hostCompiler).c_str());
    m_temp->write("k.cu", "int a;\n");
    CudaCompiler c;
    c.setSourceFile("k.cu");
    ASSERT_NE(nullptr, c.compileCubin(false, false)) << getError().getPtr();

    auto runs = nvccRuns();
    ASSERT_EQ(2u, runs.size());
    for (const auto& run : runs)
    {
        EXPECT_EQ(1, std::count(run.begin(), run.end(), "-ccbin")) << "expected only the detected host compiler";
        EXPECT_EQ(run.end(), std::find(run.begin(), run.end(), hostCompiler));
        // The folder is not plain, so it is reached through a link in the staging folder.
        const std::string link = "-I" + stagingOf(run) + "/include0";
        EXPECT_NE(run.end(), std::find(run.begin(), run.end(), link)) << "expected " << link;
        EXPECT_TRUE(allArgumentsPlain(run));
    }
}

// The other user is played by a child that drops to nobody; the scratch folder is opened for it to reach the cache.
TEST_F(CudaCompilerTest, ACacheThatOthersMayWriteIsRefusedWithTheReason)
{
    FW_REQUIRE_ROOT();
    chmod(m_dir.c_str(), 0755);
    m_temp->write("k.cu", "__global__ void k() {}\n");
    const std::string kernel = std::string("FAKECUBIN\n__global__ void k() {}\n") + '\0';
    auto compile = [&](const char* cache) {
        CudaCompiler::staticDeinit();
        CudaCompiler::setCudaBinPathOverride(fakeNvccBin().c_str());
        clearError();
        CudaCompiler c;
        c.setSourceFile("k.cu");
        c.setCachePath(cache);
        std::string bytes = bytesOf(c.compileCubin(false, false));
        return std::make_pair(bytes, std::string(c.getCachePath().getPtr()));
    };
    ASSERT_EQ(kernel, compile("shared").first) << getError().getPtr();
    const std::string cubin = path("shared/" + filesEndingWith(path("shared"), ".cubin").at(0));

    // Opened to everyone, the cache gets another user's kernel in place of ours.
    ASSERT_EQ(0, chmod(path("shared").c_str(), 0777));
    ASSERT_TRUE(asNobody([&] {
        std::ofstream(cubin + ".new") << "EVIL";
        return std::rename((cubin + ".new").c_str(), cubin.c_str()) == 0;
    }));
    for (mode_t mode : { 0777, 01777, 0770, 0702 })
    {
        ASSERT_EQ(0, chmod(path("shared").c_str(), mode));
        EXPECT_EQ("<null>", compile("shared").first) << std::oct << mode;
        EXPECT_STREQ("Cannot create CudaCompiler cache directory 'shared': other users can write to it, and could change what is compiled!",
                     getError().getPtr()) << std::oct << mode;
    }

    // Closed again, the cache never serves what the other user left there: the kernel is compiled in its place.
    ASSERT_EQ(0, chmod(path("shared").c_str(), 0700));
    EXPECT_EQ(kernel, compile("shared").first) << getError().getPtr();
    EXPECT_EQ(kernel.substr(0, kernel.size() - 1), m_temp->read("shared/" + std::filesystem::path(cubin).filename().string()));

    // The automatic name passes over a shared "cudacache" without touching it.
    std::filesystem::create_directory(path("cudacache"));
    ASSERT_EQ(0, chmod(path("cudacache").c_str(), 0777));
    auto automatic = compile("");
    EXPECT_EQ(kernel, automatic.first) << getError().getPtr();
    EXPECT_EQ("cudacache2", automatic.second);
    EXPECT_TRUE(std::filesystem::is_empty(path("cudacache")));
}

TEST_F(CudaCompilerTest, LinksLeftInTheCacheAreReplacedNeverFollowed)
{
    FW_REQUIRE_ROOT();
    chmod(m_dir.c_str(), 0755);
    const std::string code = "__global__ void k() {}\n";
    const std::string kernel = "FAKECUBIN\n" + code + '\0';
    auto compile = [&] {
        CudaCompiler::staticDeinit();
        CudaCompiler::setCudaBinPathOverride(fakeNvccBin().c_str());
        CudaCompiler c;
        c.setInlineSource(code.c_str(), "k.cpp");
        return bytesOf(c.compileCubin(false, false));
    };
    ASSERT_EQ(kernel, compile()) << getError().getPtr();
    const std::string cubin = filesEndingWith(path("cudacache"), ".cubin").at(0);
    std::filesystem::remove(path("cudacache/" + cubin));

    // While the cache was open to everyone, another user put links to our files at every name that a compile
    // writes or reads, and at the temporary name an earlier version used; then the cache was closed again.
    const std::vector<std::string> names = { "preprocess.log", "compile.log", "defines.inl", "inline.cu", "preprocessed.cu",
                                             cubin, cubin + ".tmp." + std::to_string(getpid()) };
    for (size_t i = 0; i < names.size(); i++)
        m_temp->write("victim" + std::to_string(i), "PRECIOUS");
    ASSERT_EQ(0, chmod(path("cudacache").c_str(), 0777));
    ASSERT_TRUE(asNobody([&] {
        for (size_t i = 0; i < names.size(); i++)
        {
            std::string at = path("cudacache/" + names[i]);
            unlink(at.c_str());
            if (symlink(path("victim" + std::to_string(i)).c_str(), at.c_str()) != 0)
                return false;
        }
        return true;
    }));
    ASSERT_EQ(0, chmod(path("cudacache").c_str(), 0700));

    EXPECT_EQ(kernel, compile()) << getError().getPtr();
    for (size_t i = 0; i < names.size(); i++)
    {
        EXPECT_EQ("PRECIOUS", m_temp->read("victim" + std::to_string(i))) << "expected nothing written through the link at " << names[i];
        if (i + 1 < names.size())
        {
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path("cudacache/" + names[i]))))
                << "expected our own file in place of the link at " << names[i];
        }
    }
}

TEST_F(CudaCompilerTest, EveryRunGetsAStagingFolderThatNoOneCouldMakeFirst)
{
    FW_REQUIRE_ROOT();
    chmod(m_dir.c_str(), 0755);
    const std::string tmp = path("tmp");
    std::filesystem::create_directory(tmp);
    chmod(tmp.c_str(), 01777);
    setenv("TMPDIR", tmp.c_str(), 1);
    auto compile = [&](int i) {
        std::string name = "k" + std::to_string(i) + ".cu";
        m_temp->write(name, "int a" + std::to_string(i) + ";\n");
        clearError();
        CudaCompiler c;
        c.setSourceFile(name.c_str());
        return c.compileCubin(false, false) != nullptr;
    };
    ASSERT_TRUE(compile(0)) << getError().getPtr();
    ASSERT_TRUE(compile(1)) << getError().getPtr();

    std::set<std::string> seen;
    for (const auto& run : nvccRuns())
    {
        std::string stage = stagingOf(run);
        EXPECT_TRUE(isUniqueStagingName(stage, tmp)) << "expected " << tmp << "/fw_nvcc_ and six random characters, got " << stage;
        EXPECT_FALSE(std::filesystem::exists(stage)) << "expected " << stage << " removed";
        seen.insert(stage);
    }
    EXPECT_EQ(4u, seen.size()) << "expected a new folder for every run";

    // Another user who makes every folder seen so far blocks nothing.
    ASSERT_TRUE(asNobody([&] {
        for (const std::string& s : seen)
            if (mkdir(s.c_str(), 0777) != 0)
                return false;
        return true;
    }));
    EXPECT_TRUE(compile(2)) << getError().getPtr();

    // A TMPDIR where others could move our folder away (world-writable, not sticky) is passed over for /tmp.
    const std::string unsafe = path("unsafe");
    std::filesystem::create_directory(unsafe);
    chmod(unsafe.c_str(), 0777);
    setenv("TMPDIR", unsafe.c_str(), 1);
    EXPECT_TRUE(compile(4)) << getError().getPtr();
    EXPECT_TRUE(isUniqueStagingName(stagingOf(nvccRuns().back()), "/tmp")) << stagingOf(nvccRuns().back());
    EXPECT_TRUE(std::filesystem::is_empty(unsafe));

    // When no folder can be made, the error names where and why, and the log says so.
    setenv("TMPDIR", "/proc", 1);
    EXPECT_FALSE(compile(3));
    const std::string error = getError().getPtr();
    const std::string start = "CudaCompiler: Cannot create the nvcc staging folder '/proc/fw_nvcc_XXXXXX': ";
    EXPECT_EQ(start, error.substr(0, start.size()));
    EXPECT_GT(error.size(), start.size() + 1) << "expected the reason after the folder";
    EXPECT_EQ(error + "\n", m_temp->read("cudacache/preprocess.log"));
    clearError();
}

// A cache path that reaches a folder through another user's link in a sticky folder is no cache of ours, wherever
// the link stands on the path and whatever "/" or "/." follows it.
TEST_F(CudaCompilerTest, ACachePathThroughAnotherUsersLinkIsRefused)
{
    FW_REQUIRE_ROOT();
    chmod(m_dir.c_str(), 0755);
    m_temp->write("k.cu", "int a;\n");
    ASSERT_EQ(0, mkdir(path("sticky").c_str(), 0755));
    ASSERT_EQ(0, chmod(path("sticky").c_str(), 01777));
    ASSERT_EQ(0, mkdir(path("private").c_str(), 0700));
    ASSERT_EQ(0, mkdir(path("private/sub").c_str(), 0700));
    m_temp->write("private/compile.log", "PRECIOUS");
    ASSERT_TRUE(asNobody([&] { return symlink(path("private").c_str(), path("sticky/cache").c_str()) == 0; }));
    auto compile = [&](const std::string& cache) {
        CudaCompiler::staticDeinit();
        CudaCompiler::setCudaBinPathOverride(fakeNvccBin().c_str());
        clearError();
        CudaCompiler c;
        c.setSourceFile("k.cu");
        c.setCachePath(cache.c_str());
        return c.compileCubin(false, false) != nullptr;
    };

    for (const char* cache : { "sticky/cache", "sticky/cache/", "sticky/cache/.", "sticky/cache/sub", "sticky/cache/sub/." })
    {
        EXPECT_FALSE(compile(cache)) << cache;
        const std::string start = std::string("Cannot create CudaCompiler cache directory '") + cache + "': ";
        EXPECT_EQ(start, std::string(getError().getPtr()).substr(0, start.size())) << getError().getPtr();
        EXPECT_EQ("PRECIOUS", m_temp->read("private/compile.log")) << cache;
        EXPECT_EQ(2, std::distance(std::filesystem::directory_iterator(path("private")), {})) << "expected nothing new in the folder, through " << cache;
        EXPECT_TRUE(std::filesystem::is_empty(path("private/sub"))) << cache;
    }

    // Our own link there leads where it points.
    ASSERT_EQ(0, symlink(path("private").c_str(), path("sticky/mine").c_str()));
    EXPECT_TRUE(compile("sticky/mine/sub/")) << getError().getPtr();
    EXPECT_EQ(1u, filesEndingWith(path("private/sub"), ".cubin").size());
    clearError();
}

// Files that another user planted while the cache was open, or that others may write, are replaced and never read:
// a cubin there is no hit, and what takes their place is ours and closed to others.
TEST_F(CudaCompilerTest, CacheFilesThatOthersCouldWriteAreReplacedNeverUsed)
{
    FW_REQUIRE_ROOT();
    chmod(m_dir.c_str(), 0755);
    m_temp->write("k.cu", "__global__ void k() {}\n");
    const std::string kernel = std::string("FAKECUBIN\n__global__ void k() {}\n") + '\0';
    auto compile = [&] {
        CudaCompiler::staticDeinit();
        CudaCompiler::setCudaBinPathOverride(fakeNvccBin().c_str());
        clearError();
        CudaCompiler c;
        c.setSourceFile("k.cu");
        c.setCachePath("c");
        return bytesOf(c.compileCubin(false, false));
    };
    ASSERT_EQ(kernel, compile()) << getError().getPtr();
    const std::vector<std::string> names = { "compile.log", "preprocess.log", "defines.inl", "preprocessed.cu",
                                             filesEndingWith(path("c"), ".cubin").at(0) };
    auto plant = [&](const std::string& at) {
        unlink(at.c_str());
        int fd = open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        bool ok = fd >= 0 && fchmod(fd, 0666) == 0 && write(fd, "EVIL", 4) == 4;
        if (fd >= 0)
            close(fd);
        return ok;
    };
    auto expectOursAndClosed = [&](const char* round) {
        for (const std::string& name : names)
        {
            struct stat st;
            ASSERT_EQ(0, lstat(path("c/" + name).c_str(), &st)) << name;
            EXPECT_EQ(geteuid(), st.st_uid) << round << ": " << name;
            EXPECT_EQ(0u, st.st_mode & (S_IWGRP | S_IWOTH)) << round << ": expected " << name << " closed to others, got " << std::oct << st.st_mode;
            EXPECT_NE("EVIL", m_temp->read("c/" + name)) << round << ": " << name;
        }
    };

    ASSERT_EQ(0, chmod(path("c").c_str(), 0777));
    ASSERT_TRUE(asNobody([&] {
        for (const std::string& name : names)
            if (!plant(path("c/" + name)))
                return false;
        return true;
    }));
    ASSERT_EQ(0, chmod(path("c").c_str(), 0755));
    EXPECT_EQ(kernel, compile()) << getError().getPtr();
    expectOursAndClosed("planted by another user");

    // Our own files, opened to others and rewritten meanwhile.
    for (const std::string& name : names)
        ASSERT_TRUE(plant(path("c/" + name)));
    EXPECT_EQ(kernel, compile()) << getError().getPtr();
    expectOursAndClosed("ours, open to others");
}

// A lock file that is not ours is refused at once; our own lock held by a compile that never ends is waited for only
// so long.
TEST_F(CudaCompilerTest, ALockOfAnotherUserIsRefusedAndNoWaitIsUnbounded)
{
    FW_REQUIRE_ROOT();
    chmod(m_dir.c_str(), 0755);
    m_temp->write("k.cu", "int a;\n");
    S32 timeout = 0;
    auto compile = [&] {
        CudaCompiler::staticDeinit();
        CudaCompiler::setCudaBinPathOverride(fakeNvccBin().c_str());
        if (timeout)
            CudaCompiler::setLockTimeout(timeout);
        clearError();
        CudaCompiler c;
        c.setSourceFile("k.cu");
        c.setCachePath("c");
        c.addOptions("-g");
        bool ok = c.compileCubin(false, false) != nullptr;
        return std::make_pair(ok, std::string(clearError().getPtr()));
    };
    // Runs a compile on another thread for at most ten seconds; stuck() is then called to let it go.
    auto boundedCompile = [&](const std::function<void()>& stuck) {
        auto done = std::async(std::launch::async, compile);
        if (done.wait_for(std::chrono::seconds(10)) == std::future_status::timeout)
        {
            stuck();
            done.get();
            return std::make_pair(false, std::string("still waiting after 10 s"));
        }
        return done.get();
    };
    ASSERT_TRUE(compile().first);
    ASSERT_EQ(0, unlink(path("c/.lock").c_str()));

    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, chmod(path("c").c_str(), 0777));
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0)
    {
        int fd = (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0)
                 ? open(path("c/.lock").c_str(), O_RDWR | O_CREAT, 0644) : -1;
        if (fd < 0 || flock(fd, LOCK_EX) != 0)
            _exit(1);
        if (write(ready[1], "x", 1) != 1)
            _exit(1);
        sleep(60);
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1)) << "expected the other user to hold the lock";
    close(ready[0]);
    ASSERT_EQ(0, chmod(path("c").c_str(), 0700));
    auto stopHolder = [&] { kill(holder, SIGKILL); };
    auto refused = boundedCompile(stopHolder);
    stopHolder();
    waitpid(holder, nullptr, 0);
    EXPECT_FALSE(refused.first);
    EXPECT_EQ("Cannot lock 'c/.lock': it belongs to another user, who could hold it for ever!", refused.second);

    // Our own lock, held for longer than a compile waits.
    ASSERT_EQ(0, unlink(path("c/.lock").c_str()));
    int fd = open(path("c/.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(0, flock(fd, LOCK_EX));
    timeout = 300;
    auto waited = boundedCompile([&] { flock(fd, LOCK_UN); });
    EXPECT_FALSE(waited.first);
    EXPECT_EQ("Cannot lock 'c/.lock': another compile still holds it after 0.3 seconds!", waited.second);
    close(fd);
    EXPECT_TRUE(compile().first) << "expected the lock taken once it is free";
}

// TMPDIR is a link that another user made and swaps while nvcc runs, after they prepared a staging folder of the same
// name: in a sticky folder the link is not followed, elsewhere nvcc is given the folder it led to, never the link.
TEST_F(CudaCompilerTest, AStagingFolderReachedThroughAnotherUsersLinkCannotBeSwapped)
{
    FW_REQUIRE_ROOT();
    chmod(m_dir.c_str(), 0755);
    m_temp->write("k.cu", "int a;\n");
    const std::string kernel = std::string("FAKECUBIN\nint a;\n") + '\0';
    struct Case { const char* name; mode_t mode; uid_t owner; };
    for (const Case& folder : { Case{ "sticky", 01777, 0 }, Case{ "nobodys", 0755, 65534 } })
    {
        SCOPED_TRACE(folder.name);
        const std::string base = path(folder.name), mine = base + "_mine", theirs = base + "_theirs", gates = base + "_gate";
        for (const std::string& d : { base, mine, theirs, gates })
            ASSERT_EQ(0, mkdir(d.c_str(), 0755));
        ASSERT_EQ(0, chmod(base.c_str(), folder.mode));
        ASSERT_EQ(0, chown(base.c_str(), folder.owner, folder.owner));
        ASSERT_EQ(0, chown(theirs.c_str(), 65534, 65534));
        ASSERT_EQ(0, chmod(gates.c_str(), 0777));
        const std::string link = base + "/alice", gate = gates + "/open";
        ASSERT_TRUE(asNobody([&] { return symlink(mine.c_str(), link.c_str()) == 0; }));
        setenv("TMPDIR", link.c_str(), 1);
        setenv("FAKE_NVCC_COMPILE_GATE", gate.c_str(), 1);

        // The other user waits for the compile run, makes a folder of the staging folder's name with a kernel of
        // theirs, points the link at it and lets nvcc go on.
        pid_t attacker = fork();
        ASSERT_GE(attacker, 0);
        if (attacker == 0)
        {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                _exit(1);
            std::string staging;
            for (int i = 0; i < 400 && staging.empty(); i++)
            {
                std::ifstream(gate + ".ready") >> staging;
                if (staging.empty())
                    usleep(25000);
            }
            const std::string fake = theirs + "/" + std::filesystem::path(staging).filename().string();
            bool ok = !staging.empty() && mkdir(fake.c_str(), 0777) == 0 && chmod(fake.c_str(), 0777) == 0;
            std::ofstream(fake + "/source.cu") << "int EVIL_KERNEL_OF_NOBODY;\n";
            ok = ok && symlink(theirs.c_str(), (link + ".new").c_str()) == 0 && rename((link + ".new").c_str(), link.c_str()) == 0;
            std::ofstream(gate) << "";
            _exit(ok ? 0 : 1);
        }
        CudaCompiler::staticDeinit();
        CudaCompiler::setCudaBinPathOverride(fakeNvccBin().c_str());
        clearError();
        CudaCompiler c;
        c.setSourceFile("k.cu");
        c.setCachePath((std::string(folder.name) + "_cache").c_str());
        std::string bytes = bytesOf(c.compileCubin(false, false));
        int status = 0;
        waitpid(attacker, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "expected the other user's swap to have happened";
        EXPECT_EQ(kernel, bytes) << getError().getPtr();
        for (const std::string& cubin : filesEndingWith(path(std::string(folder.name) + "_cache"), ".cubin"))
            EXPECT_EQ(std::string::npos, m_temp->read(std::string(folder.name) + "_cache/" + cubin).find("EVIL")) << cubin;
        unsetenv("FAKE_NVCC_COMPILE_GATE");
    }
    clearError();
}

class CudaCompilerDeathTest : public CudaScratchTest {};

TEST_F(CudaCompilerDeathTest, ModulesStopAtTheDriverAndAutoFailEndsTheProcess)
{
    m_temp->write("k.cu", "int a;\n");
    EXPECT_EXIT({
        enterDeathTest();
        CudaCompiler c;
        c.setSourceFile("k.cu");
        c.compile(false, true);
    }, testing::ExitedWithCode(1), "\ncuModuleLoad\\(\\): Built without FW_USE_CUDA!\n");

    EXPECT_EXIT({
        enterDeathTest();
        CudaCompiler::setFrameworkPath((sourceDir() + "/src").c_str());
        CudaCompiler::compileInline("dir\\k.cpp", 12, "__global__ void k() {}");
    }, testing::ExitedWithCode(1), "CudaCompiler: Compiling inline code from 'dir\\\\k.cpp'... Done.\n\ncuModuleLoad\\(\\): Built without FW_USE_CUDA!\n");

    EXPECT_EXIT({
        enterDeathTest();
        setenv("FAKE_NVCC_MODE", "fail-compile", 1);
        CudaCompiler c;
        c.setSourceFile("k.cu");
        c.compileCubin(true, true);
    }, testing::ExitedWithCode(1), "Compiling 'k.cu'... Failed.\n\nCudaCompiler: Compilation failed!\nfake: compile error\n");
}

// cuda/CudaToolchainTest.cpp: finding nvcc, cuda.h and the host compiler; the child's environment; one real nvcc compile.
#include "cuda/CudaCompiler.hpp"
#include "platform/CacheDirectory.hpp"
#include "CudaTestUtil.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace FW;
using namespace FW::test;

namespace
{

// Checks how CudaCompiler finds its tools and builds the nvcc command, first against a fake nvcc
// and then with real compiles where the machine has one. Detection runs once and its result is
// static, so a test that wants a new one calls staticDeinit, sets the override or the environment,
// and then calls staticInit before reading getNvccCommand. CudaScratchTest resets that state
// around each fixture test and makes a scratch folder the working directory. Tests that alter PATH
// do so in a child process, so the change ends with it.
void writeScript(const std::string& path, const std::string& body)
{
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" + body;
    chmod(path.c_str(), 0755);
}

// Callers end the prefix with '=', so that a longer variable name with the same beginning does not
// match.
bool hasEntry(const Array<String>& env, const char* prefix)
{
    for (const String& e : env)
        if (e.startsWith(prefix))
            return true;
    return false;
}

} // namespace

TEST(CudaToolchain, SplitPathListKeepsOnlyAbsoluteEntries)
{
    struct Case { const char* text; std::vector<std::string> entries; };
    // Only entries that begin with '/' stay. Empty ones, which a shell takes for the current
    // directory, and relative ones such as "bin" are dropped. Quotes have no special meaning:
    // "\"/q\"" begins with a quote and so is not absolute, while the quote in /x"y is part of the
    // name.
    const Case cases[] = {
        { "",                       {} },
        { "/a:/b",                  { "/a", "/b" } },
        { "/a::/b:",                { "/a", "/b" } },
        { ":/a",                    { "/a" } },
        { ".:bin:./x:/c",           { "/c" } },
        { "\"/q\":/r",              { "/r" } },
        { "/with space:/x\"y",      { "/with space", "/x\"y" } },
    };
    for (const Case& c : cases)
    {
        Array<String> list;
        // The entry already in the list shows that splitPathList appends rather than replaces,
        // hence the + 1 in the size and index below.
        list.add("kept");
        CudaCompiler::splitPathList(list, c.text);
        ASSERT_EQ(c.entries.size() + 1, (size_t)list.getSize()) << c.text;
        for (size_t i = 0; i < c.entries.size(); i++)
            EXPECT_STREQ(c.entries[i].c_str(), list[(S32)i + 1].getPtr()) << c.text;
    }
}

class CudaToolchainTest : public CudaScratchTest {};

TEST_F(CudaToolchainTest, DetectsOnceAndPrintsOnce)
{
    // nvcc reads these variables itself to add flags or swap the host compiler. They have to stay
    // set until getNvccEnvironment has built the child's environment, or their absence there would
    // prove nothing. They are unset before the first ASSERT, which could otherwise return early
    // and leak them into later tests.
    setenv("NVCC_APPEND_FLAGS", "-Xcompiler -fplugin=/tmp/evil.so", 1);
    setenv("NVCC_CCBIN", "/tmp/evil-g++", 1);
    setenv("NVCC_PREPEND_FLAGS", "-G", 1);
    testing::internal::CaptureStdout();
    CudaCompiler::staticInit();
    // The second call must find detection already done; a repeated report would break the exact
    // comparison of the printed text below.
    CudaCompiler::staticInit();
    std::string printed = testing::internal::GetCapturedStdout();
    Array<String> env;
    CudaCompiler::getNvccEnvironment(env);
    unsetenv("NVCC_APPEND_FLAGS");
    unsetenv("NVCC_CCBIN");
    unsetenv("NVCC_PREPEND_FLAGS");

    const Array<String>& cmd = CudaCompiler::getNvccCommand();
    // The size check guards the indexing that follows. Later tests rely on the same layout: the
    // host compiler at 2 and the include option at 3.
    ASSERT_EQ(6, cmd.getSize());
    EXPECT_EQ(fakeNvccBin() + "/nvcc", cmd[0].getPtr());
    EXPECT_STREQ("-ccbin", cmd[1].getPtr());
    EXPECT_TRUE(cmd[2].endsWith("/g++")) << cmd[2].getPtr();
    EXPECT_EQ("-I" + sourceDir() + "/tests/cuda/fake-nvcc/include", cmd[3].getPtr());
    EXPECT_STREQ("-I.", cmd[4].getPtr());
    EXPECT_STREQ("-std=c++20", cmd[5].getPtr());
    EXPECT_EQ("\nCUDA binary path:  \"" + fakeNvccBin() + "\"\nCUDA include path: \"" + sourceDir() + "/tests/cuda/fake-nvcc/include\"\n"
              "Host compiler:     \"" + cmd[2].getPtr() + "\"\n\n", printed);

    EXPECT_FALSE(hasEntry(env, "NVCC_APPEND_FLAGS="));
    EXPECT_FALSE(hasEntry(env, "NVCC_CCBIN="));
    EXPECT_FALSE(hasEntry(env, "NVCC_PREPEND_FLAGS="));
    // The folder of the chosen nvcc leads the child's PATH. The colon in the prefix makes sure the
    // folder name ends there and that more entries follow.
    EXPECT_TRUE(hasEntry(env, ("PATH=" + fakeNvccBin() + ":").c_str()));
    EXPECT_TRUE(hasEntry(env, "FAKE_NVCC_LOG="));
    // The hash covers the whole version output: 38 bytes for the first line with its newline and 7
    // for "fake 1\n", 45 together, without the terminating zero.
    EXPECT_EQ(hashBytes("nvcc: NVIDIA (R) Cuda compiler driver\nfake 1\n", 45), CudaCompiler::getNvccVersionHash());
}

TEST_F(CudaToolchainTest, HostCompilerFromCudaHostCxxOnlyWhenAbsolute)
{
    struct Case { const char* value; bool chosen; };
    // A value counts only if it is absolute and exists. "sh" is relative although PATH would find
    // it, and the last one is absolute but missing; both fall back to a detected g++. Nothing is
    // compiled here, so /bin/sh can stand for a compiler.
    const Case cases[] = { { "/bin/sh", true }, { "sh", false }, { "/nonexistent/g++", false } };
    for (const Case& c : cases)
    {
        // Drops the result of the previous round, and the override with it, which is why the fake
        // is set again.
        CudaCompiler::staticDeinit();
        CudaCompiler::setCudaBinPathOverride(fakeNvccBin().c_str());
        setenv("CUDAHOSTCXX", c.value, 1);
        testing::internal::CaptureStdout();
        CudaCompiler::staticInit();
        testing::internal::GetCapturedStdout();
        unsetenv("CUDAHOSTCXX");
        ASSERT_EQ(6, CudaCompiler::getNvccCommand().getSize());
        if (c.chosen)
            EXPECT_STREQ(c.value, CudaCompiler::getNvccCommand()[2].getPtr());
        else
            EXPECT_TRUE(CudaCompiler::getNvccCommand()[2].endsWith("/g++")) << c.value;
    }
}

TEST_F(CudaToolchainTest, IncludeDirectoryFromCudaIncPathAbsoluteOrRelative)
{
    std::filesystem::create_directory(path("inc"));
    // The header is empty, so its presence alone must be enough for the folder to be accepted.
    m_temp->write("inc/cuda.h", "");
    // All three spellings must end as the same absolute option. The scratch folder is the working
    // directory, so "inc" resolves inside it, and "./inc/" also has to lose its dot and its
    // trailing slash.
    for (const std::string& value : { path("inc"), std::string("inc"), std::string("./inc/") })
    {
        CudaCompiler::staticDeinit();
        CudaCompiler::setCudaBinPathOverride(fakeNvccBin().c_str());
        setenv("CUDA_INC_PATH", value.c_str(), 1);
        testing::internal::CaptureStdout();
        CudaCompiler::staticInit();
        testing::internal::GetCapturedStdout();
        unsetenv("CUDA_INC_PATH");
        EXPECT_EQ("-I" + path("inc"), CudaCompiler::getNvccCommand()[3].getPtr()) << value;
    }
}

// Each child reports its choice on stderr and leaves through _exit(0), before the fixture's
// TearDown could run there. The parent matches that line and keeps its own environment.
TEST_F(CudaToolchainTest, CandidatesInOrderWithoutRelativeEntriesOrImpostors)
{
    // In a child: CUDA_PATH holds an "nvcc" whose version text is wrong, the working directory holds a
    // decoy reached only through relative PATH entries; the fake in PATH's absolute entry must win.
    EXPECT_EXIT({
        std::filesystem::create_directories(path("impostor/bin"));
        writeScript(path("impostor/bin/nvcc"), "echo 'hello'\ntouch \"$IMPOSTOR_RAN\"\n");
        writeScript(path("nvcc"), "echo 'nvcc: NVIDIA (R) Cuda compiler driver'\ntouch \"$DECOY_RAN\"\n");
        setenv("IMPOSTOR_RAN", path("impostor.ran").c_str(), 1);
        setenv("DECOY_RAN", path("decoy.ran").c_str(), 1);
        CudaCompiler::staticDeinit();
        setenv("CUDA_PATH", path("impostor").c_str(), 1);
        unsetenv("CUDA_HOME");
        unsetenv("CUDA_BIN_PATH");
        setenv("PATH", ("::.:bin:" + fakeNvccBin() + ":/usr/bin:/bin").c_str(), 1);
        CudaCompiler::staticInit();
        // The impostor ran once for its version text and was passed over; the decoy never ran.
        fprintf(stderr, "nvcc=%s impostor=%d decoy=%d\n", CudaCompiler::getNvccCommand()[0].getPtr(),
                (int)std::filesystem::exists(path("impostor.ran")), (int)std::filesystem::exists(path("decoy.ran")));
        _exit(0);
    }, testing::ExitedWithCode(0), ("nvcc=" + fakeNvccBin() + "/nvcc impostor=1 decoy=0\n").c_str());

    // CUDA_PATH comes before PATH.
    EXPECT_EXIT({
        CudaCompiler::staticDeinit();
        setenv("CUDA_PATH", (sourceDir() + "/tests/cuda/fake-nvcc").c_str(), 1);
        setenv("PATH", ("/usr/local/cuda/bin:" + std::string(getenv("PATH"))).c_str(), 1);
        CudaCompiler::staticInit();
        fprintf(stderr, "nvcc=%s\n", CudaCompiler::getNvccCommand()[0].getPtr());
        _exit(0);
    }, testing::ExitedWithCode(0), ("nvcc=" + fakeNvccBin() + "/nvcc\n").c_str());

    // CUDA_BIN_PATH, relative to the working directory, before PATH; PATH before CUDA_HOME; CUDA_HOME before
    // the fixed folders. The fake nvcc stands in CUDA_BIN_PATH and PATH, a second one in CUDA_HOME.
    std::filesystem::create_directories(path("home/bin"));
    // This script prints only the first line of nvcc's version text, which is all the check needs
    // to accept it.
    writeScript(path("home/bin/nvcc"), "echo 'nvcc: NVIDIA (R) Cuda compiler driver'\n");
    // Relative entries in PATH are ignored, but a relative CUDA_BIN_PATH is honoured. The string
    // must outlive the table, which keeps only its c_str() pointer.
    const std::string relativeFake = std::filesystem::relative(fakeNvccBin(), m_dir).string();
    struct Case { const char* binPath; bool fakeInPath; const char* expected; };
    // The rows go down the search order. In the first, PATH lacks the fake, so "fake" can only
    // come from CUDA_BIN_PATH, ahead of CUDA_HOME. The second sets PATH against CUDA_HOME, and the
    // third leaves CUDA_HOME to win over the fixed folders.
    const Case cases[] = {
        { relativeFake.c_str(),  false,  "fake" },
        { "",                    true,   "fake" },
        { "",                    false,  "home" },
    };
    for (const Case& c : cases)
    {
        // A death test may run in a fresh process with another scratch directory: the pattern leaves it out.
        std::string expected = std::string(c.expected) == "fake" ? fakeNvccBin() + "/nvcc" : std::string(".*/home/bin/nvcc");
        // staticDeinit has to come first in the child: SetUp installed an override, which would
        // win over every variable set here.
        EXPECT_EXIT({
            CudaCompiler::staticDeinit();
            unsetenv("CUDA_PATH");
            setenv("CUDA_HOME", path("home").c_str(), 1);
            setenv("CUDA_BIN_PATH", c.binPath, 1);
            setenv("PATH", c.fakeInPath ? (fakeNvccBin() + ":/usr/bin:/bin").c_str() : "/usr/bin:/bin", 1);
            CudaCompiler::staticInit();
            fprintf(stderr, "nvcc=%s\n", CudaCompiler::getNvccCommand()[0].getPtr());
            _exit(0);
        }, testing::ExitedWithCode(0), ("nvcc=" + expected + "\n").c_str()) << c.binPath << (c.fakeInPath ? " with the fake in PATH" : "");
    }
}

// gtest runs suites whose names end in DeathTest before the others.
class CudaToolchainDeathTest : public CudaScratchTest {};

TEST_F(CudaToolchainDeathTest, AnOverrideWithoutNvccIsFatalEvenWithOneInPath)
{
    // The scratch folder holds no nvcc, while an ordinary search would find the fake in PATH. The
    // exit therefore shows that an explicit override has no fallback.
    EXPECT_EXIT({
        enterDeathTest();
        setenv("PATH", (fakeNvccBin() + ":" + std::string(getenv("PATH"))).c_str(), 1);
        CudaCompiler::setCudaBinPathOverride(m_dir.c_str());
        CudaCompiler::staticInit();
    }, testing::ExitedWithCode(1), "\nUnable to detect CUDA Toolkit binary path!\nPlease set CUDA_BIN_PATH environment variable.\n");
}

//------------------------------------------------------------------------

// The machine's own nvcc: a real cubin, then the same cubin from the disk cache.
class CudaRealNvccTest : public CudaScratchTest {};

TEST_F(CudaRealNvccTest, CompilesAKernelAndFindsItOnDiskTheSecondTime)
{
    FW_SKIP_WITHOUT_REAL_NVCC();

    // The folder's blank makes it a link in the staging folder, whose name then reaches the code through __FILE__:
    // a new folder for every run must still give the same cubin name.
    const std::string inc = path("inc dir");
    std::filesystem::create_directory(inc);
    m_temp->write("inc dir/where.cuh", "__device__ const char* whereDefined(void) { return __FILE__; }\n");
    m_temp->write("add.cu", "#include \"where.cuh\"\nextern \"C\" __global__ void add(float* a, float b) { a[threadIdx.x] += b; }\n");
    // The inner quotes keep the blank inside one option when addOptions splits its text.
    const std::string includeOption = "-I\"" + inc + "\"";

    CudaCompiler::staticDeinit();      // detection as a user gets it, without the fake
    CudaCompiler c;
    c.setSourceFile("add.cu");
    c.addOptions(includeOption.c_str());
    const Array<U8>* image = c.compileCubin(false, false);
    ASSERT_NE(nullptr, image) << getError().getPtr();
    ASSERT_GT(image->getSize(), 4);
    // The literal is split because a hex escape takes in every hex digit that follows, and the E
    // of ELF is one. The size check above makes the four bytes readable.
    EXPECT_EQ(0, memcmp(image->getPtr(), "\x7f" "ELF", 4)) << "expected an ELF cubin";
    // Copied now, since the staticDeinit below may release what image points to.
    std::string first((const char*)image->getPtr(), (size_t)image->getSize());

    // Forgets the state held in memory, so that the second compiler has to look for the cubin on
    // disk.
    CudaCompiler::staticDeinit();
    // Emptied so that the log shows only what the second run writes.
    m_temp->write("cudacache/compile.log", "");
    CudaCompiler again;
    again.setSourceFile("add.cu");
    again.addOptions(includeOption.c_str());
    image = again.compileCubin(false, false);
    ASSERT_NE(nullptr, image) << getError().getPtr();
    // This gives the single cubin at the end its meaning: the staging folder's name is in the
    // preprocessed text, and if it also counted towards the cubin's name, the two runs would leave
    // two files.
    EXPECT_NE(std::string::npos, m_temp->read("cudacache/preprocessed.cu").find("/fw_nvcc_")) << "expected the staging folder in the code";
    EXPECT_EQ(first, std::string((const char*)image->getPtr(), (size_t)image->getSize()));
    EXPECT_EQ("", m_temp->read("cudacache/compile.log")) << "expected a disk-cache hit, not a second compile";
    EXPECT_EQ(1u, filesEndingWith(path("cudacache"), ".cubin").size());
}

TEST_F(CudaRealNvccTest, AHostileWorkingDirectoryAndOptionsRunNothingAndStillCompile)
{
    FW_SKIP_WITHOUT_REAL_NVCC();

    // nvcc pastes these paths into shell commands; the relative include shows the source is still read in place.
    const std::string dirName = "proj $(touch INJECTED) `touch BACK` John's \"demo\" \\ ; & *";
    // The name has no slash, so it is a single folder. It holds both kinds of command
    // substitution, both kinds of quotes, a backslash and command separators, and each embedded
    // command would leave a file behind.
    std::filesystem::create_directories(path(dirName + "/sub"));
    m_temp->write(dirName + "/sub/scale.cuh", "#define SCALE 2.0f\n");
    m_temp->write(dirName + "/add.cu", "#include \"sub/scale.cuh\"\n"
                  "extern \"C\" __global__ void add(float* a, float b) { a[threadIdx.x] += SCALE * b; }\n");
    std::filesystem::current_path(path(dirName));

    CudaCompiler::staticDeinit();
    CudaCompiler c;
    c.setSourceFile("add.cu");
    // Each value carries a command that would create a file if a shell expanded it. The source
    // uses neither macro, so the odd text cannot upset the compile itself.
    c.addOptions("-DVALUE=\"$(touch OPTION)\" \"-DOTHER='`touch QUOTE`'\"");
    const Array<U8>* image = c.compileCubin(false, false);
    ASSERT_NE(nullptr, image) << getError().getPtr();
    ASSERT_GT(image->getSize(), 4);
    EXPECT_EQ(0, memcmp(image->getPtr(), "\x7f" "ELF", 4)) << "expected an ELF cubin";
    // Both folders are searched, because a command could have run with either one as its working
    // directory.
    for (const char* f : { "INJECTED", "BACK", "OPTION", "QUOTE" })
    {
        EXPECT_FALSE(std::filesystem::exists(path(f))) << f;
        EXPECT_FALSE(std::filesystem::exists(path(dirName + "/" + f))) << f;
    }
}

TEST_F(CudaRealNvccTest, AQuoteInTheFrameworkPathStartsNoHostCompilerOfItsOwn)
{
    FW_SKIP_WITHOUT_REAL_NVCC();

    // A host compiler that leaves a marker and then compiles, so that a run through it would still succeed.
    writeScript(path("cc.sh"), "touch '" + path("MARKER") + "'\nexec /usr/bin/g++ \"$@\"\n");
    m_temp->write("add.cu", "extern \"C\" __global__ void add(float* a, float b) { a[threadIdx.x] += b; }\n");
    CudaCompiler::staticDeinit();
    // Placed between double quotes, this path would close them after fw, add -ccbin as an option
    // of its own, and reopen them around cc.sh, making the script the host compiler.
    CudaCompiler::setFrameworkPath((m_dir + "/fw\" -ccbin \"" + path("cc.sh")).c_str());
    CudaCompiler c;
    c.setSourceFile("add.cu");
    const Array<U8>* image = c.compileCubin(false, false);
    ASSERT_NE(nullptr, image) << getError().getPtr();
    EXPECT_EQ(0, memcmp(image->getPtr(), "\x7f" "ELF", 4)) << "expected an ELF cubin";
    EXPECT_FALSE(std::filesystem::exists(path("MARKER"))) << "expected the detected host compiler only";

    // A framework folder whose name holds quotes, blanks and shell syntax still gives the inline code its headers.
    const std::string fw = path("fw \"$(touch FWINJECTED)\" 'x'");
    // The link makes the real headers reachable under the awkward name, so the path has to arrive
    // at nvcc unchanged for them to be found.
    std::filesystem::create_directory_symlink(sourceDir() + "/src", fw);
    // No staticDeinit comes between: the new path must take effect for the next compiler while the
    // detected toolkit stays in use.
    CudaCompiler::setFrameworkPath(fw.c_str());
    CudaCompiler inl;
    // Wrapping and compiling by hand stops at the cubin. compileInline, in the next test, takes
    // the same three arguments but goes on to load the module.
    inl.setInlineSource(CudaCompiler::wrapInlineSource("k.cpp", 12, "__global__ void scale(float* a) { a[threadIdx.x] = fabsf(a[threadIdx.x]); }"), "k.cpp");
    image = inl.compileCubin(false, false);
    ASSERT_NE(nullptr, image) << getError().getPtr();
    EXPECT_EQ(0, memcmp(image->getPtr(), "\x7f" "ELF", 4)) << "expected an ELF cubin";
    EXPECT_FALSE(std::filesystem::exists(path("FWINJECTED")));
    EXPECT_FALSE(std::filesystem::exists(path("MARKER")));
}

TEST_F(CudaRealNvccTest, AnInlineCompileEndsAtTheModuleLoad)
{
    // The skip is decided in the parent, since one inside the child could not mark this test as
    // skipped.
    FW_SKIP_WITHOUT_REAL_NVCC();
    // "Done." comes before the failure in the pattern, so the compile must have succeeded and only
    // the module load, which needs the driver, ends the child.
    EXPECT_EXIT({
        enterDeathTest();
        CudaCompiler::staticDeinit();
        CudaCompiler::setFrameworkPath((sourceDir() + "/src").c_str());
        CudaCompiler::compileInline("k.cpp", 12, "__global__ void scale(float* a) { a[threadIdx.x] = fabsf(a[threadIdx.x]); }");
    }, testing::ExitedWithCode(1), "CudaCompiler: Compiling inline code from 'k.cpp'... Done.\n\ncuModuleLoad\\(\\): Built without FW_USE_CUDA!\n");
}

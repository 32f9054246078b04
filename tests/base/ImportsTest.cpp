// base/ImportsTest.cpp: the table's order, the GL lookup with version and extension checks (through a fake loader), the Win32 stand-ins and the fatal paths.
#include "base/CudaImports.hpp"
#include "base/Error.hpp"
#include "base/String.hpp"
#include "platform/GLLoader.hpp"
#include "support/GLTestContext.hpp"
#include "support/Output.hpp"

#include <gtest/gtest.h>


#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using namespace FW;

namespace
{

// A loader that, like Mesa's, answers every name with a pointer; the context it fakes has the
// version and extensions below (null version: no context current).
const char*         s_fakeVersion = nullptr;
// Filled from the front without gaps, since fakeGetIntegerv stops counting at the first null.
const char*         s_fakeExtensions[8] = {};
// The last arguments fakeBindBuffer received, by which a test sees that a wrapper reached the
// loaded function.
GLenum              s_boundTarget = 0;
GLuint              s_boundBuffer = 0;

// Answers the version and the older, space-separated extension list. The string is static so that
// the returned pointer outlives the call; the next GL_EXTENSIONS query rewrites it. With a null
// version both queries return null, as if no context were current.
const GLubyte* fakeGetString(GLenum name)
{
    static std::string all;
    if (name == GL_VERSION)
        return reinterpret_cast<const GLubyte*>(s_fakeVersion);
    if (name == GL_EXTENSIONS && s_fakeVersion)
    {
        all.clear();
        for (const char* e : s_fakeExtensions)
            if (e)
                all += std::string(e) + " ";
        return reinterpret_cast<const GLubyte*>(all.c_str());
    }
    return nullptr;
}

// Counts the names up to the first null or the array's end. Other queries leave the value as the
// caller set it.
void fakeGetIntegerv(GLenum name, GLint* value)
{
    if (name == GL_NUM_EXTENSIONS)
    {
        *value = 0;
        while (*value < 8 && s_fakeExtensions[*value])
            (*value)++;
    }
}

// The indexed form of the extension list, matching the count from fakeGetIntegerv; an index past
// the array gives null.
const GLubyte* fakeGetStringi(GLenum name, GLuint index)
{
    return (name == GL_EXTENSIONS && index < 8) ? reinterpret_cast<const GLubyte*>(s_fakeExtensions[index]) : nullptr;
}

void fakeBindBuffer(GLenum target, GLuint buffer)
{
    s_boundTarget = target;
    s_boundBuffer = buffer;
}

// A non-null address for the names without a fake of their own. Its signature fits none of them in
// general, so tests only check that such an entry is filled and do not call it.
void fakeAnything(void) {}

// The query functions need working fakes because the version and extension checks call them;
// glBindBuffer has one so that a test can follow a call through its wrapper.
void* fakeLoader(const char* name)
{
    if (!strcmp(name, "glGetString"))     return reinterpret_cast<void*>(&fakeGetString);
    if (!strcmp(name, "glGetIntegerv"))   return reinterpret_cast<void*>(&fakeGetIntegerv);
    if (!strcmp(name, "glGetStringi"))    return reinterpret_cast<void*>(&fakeGetStringi);
    if (!strcmp(name, "glBindBuffer"))    return reinterpret_cast<void*>(&fakeBindBuffer);
    return reinterpret_cast<void*>(&fakeAnything);
}

void* nullLoader(const char*) { return nullptr; }

// Starts at a value no test passes, so a setter that was not called is noticed.
int s_lastInterval = -100;
// Accepts 0 and refuses any other interval, which gives the wrapper one success and one failure to
// report.
bool fakeSwapInterval(int interval)
{
    s_lastInterval = interval;
    return interval == 0;
}

// The import table, the loader, the swap setter and the error state are shared by the whole
// process. Each test therefore starts from an empty table with nothing registered, and hands the
// former loader back at its end.
class ImportsTest : public testing::Test
{
protected:
    // The shared GL fixture may have installed its loader; it gets it back, and its entries, afterwards.
    void SetUp() override
    {
        // Read before reset(), which clears the loader.
        m_savedLoader = platform::getGLProcLoader();
        reset();
    }
    void TearDown() override
    {
        // Drops the entries that point at the fakes before the saved loader returns. The table is
        // filled again only if there was a loader, since tests with a real context rely on those
        // entries.
        reset();
        platform::setGLProcLoader(m_savedLoader);
        if (m_savedLoader)
            initGLImports();
    }
    platform::GLProcLoader m_savedLoader = nullptr;

    // Tears the table down as well as the fakes: an entry filled from an earlier fake context
    // would otherwise outlive it.
    static void reset()
    {
        deinitImports();
        platform::setGLProcLoader(nullptr);
        platform::setSwapIntervalSetter(nullptr);
        s_fakeVersion = nullptr;
        memset(s_fakeExtensions, 0, sizeof(s_fakeExtensions));
        clearError();
    }
    // Only prepares the answers; the caller runs initGLImports afterwards. Names are written from
    // index 0 and older ones further on are not cleared, so a repeated use needs reset() first.
    // The list may hold at most 8 names, which must outlive the test's queries.
    static void fakeContext(const char* version, std::initializer_list<const char*> extensions)
    {
        s_fakeVersion = version;
        int i = 0;
        for (const char* e : extensions)
            s_fakeExtensions[i++] = e;
        platform::setGLProcLoader(&fakeLoader);
    }
};

} // namespace

TEST_F(ImportsTest, TableHoldsEveryNameInOrder)
{
    struct Case { S32 index; const char* name; };
    // The indices pin the borders between groups, such as cuEventDestroy at 98 before
    // glGenVertexArrays at 99, and glPointAlongPathNV at 233 before the first wgl name at 234. A
    // name added or dropped earlier in the table shifts these and fails here. The last two rows
    // lie just outside and must give null.
    const Case cases[] =
    {
        { 0, "cuInit" }, { 7, "cuCtxAttach" }, { 50, "cuGLInit" }, { 98, "cuEventDestroy" },
        { 99, "glGenVertexArrays" }, { 104, "glBindBuffer" }, { 135, "glProgramParameteriARB" },
        { 184, "glEndQuery" }, { 185, "glGenPathsNV" }, { 233, "glPointAlongPathNV" },
        { 234, "wglChoosePixelFormatARB" }, { 235, "wglSwapIntervalEXT" }, { 236, "wglGetPixelFormatAttribivARB" },
        { 237, "InitializeConditionVariable" }, { 241, "waveOutOpen" }, { 247, "PathRelativePathToA" },
        { -1, nullptr }, { 248, nullptr },
    };
    for (const Case& c : cases)
    {
        const char* name = getImportName(c.index);
        if (!c.name)
            EXPECT_EQ(name, nullptr) << "index " << c.index;
        else
            EXPECT_STREQ(name, c.name) << "index " << c.index;
    }
    // The set merges equal names, so a size of 248 rules out duplicates.
    std::set<std::string> names;
    for (S32 i = 0; i < Import_Count; i++)
        names.insert(getImportName(i));
    EXPECT_EQ(names.size(), 248u) << "every name once";
}

TEST_F(ImportsTest, CudaIsNeverAvailableAndInitialisesNothing)
{
    EXPECT_FALSE(isAvailable_cuInit());
    EXPECT_FALSE(isAvailable_cuGLCtxCreate());
    EXPECT_FALSE(isAvailable_cuMemcpyDtoHAsync());
    // Must follow the three queries: it shows that asking for a CUDA function leaves the table
    // alone, unlike asking for a GL one.
    EXPECT_FALSE(areImportsInitialized());
    // The name is process-wide state; CudaLibraryNameFitsItsBuffer puts this default back at its
    // end.
    EXPECT_STREQ(getCudaDLLName(), "libcuda.so.1");
}

TEST_F(ImportsTest, CudaStubsAreFatal)
{
    // The stub ends the process, so it runs in a child. The expected text is a regular expression,
    // hence the escaped parentheses.
    EXPECT_EXIT({ stdoutToStderr(); cuInit(0); }, testing::ExitedWithCode(1), "cuInit\\(\\): Built without FW_USE_CUDA!");
    EXPECT_EXIT({ stdoutToStderr(); CUdeviceptr p = 0; cuMemAlloc(&p, 16); }, testing::ExitedWithCode(1), "cuMemAlloc\\(\\): Built without FW_USE_CUDA!");
}

TEST_F(ImportsTest, GLBeforeAnyContextIsMissing)
{
    EXPECT_FALSE(isAvailable_glBindBuffer());
    EXPECT_TRUE(areImportsInitialized()) << "a query initialises the table";
    // With no loader the entry is empty, and calling its wrapper ends the process with the
    // function's name instead of jumping through null.
    EXPECT_EXIT({ stdoutToStderr(); glBindBuffer(GL_ARRAY_BUFFER, 1); }, testing::ExitedWithCode(1), "Failed to import glBindBuffer\\(\\)!");
}

// Entries are filled only when the fake context's version or extensions cover them, although the
// loader answers every name.
TEST_F(ImportsTest, GLEntriesNeedTheirVersionOrExtension)
{
    struct Case
    {
        const char* version;
        std::initializer_list<const char*> extensions;
        S32 index;
        bool available;
    };
    // A sufficient core version or a listed extension is enough. glBindBuffer became core in 1.5,
    // so 1.4 fails and 2.1 passes; glGenFramebuffers became core in 3.0, so 2.1 needs the
    // extension. "10.0" must compare as a number, because as text it would sort below "4.3". The
    // ES string has words before its number, which the version parser has to skip.
    const Case cases[] =
    {
        { "2.1 Mesa 22.3.6",  {},                                            Import_glBindBuffer,                true  },
        { "2.1 Mesa 22.3.6",  {},                                            Import_glGenFramebuffers,           false },
        { "2.1 Mesa 22.3.6",  { "GL_ARB_framebuffer_object" },               Import_glGenFramebuffers,           true  },
        { "2.1 Mesa 22.3.6",  { "GL_EXT_gpu_shader4" },                      Import_glBindFragDataLocationEXT,   true  },
        { "2.1 Mesa 22.3.6",  {},                                            Import_glUniform1ui,                false },
        { "1.4",              {},                                            Import_glBindBuffer,                false },
        { "1.4",              {},                                            Import_glWindowPos2i,               true  },
        { "4.5 (Compatibility Profile) Mesa 22.3.6", { "GL_ARB_compute_shader" }, Import_glDispatchCompute,    true  },
        { "4.5 (Compatibility Profile) Mesa 22.3.6", {},                     Import_glMemoryBarrier,             true  },
        { "4.5 (Compatibility Profile) Mesa 22.3.6", {},                     Import_glProgramParameteriARB,      false },
        { "4.5 (Compatibility Profile) Mesa 22.3.6", {},                     Import_glPathCommandsNV,            false },
        { "4.5 (Compatibility Profile) Mesa 22.3.6", { "GL_NV_path_rendering" }, Import_glPathCommandsNV,        true  },
        { "4.2",              {},                                            Import_glDispatchCompute,           false },
        { "OpenGL ES 3.2 Mesa", {},                                          Import_glBindBufferBase,            true  },
        { "10.0",             {},                                            Import_glDispatchCompute,           true  },
        { nullptr,            {},                                            Import_glBindBuffer,                false }, // no current context
    };
    for (const Case& c : cases)
    {
        // Each row needs an empty table and extension list, or entries and names from the previous
        // row would carry over.
        reset();
        fakeContext(c.version, c.extensions);
        initGLImports();
        EXPECT_EQ(isImportFilled(c.index), c.available)
            << getImportName(c.index) << " with GL \"" << (c.version ? c.version : "(none)") << "\"";
        // Non-GL names are never asked of the GL loader.
        EXPECT_FALSE(isImportFilled(Import_cuInit));
        EXPECT_FALSE(isImportFilled(Import_waveOutOpen));
    }
}

TEST_F(ImportsTest, GLWrapperCallsThroughTheEntry)
{
    fakeContext("3.3", {});
    initGLImports();
    ASSERT_TRUE(isAvailable_glBindBuffer());
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 77);
    EXPECT_EQ(s_boundTarget, (GLenum)GL_ELEMENT_ARRAY_BUFFER);
    EXPECT_EQ(s_boundBuffer, 77u);

    // After the tear-down the GL entries stay empty until the next initGLImports.
    deinitImports();
    // Checked before the availability queries, which initialise the table again.
    EXPECT_FALSE(areImportsInitialized());
    EXPECT_FALSE(isAvailable_glBindBuffer());
    // That query brings back entries that need no GL, while glBindBuffer stays empty although
    // fakeLoader is still registered.
    EXPECT_TRUE(isAvailable_PathRelativePathToA());
    // Fills the GL entries even though the queries above have already initialised the table.
    initGLImports();
    EXPECT_TRUE(isAvailable_glBindBuffer());
}

TEST_F(ImportsTest, LoaderWithoutTheFunctionLeavesItEmpty)
{
    // Set directly, because fakeContext would register fakeLoader. nullLoader offers no
    // glGetString, so this string is not what the check sees.
    s_fakeVersion = "4.5";
    platform::setGLProcLoader(&nullLoader);
    initGLImports(); // the version then comes from libGL itself, which has no context here
    EXPECT_FALSE(isAvailable_glBindBuffer());
    EXPECT_FALSE(isAvailable_glUseProgram());
}

TEST_F(ImportsTest, SwapIntervalGoesToTheWindowLayer)
{
    fakeContext("4.5", {});
    initGLImports();
    // fakeLoader answers this name too, so an empty entry shows that the GL loader is not its
    // source.
    EXPECT_FALSE(isAvailable_wglSwapIntervalEXT()) << "no swap-interval control registered";

    // The table is torn down first so that the next initGLImports fills it with the setter in
    // place.
    deinitImports();
    platform::setSwapIntervalSetter(&fakeSwapInterval);
    initGLImports();
    ASSERT_TRUE(isAvailable_wglSwapIntervalEXT());
    // The setter's bool comes back as 1 or 0.
    EXPECT_EQ(wglSwapIntervalEXT(0), 1);
    EXPECT_EQ(s_lastInterval, 0);
    EXPECT_EQ(wglSwapIntervalEXT(1), 0) << "a refused interval reports failure";
    EXPECT_EQ(s_lastInterval, 1);

    // These two have no counterpart in the window layer, so they stay empty even with a loader
    // that answers each name.
    EXPECT_FALSE(isAvailable_wglChoosePixelFormatARB());
    EXPECT_FALSE(isAvailable_wglGetPixelFormatAttribivARB());
}

TEST_F(ImportsTest, Win32StandIns)
{
    // No loader is registered here, so these entries come from built-in replacements. The waveOut
    // functions have none, and calling one is fatal.
    EXPECT_TRUE(isAvailable_InitializeConditionVariable());
    EXPECT_TRUE(isAvailable_SleepConditionVariableCS());
    EXPECT_TRUE(isAvailable_WakeAllConditionVariable());
    EXPECT_TRUE(isAvailable_WakeConditionVariable());
    EXPECT_TRUE(isAvailable_PathRelativePathToA());
    EXPECT_FALSE(isAvailable_waveOutOpen());
    EXPECT_FALSE(isAvailable_waveOutReset());
    EXPECT_EXIT({ stdoutToStderr(); waveOutReset(nullptr); }, testing::ExitedWithCode(1), "Failed to import waveOutReset\\(\\)!");
}

TEST_F(ImportsTest, DeinitWithoutInitDoesNothing)
{
    EXPECT_FALSE(areImportsInitialized());
    // A second tear-down in a row, since SetUp has already done one.
    deinitImports();
    EXPECT_FALSE(areImportsInitialized());
    // isImportFilled only looks at the entry. If it initialised the table as the availability
    // queries do, the Win32 entries would show up as filled in this loop.
    for (S32 i = 0; i < Import_Count; i++)
        ASSERT_FALSE(isImportFilled(i)) << getImportName(i);
}

TEST_F(ImportsTest, CudaLibraryNameFitsItsBuffer)
{
    setCudaDLLName(String("libcuda.so.custom"));
    EXPECT_STREQ(getCudaDLLName(), "libcuda.so.custom");
    EXPECT_FALSE(hasError());

    // The buffer takes 1024 bytes with the terminator: 1023 characters fit exactly, 1024 do not.
    // The refused name sets an error and leaves the stored one whole.
    std::string longest(1023, 'x');
    setCudaDLLName(String(longest.c_str()));
    EXPECT_EQ(std::string(getCudaDLLName()), longest);

    std::string tooLong(1024, 'y');
    setCudaDLLName(String(tooLong.c_str()));
    EXPECT_EQ(std::string(getCudaDLLName()), longest) << "a name that does not fit keeps the old one";
    EXPECT_STREQ(getError().getPtr(), "setCudaDLLName(): Name too long!");
    clearError();

    // reset() does not restore the name, and another test expects the default.
    setCudaDLLName(String("libcuda.so.1"));
    EXPECT_FALSE(isAvailable_cuInit());
}

TEST(Imports, PathRelativePathTo)
{
    struct Case { const char* from; DWORD fromAttr; const char* to; DWORD toAttr; BOOL ok; const char* expected; };
    const DWORD D = FILE_ATTRIBUTE_DIRECTORY, F = FILE_ATTRIBUTE_NORMAL;
    // Paths are compared by component. From /home/u/demo to /home/u/other/b.obj the common part is
    // /home/u, so one step up for demo is followed by other/b.obj. With no step up the result
    // starts with "./", and equal paths give ".". Doubled slashes, "." components and a trailing
    // slash are dropped first. Either path being relative makes the call fail with an empty
    // result.
    const Case cases[] =
    {
        { "/home/u/demo",          D, "/home/u/demo/shots/a.png",  F, 1, "./shots/a.png" },
        { "/home/u/demo",          D, "/home/u/other/b.obj",       F, 1, "../other/b.obj" },
        { "/home/u/demo/x.txt",    F, "/home/u/other/b.obj",       F, 1, "../other/b.obj" },  // from a file: its directory
        { "/home/u/demo",          D, "/home/u/demo",              D, 1, "." },
        { "/home/u/demo/a/b",      D, "/home/u",                   D, 1, "../../.." },
        { "/",                     D, "/etc/fonts",                D, 1, "./etc/fonts" },
        { "/home//u/./demo/",      D, "/home/u/demo/c",            F, 1, "./c" },
        { "/home/u/demo",          D, "/home/u/demolition",        F, 1, "../demolition" },    // components, not prefixes
        { "relative/dir",          D, "/abs/file",                 F, 0, "" },
        { "/abs/dir",              D, "relative/file",             F, 0, "" },
    };
    for (const Case& c : cases)
    {
        char out[MAX_PATH];
        // Filled with a marker so that the empty string expected on failure must have been written
        // by the call.
        memset(out, '#', sizeof(out));
        EXPECT_EQ(PathRelativePathToA(out, c.from, c.fromAttr, c.to, c.toAttr), c.ok) << c.from << " -> " << c.to;
        EXPECT_STREQ(out, c.expected) << c.from << " -> " << c.to;
    }

    // A result that would not fit MAX_PATH bytes is refused instead of overrunning the buffer.
    std::string deep = "/r/" + std::string(300, 'd');
    char out[MAX_PATH];
    // The result would be "./" and 300 characters, 303 bytes with the terminator.
    EXPECT_EQ(PathRelativePathToA(out, "/r", D, deep.c_str(), F), 0);
    EXPECT_STREQ(out, "");
}

TEST(Imports, ConditionVariableWaitsAndWakes)
{
    std::mutex mutex;
    // The mutex's native handle serves as the critical section, so the wait releases and retakes
    // the same mutex the test locks.
    PCRITICAL_SECTION cs = reinterpret_cast<PCRITICAL_SECTION>(mutex.native_handle());
    CONDITION_VARIABLE cv;
    InitializeConditionVariable(&cv);

    // A wait that nobody ends times out.
    mutex.lock();
    auto before = std::chrono::steady_clock::now();
    // The caller must hold the lock. A timeout returns 0 with the lock held again, which is why
    // the unlock below is still needed.
    EXPECT_EQ(SleepConditionVariableCS(&cv, cs, 20), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(20));
    mutex.unlock();

    // A woken waiter returns true and holds the lock again.
    bool ready = false, woken = false;
    std::thread waiter([&]
    {
        mutex.lock();
        // The flag is tested under the lock before each wait. If the main thread sets it first,
        // the waiter skips the wait and misses nothing; after a spurious wake-up it waits again.
        while (!ready)
            if (!SleepConditionVariableCS(&cv, cs, INFINITE))
                break;
        woken = ready;
        mutex.unlock();
    });
    mutex.lock();
    // Changed under the lock, so the change cannot fall between the waiter's test of the flag and
    // its wait.
    ready = true;
    WakeAllConditionVariable(&cv);
    mutex.unlock();
    // Joining first makes it valid to read woken without the lock.
    waiter.join();
    EXPECT_TRUE(woken);

    // A zeroed variable works without initialisation; waking with no waiter does not block.
    CONDITION_VARIABLE zeroed = {};
    WakeConditionVariable(&zeroed);
    WakeAllConditionVariable(&zeroed);
}

// Mesa's llvmpipe (GL 4.5 compatibility): what it has is filled, what it lacks stays empty although
// its loader answers every name.
TEST(Imports, RealContextOffersWhatItHas)
{
    FW_REQUIRE_GL();
    EXPECT_TRUE(isAvailable_glBindBuffer());
    EXPECT_TRUE(isAvailable_glDispatchCompute());
    EXPECT_TRUE(isAvailable_glMapBufferRange());
    EXPECT_FALSE(isAvailable_glProgramParameteriARB()) << "llvmpipe has no GL_ARB_geometry_shader4";
    EXPECT_FALSE(isAvailable_glPathCommandsNV()) << "llvmpipe has no GL_NV_path_rendering";
    EXPECT_FALSE(isAvailable_glTexRenderbufferNV());
    EXPECT_FALSE(isAvailable_cuInit());

    // A round trip through the real driver: filled entries must also work when called. The target
    // starts zeroed, so a read that does nothing fails the comparison.
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    ASSERT_NE(buffer, 0u);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    const U32 data[4] = { 1, 2, 3, 4 };
    glBufferData(GL_ARRAY_BUFFER, sizeof(data), data, GL_STATIC_DRAW);
    U32 back[4] = {};
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(back), back);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
    EXPECT_EQ(memcmp(data, back, sizeof(data)), 0);
    // Covers the whole sequence, because GL keeps an error flag until it is read.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

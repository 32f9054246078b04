// cuda/CudaCompilerRulesTest.cpp: the compiler's pure rules: option editing and splitting, the inline wrapper, the cubin name, the memory key.
#include "cuda/CudaCompiler.hpp"
#include "base/Stream.hpp"
#include "CudaTestUtil.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace FW;
using FW::test::enterDeathTest;

// Checks how CudaCompiler edits option strings, wraps inline code and derives its two hashes, all
// without starting a compile. Tables pair an input with its exact output, or with whether a hash
// should stay the same. The hash of preprocessed text names the cubin, while computeHash keys the
// memory cache from the compiler object's inputs. Tests that set the static framework path or
// global options in this process end with staticDeinit, so the settings do not reach later tests.
TEST(CudaCompilerRules, RemoveOption)
{
    struct Case { const char* options; const char* name; bool hasValue; const char* result; };
    const Case cases[] = {
        { "-O3 -arch sm_13 -g ",            "-arch", true,  "-O3 -g " },
        { "-m64 -g ",                       "-m64",  false, "-g " },
        { "-arch sm_10 -arch sm_20 -g ",    "-arch", true,  "-g " },       // every occurrence
        { "-g -arch sm_13",                 "-arch", true,  "-g " },       // value runs to the end
        { "-g -arch",                       "-arch", true,  "-g " },       // no value at all
        { "-arch=sm_20 -g ",                "-arch", true,  "-g " },       // the value is attached: -g stays
        { "-architecture x -g ",            "-arch", true,  "-architecture x -g " },   // another option
        { "-Xarch -arch sm_1 ",             "-arch", true,  "-Xarch " },   // only at an option's start
        { "",                               "-arch", true,  "" },
        { "-O3 --machine 64 -m32 ",         "--machine", true, "-O3 -m32 " },
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.result, CudaCompiler::removeOption(c.options, c.name, c.hasValue).getPtr()) << "'" << c.options << "' without " << c.name;
}

TEST(CudaCompilerRules, FixOptionsSetsTheArchitectureOnlyWhenKnown)
{
    CudaCompiler c;
    // No driver and no override: unchanged.
    EXPECT_STREQ("-arch sm_11 -g ", c.fixOptions("-arch sm_11 -g ").getPtr());
    // An override of 20 is written as sm_20. An architecture option already present is removed
    // with its value and the new one goes at the end: "-arch sm_11 -g " becomes "-g ", then "-g
    // -arch sm_20 ". The long spelling --gpu-architecture is replaced the same way.
    c.setArchOverride(20);
    EXPECT_STREQ("-g -arch sm_20 ", c.fixOptions("-arch sm_11 -g ").getPtr());
    EXPECT_STREQ("-O3 -arch sm_20 ", c.fixOptions("--gpu-architecture sm_30 -O3 ").getPtr());
    EXPECT_STREQ("-arch sm_20 ", c.fixOptions("").getPtr());
    // Applying it twice changes nothing more (the preprocessing and the cubin name both apply it).
    EXPECT_STREQ("-g -arch sm_20 ", c.fixOptions(c.fixOptions("-g ")).getPtr());
}

TEST(CudaCompilerRules, SplitOptions)
{
    struct Case { const char* options; std::vector<std::string> tokens; };
    // Blanks, tabs and newlines separate tokens. Double quotes keep blanks together and are
    // dropped, even inside a token, so "a b"c gives a bc. A missing closing quote runs to the end
    // of the text, and an empty pair still makes one empty token. Shell characters are ordinary
    // text here.
    const Case cases[] = {
        { "",                                   {} },
        { "  -O3  -g ",                         { "-O3", "-g" } },
        { "-I\"/path with blanks/inc\" -g ",    { "-I/path with blanks/inc", "-g" } },
        { "\"a b\"c d",                         { "a bc", "d" } },
        { "-Dx=$(touch pwned) `id` ; & | > ",   { "-Dx=$(touch", "pwned)", "`id`", ";", "&", "|", ">" } },
        { "-a\t-b\n-c",                         { "-a", "-b", "-c" } },
        { "\"unterminated quote",               { "unterminated quote" } },
        { "\"\"",                               { "" } },
    };
    for (const Case& c : cases)
    {
        Array<String> tokens;
        CudaCompiler::splitOptions(tokens, c.options);
        // Has to stop the test on a mismatch, because the loop below indexes tokens by the
        // expected count.
        ASSERT_EQ(c.tokens.size(), (size_t)tokens.getSize()) << c.options;
        for (size_t i = 0; i < c.tokens.size(); i++)
            EXPECT_STREQ(c.tokens[i].c_str(), tokens[(S32)i].getPtr()) << c.options;
    }
}

TEST(CudaCompilerRules, QuoteCommandIsOneLineThatReadsBackAsTheArguments)
{
    Array<String> argv;
    for (const char* a : { "/usr/bin/nvcc", "-I/a b", "it's", "$(touch pwned)", "two\nlines", "" })
        argv.add(a);
    // Plain words stay bare and other arguments get single quotes. The quote in it's closes the
    // quoting, adds an escaped quote and opens it again. The line break is spelled as an escape so
    // that the command stays on one line, and the empty argument stays visible as a pair of
    // quotes.
    EXPECT_STREQ("/usr/bin/nvcc '-I/a b' 'it'\\''s' '$(touch pwned)' 'two'$'\\n''lines' ''", CudaCompiler::quoteCommand(argv).getPtr());
}

TEST(CudaCompilerRules, WrapInlineSourceMovesIncludesAndKeepsLineNumbers)
{
    // wrapInlineSource ends the process when no framework path is set, as the death test below
    // shows, so this has to come first.
    CudaCompiler::setFrameworkPath("/fw");
    struct Case { const char* name; const char* file; S32 line; const char* code; const char* result; };
    const Case cases[] = {
        { "angle include", "dir\\k.cpp", 10, "#include <x.h>\nint a;",
          "#line 6 \"dir/k.cpp\"\n#include \"base/Math.hpp\"\n#include <stdio.h>\n#include <x.h>\nnamespace FW { extern \"C\" { \nint a; } }\n" },
        { "quoted include mid-line", "k.cpp", 20, "int a; # include \"y.h\" int b;\n",
          "#line 16 \"k.cpp\"\n#include \"base/Math.hpp\"\n#include <stdio.h>\n# include \"y.h\"\nnamespace FW { extern \"C\" { int a;  int b;\n } }\n" },
        { "mismatched closers stay", "k.cpp", 5, "#include <y.h\"\n#include \"z.h>",
          "#line 2 \"k.cpp\"\n#include \"base/Math.hpp\"\n#include <stdio.h>\nnamespace FW { extern \"C\" { #include <y.h\"\n#include \"z.h> } }\n" },
        { "no code", "k.cpp", 3, "",
          "#line 1 \"k.cpp\"\n#include \"base/Math.hpp\"\n#include <stdio.h>\nnamespace FW { extern \"C\" {  } }\n" },
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.result, CudaCompiler::wrapInlineSource(c.file, c.line, c.code).getPtr()) << c.name;
    CudaCompiler::staticDeinit();
}

TEST(CudaCompilerRulesDeathTest, WrapInlineSourceNeedsTheFrameworkPath)
{
    // The reset inside the child removes a path that an earlier test may have left, so the outcome
    // does not depend on test order. The parentheses are escaped because the message is matched as
    // a regular expression.
    EXPECT_EXIT({ enterDeathTest(); CudaCompiler::staticDeinit(); CudaCompiler::wrapInlineSource("k.cpp", 1, "int a;"); },
                testing::ExitedWithCode(1), "FW_INLINE_CUDA: Framework path not defined! Please call CudaCompiler::setFrameworkPath\\(\\).");
}

TEST(CudaCompilerRules, CubinNameIgnoresMarkersBlanksAndLineComments)
{
    auto name = [](const std::string& text, const char* options, U32 version) {
        MemoryInputStream in(text.data(), (S32)text.size());
        return CudaCompiler::hashPreprocessed(in, options, version);
    };
    const std::string base = "# 1 \"k.cu\"\nint a;\n  __global__ void k() {}\n";
    U64 h = name(base, "-cubin ", 1);
    struct Case { const char* what; std::string text; bool same; };
    // A line drops out of the hash when it is blank or when its first visible text is # or //.
    // Indentation and a carriage return at the line's end are ignored as well, but a trailing
    // blank and a block comment count as code.
    const Case cases[] = {
        { "blank line",                 base + "\n   \n\t\n",               true },
        { "line marker",                "# 7 \"other.cu\"\n" + base,        true },
        { "indented directive",         base + "   #pragma once\n",         true },
        { "line comment",               base + "\t// note\n",               true },
        { "CR line ends",               "# 1 \"k.cu\"\r\nint a;\r\n  __global__ void k() {}\r\n", true },
        { "indentation",                "# 1 \"k.cu\"\nint a;\n__global__ void k() {}\n", true },
        { "code change",                base + "int b;\n",                  false },
        { "block comment is code",      base + "/* note */\n",              false },
        { "trailing blank is code",     "# 1 \"k.cu\"\nint a; \n  __global__ void k() {}\n", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.same, name(c.text, "-cubin ", 1) == h) << c.what;
    EXPECT_NE(h, name(base, "-cubin -g ", 1)) << "expected an option change to change the name";
    EXPECT_NE(h, name(base, "-cubin ", 2)) << "expected another nvcc version to change the name";

    // Each run's staging folder has a name of its own; where it reached the code, any two runs agree.
    auto staged = [](const std::string& dir, const std::string& text) {
        MemoryInputStream in(text.data(), (S32)text.size());
        return CudaCompiler::hashPreprocessed(in, "-cubin ", 1, dir.c_str());
    };
    // Puts the folder into a line marker, which the hash skips, and into two string literals,
    // which it reads: once as part of a path and once alone.
    auto code = [](const std::string& dir) { return "# 1 \"" + dir + "/source.cu\"\nconst char* f = \"" + dir + "/include0/a.h\" \"" + dir + "\";\n"; };
    const U64 first = staged("/tmp/fw_nvcc_aB3dE5", code("/tmp/fw_nvcc_aB3dE5"));
    EXPECT_EQ(first, staged("/tmp/fw_nvcc_Zz9yY8", code("/tmp/fw_nvcc_Zz9yY8")));
    // The text names one folder while the run is said to use another, so the name in the code is
    // not taken for the run's own and still counts.
    EXPECT_NE(first, staged("/tmp/fw_nvcc_Zz9yY8", code("/tmp/fw_nvcc_aB3dE5"))) << "expected another folder in the code to count";
    EXPECT_NE(first, staged("/tmp/fw_nvcc_aB3dE5", code("/tmp/fw_nvcc_aB3dE5") + "int b;\n"));
}

TEST(CudaCompilerRules, MemoryKeyFollowsEveryInputAndOnlyThose)
{
    CudaCompiler a, b;
    EXPECT_EQ(a.computeHash(), b.computeHash());

    struct Step { const char* what; void (*change)(CudaCompiler&); };
    const Step steps[] = {
        { "source file",    [](CudaCompiler& c) { c.setSourceFile("k.cu"); } },
        { "other file",     [](CudaCompiler& c) { c.setSourceFile("j.cu"); } },
        { "options",        [](CudaCompiler& c) { c.addOptions("-g"); } },
        { "define",         [](CudaCompiler& c) { c.setDefine("N", "4"); } },
        { "define value",   [](CudaCompiler& c) { c.setDefine("N", "5"); } },
        { "preamble",       [](CudaCompiler& c) { c.setPreamble("int x;"); } },
        { "inline source",  [](CudaCompiler& c) { c.setInlineSource("int a;", "k.cpp"); } },
    };
    // Keeps the keys of all earlier states, so a step is compared with each of them and not just
    // with the last. The seven steps make 1 + 2 + ... + 7 = 28 comparisons.
    std::vector<U64> seen = { a.computeHash() };
    for (const Step& s : steps)
    {
        s.change(a);
        U64 h = a.computeHash();
        EXPECT_EQ(h, a.computeHash()) << s.what;
        for (U64 old : seen)
            EXPECT_NE(old, h) << "expected a new key after changing the " << s.what;
        seen.push_back(h);
        // Replays the same change on b, which shows that the key depends on the inputs and not on
        // the object holding them.
        s.change(b);
        EXPECT_EQ(h, b.computeHash()) << "expected equal inputs to give equal keys after the " << s.what;
    }

    // Outside the key: the cache path, the architecture override, the global settings.
    U64 h = a.computeHash();
    a.setCachePath("elsewhere");
    a.setArchOverride(30);
    CudaCompiler::setGlobalOptions("-G");
    EXPECT_EQ(h, a.computeHash());
    CudaCompiler::staticDeinit();

    // An identity keys the inline source by its address, not its text.
    static const char code[] = "int a;";
    CudaCompiler x, y;
    x.setInlineSource("one text", "k.cpp", code);
    y.setInlineSource("another text", "k.cpp", code);
    EXPECT_EQ(x.computeHash(), y.computeHash());
}

TEST(CudaCompilerRules, DefinesAreMacroNamesWithOneLineValues)
{
    struct Case { const char* name; const char* value; bool ok; };
    // A name is an identifier, optionally followed at once by a parameter list; blanks are fine
    // inside the parentheses but not before them, and "..." may only come last. A value may be
    // empty, but a line break or a final backslash is refused, since either would carry it past
    // its own #define line.
    const Case cases[] = {
        { "N", "4", true }, { "_x1", "a b c", true }, { "N", "", true },
        { "SQR(x)", "((x) * (x))", true }, { "F( a , b )", "a", true }, { "G()", "1", true }, { "V(x, ...)", "x", true },
        { "", "1", false }, { "1N", "1", false }, { "A-B", "1", false }, { "A B", "1", false },
        { "F(", "1", false }, { "F(1x)", "1", false }, { "F(a,)", "1", false }, { "F(...,a)", "1", false }, { "F (x)", "1", false },
        { "N", "1\n#include \"/etc/passwd\"", false }, { "N", "1\r2", false }, { "N", "1 \\", false },
    };
    for (const Case& c : cases)
    {
        // Clears the error of the case before, so hasError below speaks for this one alone.
        clearError();
        CudaCompiler comp;
        U64 before = comp.computeHash();
        EXPECT_EQ(c.ok, comp.setDefine(c.name, c.value)) << c.name;
        EXPECT_EQ(!c.ok, hasError()) << c.name;
        if (!c.ok)
        {
            EXPECT_EQ(before, comp.computeHash()) << "expected a refused define to change nothing";
        }
    }
    // The last case is a refused one and leaves its error set. An error still pending when the
    // thread's record is deleted is fatal.
    clearError();
}

// geometry/SurfaceWriterTest.cpp: the exact text of the surface dump, under any locale, a failing stream, and saves that fail.
#include "geometry/SurfaceWriter.hpp"

#include "base/Error.hpp"
#include "base/String.hpp"
#include "io/SaveFaults.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <locale>
#include <sstream>

using namespace FW;

namespace
{

// A locale that writes 1234.5 as "1.234,5".
struct CommaDecimal : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The character has the value 3, not the digit '3': it asks for groups of three digits. 100000
    // would come out as 100.000 if the writer kept the stream's locale.
    std::string do_grouping() const override { return "\3"; }
};

Surface oneTriangle(void)
{
    // The numbers exercise the formatting: 1234567 is cut to six significant digits and an
    // exponent, 100000 still fits without one, and -0.0 keeps its sign.
    Surface s;
    s.positions = { Vec3f(0.0f, 1.5f, -2.0f), Vec3f(1234567.0f, 1e-7f, 0.1f), Vec3f(-0.0f, 100000.0f, 3.25f) };
    s.normals = { Vec3f(0, 0, 1), Vec3f(0.5f, -0.5f, 0.70710677f), Vec3f(1, 0, 0) };
    s.faces = { Vec3i(0, 1, 2) };
    return s;
}

// Spacing counts, including the double blanks and the blank that ends the face line. Indices are
// written from 1, so face (0, 1, 2) becomes 1, 2, 3, and each corner refers to the single vt line.
const char* const kGolden =
    "v  0 1.5 -2\n"
    "v  1.23457e+06 1e-07 0.1\n"
    "v  -0 100000 3.25\n"
    "vn 0 0 1\n"
    "vn 0.5 -0.5 0.707107\n"
    "vn 1 0 0\n"
    "vt  0 0 0\n"
    "f  1/1/1 2/1/2 3/1/3 \n";

} // namespace

TEST(SurfaceWriter, GoldenTextInAnyLocale)
{
    std::ostringstream plain;
    EXPECT_TRUE(writeSurfaceObj(plain, oneTriangle()));
    EXPECT_EQ(kGolden, plain.str());

    std::ostringstream comma;
    // The locale takes ownership of the facet and deletes it, so the new needs no matching delete.
    comma.imbue(std::locale(std::locale::classic(), new CommaDecimal));
    EXPECT_TRUE(writeSurfaceObj(comma, oneTriangle()));
    EXPECT_EQ(kGolden, comma.str());

    std::ostringstream empty;
    EXPECT_TRUE(writeSurfaceObj(empty, Surface()));
    EXPECT_EQ("vt  0 0 0\n", empty.str());
}

TEST(SurfaceWriter, FailingStreamIsReported)
{
    // A stream without a buffer starts with badbit set, so nothing can be written to it.
    std::ostream broken(nullptr);
    String saved = clearError();
    EXPECT_FALSE(writeSurfaceObj(broken, oneTriangle()));
    EXPECT_TRUE(hasError());
    EXPECT_STREQ("writeSurfaceObj: expected a writable stream, got one that failed", getError().getPtr());
    restoreError(saved);
}

TEST(SurfaceWriter, FailedSavesKeepTheOldFile)
{
    TempDir dir;
    const String name = dir.fwPath("surface.obj");
    const std::vector<std::string> files = { "surface.obj" };
    String saved = clearError();

    // A first save that fails leaves nothing under the name.
    test::withFullDisk(20, [&] { EXPECT_FALSE(writeSurfaceObj(name, oneTriangle())); });
    EXPECT_STREQ((std::string("WriteFile() failed on '") + name.getPtr() + "'!").c_str(), getError().getPtr());
    clearError();
    EXPECT_TRUE(test::listDir(dir.dir()).empty());

    // The one-line file of an empty surface serves as the old content; a partial overwrite by the
    // triangle's text would differ from it.
    ASSERT_TRUE(writeSurfaceObj(name, Surface()));
    ASSERT_EQ("vt  0 0 0\n", dir.read("surface.obj"));
    test::withFullDisk(20, [&] { EXPECT_FALSE(writeSurfaceObj(name, oneTriangle())); });
    EXPECT_TRUE(hasError());
    clearError();
    EXPECT_EQ("vt  0 0 0\n", dir.read("surface.obj")) << "expected the old file after a full disk";
    // A failed save must also remove its temporary, so the directory holds just the one file.
    EXPECT_EQ(files, test::listDir(dir.dir()));

    // A killed process cannot clean up, so only the old content is checked here. The listing is
    // checked after the next successful save, which has to clear what was left behind.
    ASSERT_TRUE(test::killedMidSave([&] { writeSurfaceObj(name, oneTriangle()); }));
    EXPECT_EQ("vt  0 0 0\n", dir.read("surface.obj")) << "expected the old file after a killed save";

    EXPECT_TRUE(writeSurfaceObj(name, oneTriangle()));
    EXPECT_FALSE(hasError()) << getError().getPtr();
    EXPECT_EQ(kGolden, dir.read("surface.obj"));
    EXPECT_EQ(files, test::listDir(dir.dir())) << "expected the killed save's temporary gone";
    restoreError(saved);
}

// tools/make_box.cpp: writes the demo's box scene mesh (a floor slab with blocks on it) as OBJ + MTL.
//
// Usage: make_box DIR   (writes DIR/simple_box.obj and DIR/simple_box.mtl)
// The demo scales the mesh by 2 at load; in file units the floor spans x, z in [-15, 15] with its top at y = 0.
#include "WholeFiles.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace
{

struct Box
{
    float min[3], max[3];
    const char* material;
};

const Box Boxes[] = {
    {{-15.0f, -0.5f, -15.0f}, {15.0f, 0.0f, 15.0f}, "floor"},
    {{-9.0f, 0.0f, -8.0f}, {-7.0f, 6.0f, -6.0f}, "stone"},
    {{7.0f, 0.0f, -8.0f}, {9.0f, 6.0f, -6.0f}, "stone"},
    {{-9.0f, 0.0f, 6.0f}, {-7.0f, 3.0f, 8.0f}, "stone"},
    {{7.0f, 0.0f, 6.0f}, {9.0f, 3.0f, 8.0f}, "stone"},
    {{-2.0f, 0.0f, -12.0f}, {2.0f, 1.5f, -10.0f}, "accent"},
    {{-12.0f, 0.0f, -1.5f}, {-10.5f, 1.0f, 1.5f}, "accent"},
    {{10.5f, 0.0f, -1.5f}, {12.0f, 1.0f, 1.5f}, "accent"},
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    std::string mtl = "# Materials of the box scene, made by tools/make_box\n"
                      "newmtl floor\nKd 0.55 0.52 0.5\nKs 0.2 0.2 0.2\nNs 16\n\n"
                      "newmtl stone\nKd 0.42 0.45 0.55\nKs 0.5 0.5 0.5\nNs 48\n\n"
                      "newmtl accent\nKd 0.8 0.35 0.25\nKs 0.7 0.6 0.6\nNs 96\n";

    std::string obj = "# Box scene, made by tools/make_box\nmtllib simple_box.mtl\n"
                      "vn 1 0 0\nvn -1 0 0\nvn 0 1 0\nvn 0 -1 0\nvn 0 0 1\nvn 0 0 -1\n"
                      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
    int base = 1;
    const char* current = "";
    for (const Box& b : Boxes)
    {
        // Corner i has x from bit 0, y from bit 1, z from bit 2.
        for (int i = 0; i < 8; i++)
            tools::appendf(obj, "v %g %g %g\n", (i & 1) ? b.max[0] : b.min[0], (i & 2) ? b.max[1] : b.min[1], (i & 4) ? b.max[2] : b.min[2]);
        if (std::string(current) != b.material)
        {
            tools::appendf(obj, "usemtl %s\n", b.material);
            current = b.material;
        }
        // Faces counter-clockwise seen from outside: +x, -x, +y, -y, +z, -z.
        static const int faces[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3}, {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};
        for (int f = 0; f < 6; f++)
        {
            const int* q = faces[f];
            tools::appendf(obj, "f %d/1/%d %d/2/%d %d/3/%d %d/4/%d\n", base + q[0], f + 1, base + q[1], f + 1,
                           base + q[2], f + 1, base + q[3], f + 1);
        }
        base += 8;
    }
    // The mesh names its materials: both files are replaced together.
    if (!tools::writeWholeFiles("make_box", {{dir + "/simple_box.obj", obj}, {dir + "/simple_box.mtl", mtl}}))
        return 1;
    printf("make_box: wrote %s/simple_box.obj\n", argv[1]);
    return 0;
}

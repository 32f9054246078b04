// tools/make_cam_path.cpp: writes the demo's camera path from a list of camera poses.
//
// Usage: make_cam_path OUT.txt
// Each pose is a position and a point to look at; the camera passes through every pose, the two Bezier handles
// between poses follow the Catmull-Rom rule (a sixth of the neighbours' difference), and each orientation is the
// look-at rotation with world +y up (the camera looks along its -z).
#include "WholeFiles.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace
{

struct V3 { double x, y, z; };
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 normalize(V3 a) { double l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); return l > 0 ? a * (1.0 / l) : a; }

struct Pose { V3 position, target; };

// The flight, one pose per timeline section boundary (the "cam_time" track runs from 0 to the last index).
const Pose Poses[] = {
    {{0, 28, 62}, {8, 4, 0}},        // intro: wide view over the floor
    {{22, 15, 40}, {12, 10, 0}},     // build: closing in on the greetings
    {{12, 11, 31}, {12, 10, 0}},     // first drop: facing the text
    {{-14, 12, 34}, {6, 6, 0}},      // around the dynamic mesh, the greetings still in front
    {{-4, 16, 36}, {3, 7, 0}},
    {{6, 24, 40}, {4, 6, 0}},        // breakdown: high in front of the scene
    {{30, 14, 26}, {8, 6, 0}},
    {{14, 10, 32}, {12, 9, 0}},      // second drop: the greetings again
    {{15, 8, 30}, {15, 4.5, 0}},     // the last greeting, 32 units long, whole in view
    {{0, 34, 56}, {8, 6, 0}},        // outro: pulling back
};
const int NumPoses = sizeof(Poses) / sizeof(Poses[0]);

// Unit quaternion (x, y, z, w) of the rotation whose columns are x, y, z.
void toQuaternion(V3 cx, V3 cy, V3 cz, double q[4])
{
    double r00 = cx.x, r11 = cy.y, r22 = cz.z;
    double r21 = cy.z, r12 = cz.y, r02 = cz.x, r20 = cx.z, r10 = cx.y, r01 = cy.x;
    double trace = r00 + r11 + r22;
    if (trace > 0)
    {
        double s = 2 * std::sqrt(trace + 1);
        q[3] = s / 4; q[0] = (r21 - r12) / s; q[1] = (r02 - r20) / s; q[2] = (r10 - r01) / s;
    }
    else if (r00 > r11 && r00 > r22)
    {
        double s = 2 * std::sqrt(1 + r00 - r11 - r22);
        q[0] = s / 4; q[3] = (r21 - r12) / s; q[1] = (r01 + r10) / s; q[2] = (r02 + r20) / s;
    }
    else if (r11 > r22)
    {
        double s = 2 * std::sqrt(1 + r11 - r00 - r22);
        q[1] = s / 4; q[3] = (r02 - r20) / s; q[0] = (r01 + r10) / s; q[2] = (r12 + r21) / s;
    }
    else
    {
        double s = 2 * std::sqrt(1 + r22 - r00 - r11);
        q[2] = s / 4; q[3] = (r10 - r01) / s; q[0] = (r02 + r20) / s; q[1] = (r12 + r21) / s;
    }
}

void lookAt(V3 position, V3 target, double q[4])
{
    V3 z = normalize(position - target);
    V3 x = normalize(cross(V3{0, 1, 0}, z));
    V3 y = cross(z, x);
    toQuaternion(x, y, z, q);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: %s OUT.txt\n", argv[0]);
        return 2;
    }
    struct Point { V3 position, target; };
    std::vector<Point> points;
    for (int i = 0; i < NumPoses; i++)
    {
        points.push_back({Poses[i].position, Poses[i].target});
        if (i + 1 == NumPoses)
            break;
        const Pose& prev = Poses[i > 0 ? i - 1 : i];
        const Pose& a = Poses[i];
        const Pose& b = Poses[i + 1];
        const Pose& next = Poses[i + 2 < NumPoses ? i + 2 : i + 1];
        V3 h1 = a.position + (b.position - prev.position) * (1.0 / 6.0);
        V3 h2 = b.position - (next.position - a.position) * (1.0 / 6.0);
        points.push_back({h1, a.target + (b.target - a.target) * (1.0 / 3.0)});
        points.push_back({h2, a.target + (b.target - a.target) * (2.0 / 3.0)});
    }

    std::string text;
    tools::appendf(text, "%zu\n", points.size());
    for (const Point& p : points)
    {
        double q[4];
        lookAt(p.position, p.target, q);
        tools::appendf(text, "%g %g %g\n%g %g %g %g\n", p.position.x, p.position.y, p.position.z, q[0], q[1], q[2], q[3]);
    }
    if (!tools::writeWholeFiles("make_cam_path", {{argv[1], text}}))
        return 1;
    printf("make_cam_path: wrote %zu points (%d segments) to %s\n", points.size(), NumPoses - 1, argv[1]);
    return 0;
}

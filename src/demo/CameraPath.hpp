// demo/CameraPath.hpp: the demo's camera flight: a piecewise cubic Bezier of positions with slerped orientations.
#pragma once

#include "base/Math.hpp"
#include "geometry/Curve.hpp"

#include <string>
#include <vector>

// Returns the cubic Bezier point (1-t)^3 p0 + 3(1-t)^2 t p1 + 3(1-t) t^2 p2 + t^3 p3.
FW::Vec3f bezierPoint(const FW::Vec3f& p0, const FW::Vec3f& p1, const FW::Vec3f& p2, const FW::Vec3f& p3, FW::F32 t);

class CameraPath
{
public:
    // An empty path.
    CameraPath(void) = default;
    // Loads the path from the file (see load).
    explicit CameraPath(const std::string& fileName) { load(fileName); }

    // Reads "n" then n points of "x y z" and "qx qy qz qw". A file that is missing, no regular file (a pipe is
    // refused without waiting for a writer), damaged or shorter than its count sets the thread's error naming the
    // file and leaves the path empty. A count beyond what the file's size can hold (14 bytes a point) and a number
    // that, with the white space before it, runs past 64 KiB are damage; memory follows the points read, not the count.
    void    load(const std::string& fileName);
    // Writes the file in the same form, floats with six significant digits, replacing it only once complete; when it
    // cannot, sets the error naming the file and leaves the old file as it was.
    void    save(const std::string& fileName) const;
    // Appends the translation and the rotation (as a unit quaternion) of a camera-to-world matrix.
    void    addPoint(const FW::Mat4f& cameraToWorld);
    // Prints the number of points, then removes the last point if there is one.
    void    removeLast(void);
    // Returns the camera-to-world matrix at t. For t >= 0: segment floor(t) at fraction t - floor(t); from the end of
    // the last segment on (and for NaN), the end of the last segment. For t < 0: segment 0 at fraction t itself, so
    // the first Bezier segment runs on backwards, unclamped. With fewer than four points the process ends with exit code 1.
    FW::Mat4f evaluate(FW::F32 t) const;
    // Returns the positions' curve, 100 uniform steps per segment.
    FW::Curve sample(void) const;

    FW::S32 getNumPoints(void) const { return (FW::S32)m_positions.size(); }

    std::vector<FW::Vec3f> m_positions;
    std::vector<FW::Vec4f> m_orientations; // unit quaternions (x, y, z, w), one per position
};

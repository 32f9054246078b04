// demo/CameraPath.cpp: loading, editing and evaluating the camera flight.
#include "demo/CameraPath.hpp"
#include "base/Error.hpp"
#include "base/Print.hpp"
#include "io/ReplaceFile.hpp"
#include "platform/FileSystem.hpp"
#include "scenes/core/Exit.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

using namespace FW;

Vec3f bezierPoint(const Vec3f& p0, const Vec3f& p1, const Vec3f& p2, const Vec3f& p3, F32 t)
{
    F32 u = 1.0f - t;
    return p0 * (u * u * u) + p1 * (3.0f * u * u * t) + p2 * (3.0f * u * t * t) + p3 * (t * t * t);
}

void CameraPath::load(const std::string& fileName)
{
    m_positions.clear();
    m_orientations.clear();
    // Only a regular file: a pipe named like the path would block the open for ever.
    FILE* in = platform::openRegularFile(fileName.c_str());
    if (!in)
    {
        setError("Cannot open camera path file '%s'!", fileName.c_str());
        return;
    }
    std::string all;
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof(chunk), in)) > 0; )
        all.append(chunk, got);
    bool readError = std::ferror(in) != 0;
    std::fclose(in);
    if (readError)
    {
        setError("Cannot read camera path file '%s'!", fileName.c_str());
        return;
    }
    std::istringstream words(all);
    words.imbue(std::locale::classic());

    unsigned long long count = 0;
    // Each point takes at least seven numbers, two bytes each: a count beyond that cannot be in the file.
    if (!(words >> count) || count > all.size() / 14)
    {
        setError("Camera path file '%s' has no valid point count!", fileName.c_str());
        return;
    }
    std::vector<Vec3f> positions(count);
    std::vector<Vec4f> orientations(count);
    for (size_t i = 0; i < count; i++)
    {
        Vec3f& p = positions[i];
        Vec4f& q = orientations[i];
        if (!(words >> p.x >> p.y >> p.z >> q.x >> q.y >> q.z >> q.w))
        {
            setError("Camera path file '%s' ends before point %zu of %llu!", fileName.c_str(), i, count);
            return;
        }
    }
    m_positions.swap(positions);
    m_orientations.swap(orientations);
}

void CameraPath::save(const std::string& fileName) const
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << m_positions.size() << "\n";
    for (size_t i = 0; i < m_positions.size(); i++)
    {
        const Vec3f& p = m_positions[i];
        const Vec4f& q = m_orientations[i];
        out << p.x << " " << p.y << " " << p.z << "\n" << q.x << " " << q.y << " " << q.z << " " << q.w << "\n";
    }
    // Put in place only once complete: a failed save keeps the old path, and the error names the file.
    std::string text = out.str();
    ReplaceFile::writeAll(fileName.c_str(), text.data(), (S64)text.size());
}

void CameraPath::addPoint(const Mat4f& m)
{
    F32 trace = m(0, 0) + m(1, 1) + m(2, 2);
    Vec4f q;
    if (trace > 0.0f)
    {
        F32 s = 2.0f * std::sqrt(trace + 1.0f);
        q = Vec4f((m(2, 1) - m(1, 2)) / s, (m(0, 2) - m(2, 0)) / s, (m(1, 0) - m(0, 1)) / s, s / 4.0f);
    }
    else if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2))
    {
        F32 s = 2.0f * std::sqrt(1.0f + m(0, 0) - m(1, 1) - m(2, 2));
        q = Vec4f(s / 4.0f, (m(0, 1) + m(1, 0)) / s, (m(0, 2) + m(2, 0)) / s, (m(2, 1) - m(1, 2)) / s);
    }
    else if (m(1, 1) > m(2, 2))
    {
        F32 s = 2.0f * std::sqrt(1.0f + m(1, 1) - m(0, 0) - m(2, 2));
        q = Vec4f((m(0, 1) + m(1, 0)) / s, s / 4.0f, (m(1, 2) + m(2, 1)) / s, (m(0, 2) - m(2, 0)) / s);
    }
    else
    {
        F32 s = 2.0f * std::sqrt(1.0f + m(2, 2) - m(0, 0) - m(1, 1));
        q = Vec4f((m(0, 2) + m(2, 0)) / s, (m(1, 2) + m(2, 1)) / s, s / 4.0f, (m(1, 0) - m(0, 1)) / s);
    }
    m_positions.push_back(m.getTranslation());
    m_orientations.push_back(q);
}

void CameraPath::removeLast(void)
{
    logPrintf("%d\n", (S32)m_positions.size());
    if (!m_positions.empty())
    {
        m_positions.pop_back();
        m_orientations.pop_back();
    }
}

Mat4f CameraPath::evaluate(F32 t) const
{
    S32 count = getNumPoints();
    if (count < 4)
        exitProcess(1);

    // Negative parameters stay in segment 0 (extending it backwards); large ones and NaN clamp to the end.
    S32 c = count - 4;
    F32 f = 1.0f;
    if (t < 0.0f)
    {
        c = 0;
        f = t;
    }
    else if (t < (F32)count)
    {
        S32 k = (S32)t;
        if (3 * k + 3 < count)
        {
            c = 3 * k;
            f = t - (F32)k;
        }
    }
    Vec3f p = bezierPoint(m_positions[c], m_positions[c + 1], m_positions[c + 2], m_positions[c + 3], f);

    Vec4f q0 = m_orientations[c];
    Vec4f q1 = m_orientations[c + 3];
    F32 d = dot(q0, q1);
    if (d < 0.0f)
    {
        q0 = -q0;
        d = -d;
    }
    Vec4f q = q1;
    if (d < 1.0f)
    {
        F32 theta = std::acos(d);
        q = (q0 * std::sin((1.0f - f) * theta) + q1 * std::sin(f * theta)) / std::sin(theta);
        F32 len = length(q);
        if (len > 0.0f)
            q = q / len;
    }

    Mat4f r;
    r.setCol(0, Vec4f(1.0f - 2.0f * (q.y * q.y + q.z * q.z), 2.0f * (q.x * q.y + q.z * q.w), 2.0f * (q.x * q.z - q.y * q.w), 0.0f));
    r.setCol(1, Vec4f(2.0f * (q.x * q.y - q.z * q.w), 1.0f - 2.0f * (q.x * q.x + q.z * q.z), 2.0f * (q.y * q.z + q.x * q.w), 0.0f));
    r.setCol(2, Vec4f(2.0f * (q.x * q.z + q.y * q.w), 2.0f * (q.y * q.z - q.x * q.w), 1.0f - 2.0f * (q.x * q.x + q.y * q.y), 0.0f));
    r.setCol(3, Vec4f(p.x, p.y, p.z, 1.0f));
    return r;
}

Curve CameraPath::sample(void) const
{
    return evalBezier(m_positions, 100, false, 0.0f, 0.0f);
}

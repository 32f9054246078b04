// demo/CameraPath.cpp: loading, editing and evaluating the camera flight.
#include "demo/CameraPath.hpp"
#include "base/Error.hpp"
#include "base/Print.hpp"
#include "io/ReplaceFile.hpp"
#include "platform/FileSystem.hpp"
#include "scenes/core/Exit.hpp"

#include <cmath>
#include <cstdio>
#include <istream>
#include <limits>
#include <sstream>
#include <streambuf>

using namespace FW;

Vec3f bezierPoint(const Vec3f& p0, const Vec3f& p1, const Vec3f& p2, const Vec3f& p3, F32 t)
{
    F32 u = 1.0f - t;
    return p0 * (u * u * u) + p1 * (3.0f * u * u * t) + p2 * (3.0f * u * t * t) + p3 * (t * t * t);
}

namespace
{

// Each point takes at least seven numbers, two bytes each: a count beyond that cannot be in the file.
const U64 c_minPointBytes = 14;
// A number, with the white space before it, may take this many bytes: far beyond any number and any indentation,
// and a file without an end to either stops here instead of being held whole.
const size_t c_maxValueBytes = 65536;

// Serves a file to one istream in blocks, and each value read through it at most c_maxValueBytes (plus the one byte
// that ends it): past that it reports the end, and isTooLong tells the end from the file's.
class ValueFileBuf : public std::streambuf
{
public:
    explicit ValueFileBuf(FILE* file) : m_file(file) { setg(m_block, m_block, m_block); }

    // Starts the budget of the next value.
    void startValue(void)
    {
        m_left = c_maxValueBytes + 1;
        serveFrom(gptr());
    }
    bool isTooLong(void) const  { return m_tooLong; }

protected:
    int_type underflow(void) override
    {
        m_left -= (size_t)(gptr() - m_served);
        if (m_left == 0)
        {
            m_tooLong = true;
            return traits_type::eof();
        }
        char* from = gptr();
        if (from == m_block + m_valid)
        {
            m_valid = std::fread(m_block, 1, sizeof(m_block), m_file);
            from = m_block;
        }
        serveFrom(from);
        return (gptr() < egptr()) ? traits_type::to_int_type(*gptr()) : traits_type::eof();
    }

private:
    void serveFrom(char* from)
    {
        m_served = from;
        size_t held = (size_t)(m_block + m_valid - from);
        setg(m_block, from, from + (held < m_left ? held : m_left));
    }

    FILE*   m_file;
    char    m_block[65536];
    size_t  m_valid = 0;        // bytes of the block that came from the file
    char*   m_served = m_block; // where the current get area began
    size_t  m_left = 0;         // bytes the current value may still take, from m_served on
    bool    m_tooLong = false;
};

} // namespace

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
    // The size bounds the count before anything is read; the numbers are then read straight from the file.
    long size = (std::fseek(in, 0, SEEK_END) == 0) ? std::ftell(in) : -1;
    if (size < 0 || std::fseek(in, 0, SEEK_SET) != 0)
    {
        std::fclose(in);
        setError("Cannot read camera path file '%s'!", fileName.c_str());
        return;
    }
    ValueFileBuf buf(in);
    std::istream words(&buf);
    words.imbue(std::locale::classic());

    std::vector<Vec3f> positions;
    std::vector<Vec4f> orientations;
    unsigned long long count = 0;
    buf.startValue();
    bool haveCount = (bool)(words >> count) && count <= (U64)size / c_minPointBytes;
    // Memory follows the points that arrive, not the count.
    size_t i = 0;
    for (; haveCount && i < count; i++)
    {
        Vec3f p;
        Vec4f q;
        F32* values[7] = { &p.x, &p.y, &p.z, &q.x, &q.y, &q.z, &q.w };
        bool complete = true;
        for (F32* v : values)
        {
            buf.startValue();
            if (!(words >> *v))
            {
                complete = false;
                break;
            }
        }
        if (!complete)
            break;
        positions.push_back(p);
        orientations.push_back(q);
    }
    bool readError = std::ferror(in) != 0;
    std::fclose(in);

    if (readError)
        setError("Cannot read camera path file '%s'!", fileName.c_str());
    else if (buf.isTooLong())
        setError("Camera path file '%s' has a number longer than %zu bytes (with the white space before it)!",
                 fileName.c_str(), c_maxValueBytes);
    else if (!haveCount)
        setError("Camera path file '%s' has no valid point count!", fileName.c_str());
    else if (i < count)
        setError("Camera path file '%s' ends before point %zu of %llu!", fileName.c_str(), i, count);
    else
    {
        m_positions.swap(positions);
        m_orientations.swap(orientations);
    }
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

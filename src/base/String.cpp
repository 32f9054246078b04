// base/String.cpp: FW::String, the C-string helpers and the cursor parsers.
#include "base/String.hpp"

#include "base/Error.hpp"
#include "base/Hash.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace FW
{

namespace
{

// The C locale's isspace, without the locale and without the sign trouble of char.
inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Narrows a 64-bit byte count to S32, passing 0x7FFFFFFF and rejecting one more. Callers add the
// NUL in S64 first, so a length of 0x7FFFFFFF plus 1 is caught here instead of wrapping to a
// negative size.
inline S32 checkedSize(S64 size)
{
    if (size > 0x7FFFFFFF)
        failCapacityOverflow();
    return (S32)size;
}

// Measures what fmt and args produce; negative when the C library rejects the format.
S32 measureFormat(const char* fmt, va_list args)
{
    if (!fmt)
        return 0;
    va_list copy;
    // vsnprintf leaves the list it reads indeterminate, and callers hand the same args to
    // formatInto afterwards, so both passes work on copies.
    va_copy(copy, args);
    // A null target of size 0 makes vsnprintf write nothing and return the length without the NUL.
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    return n;
}

// Second pass after measureFormat. size counts the NUL, so callers pass the measured length plus
// 1; a smaller size would cut the text.
void formatInto(char* dst, S32 size, const char* fmt, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    vsnprintf(dst, (size_t)size, fmt, copy);
    va_end(copy);
}

} // namespace

//------------------------------------------------------------------------

bool String::isInBuffer(const char* ptr) const
{
    // Compared as integers, because ordering pointers into different blocks is unspecified. The
    // range is the capacity, not the length, so a pointer behind the current text still counts as
    // inside.
    uintptr_t p = (uintptr_t)ptr;
    uintptr_t lo = (uintptr_t)m_chars.getPtr();
    return lo && p >= lo && p < lo + (uintptr_t)m_chars.getCapacity();
}

String& String::set(const char* chars)
{
    return set(chars, chars ? chars + strlen(chars) : nullptr);
}

String& String::set(char chr)
{
    return set(&chr, &chr + 1);
}

String& String::set(const char* begin, const char* end)
{
    // A null or reversed range counts as empty and leaves the array reset, without a buffer for a
    // lone NUL.
    if (!begin || !end || end <= begin)
    {
        m_chars.reset();
        return *this;
    }
    S32 len = checkedSize(end - begin);
    S32 size = checkedSize((S64)len + 1);
    // An exact fit is reused, a larger buffer is not: with capacity 4, "abc" (3 chars and the NUL)
    // is written in place, while "ab" goes into a new array.
    if (m_chars.getCapacity() == size)
    {
        memmove(m_chars.getPtr(), begin, (size_t)len); // the source may be this buffer
        m_chars.resize(size);
        // Written after the move: a source that starts at index 1 of this buffer has its last char
        // at index len, where the NUL goes.
        m_chars[len] = '\0';
        return *this;
    }
    // Build the new buffer before the old one goes: the source may lie in it.
    Array<char> chars;
    chars.reset(size);
    memcpy(chars.getPtr(), begin, (size_t)len);
    chars[len] = '\0';
    m_chars = std::move(chars);
    return *this;
}

String& String::set(const String& other)
{
    if (&other != this)
        set(other.getPtr(), other.getPtr() + other.getLength());
    return *this;
}

String& String::setFormat(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    setFormatV(fmt, args);
    va_end(args);
    return *this;
}

String& String::setFormatV(const char* fmt, va_list args)
{
    // First pass, for the length. A rejected format (negative) and an empty result (0) both empty
    // the string.
    S32 n = measureFormat(fmt, args);
    if (n <= 0)
    {
        m_chars.reset();
        return *this;
    }
    S32 size = checkedSize((S64)n + 1);
    // Arguments may point into this buffer, so the text is formatted elsewhere first.
    Array<char> chars;
    chars.reset(size);
    formatInto(chars.getPtr(), size, fmt, args);
    // Same exact-fit rule as in set: the present buffer is kept if its capacity matches, otherwise
    // the new array takes its place.
    if (m_chars.getCapacity() == size)
    {
        memcpy(m_chars.getPtr(), chars.getPtr(), (size_t)size);
        m_chars.resize(size);
    }
    else
        m_chars = std::move(chars);
    return *this;
}

//------------------------------------------------------------------------

U32 String::hash() const
{
    // Covers the same bytes that operator== compares, the text without its NUL, so equal strings
    // hash alike.
    return hashBytes(getPtr(), getLength());
}

bool String::operator==(const String& other) const
{
    S32 len = getLength();
    // The length test comes first, which keeps memcmp inside both texts.
    return len == other.getLength() && memcmp(getPtr(), other.getPtr(), (size_t)len) == 0;
}

bool String::operator==(const char* chars) const
{
    S32 len = getLength();
    // safeStrlen gives 0 for null, so an empty string equals both null and "". The len == 0 test
    // keeps a null chars away from memcmp.
    return len == safeStrlen(chars) && (len == 0 || memcmp(getPtr(), chars, (size_t)len) == 0);
}

bool String::operator<(const String& other) const
{
    S32 a = getLength();
    S32 b = other.getLength();
    // memcmp orders bytes as unsigned, so 0x80 and above sort behind ASCII; strCompare uses signed
    // bytes and puts them in front. If the common part is equal the shorter text is less: "ab" <
    // "abc".
    int c = memcmp(getPtr(), other.getPtr(), (size_t)((a < b) ? a : b));
    return c < 0 || (c == 0 && a < b);
}

//------------------------------------------------------------------------

String& String::append(char chr)
{
    return append(&chr, &chr + 1);
}

String& String::append(const char* chars)
{
    if (chars)
        append(chars, chars + strlen(chars));
    return *this;
}

String& String::append(const char* begin, const char* end)
{
    if (!begin || !end || end <= begin)
        return *this;
    S32 len = getLength();
    S32 num = checkedSize(end - begin);
    S32 size = checkedSize((S64)len + num + 1);
    // Growing would move the buffer and leave begin dangling. The recursive call reads from the
    // copy, which lies outside this buffer, so it does not come back here.
    if (size > m_chars.getCapacity() && isInBuffer(begin))
    {
        String copy(begin, end); // the source goes away with the old buffer
        return append(copy.getPtr(), copy.getPtr() + num);
    }
    m_chars.reserve(size);
    m_chars.resize(size);
    // Starts on the old NUL: "ab" plus "cd" has len 2, num 2 and size 5, so the new chars land at
    // 2 and 3 and the NUL at 4. memmove, because without growth the source may still lie in this
    // buffer.
    memmove(m_chars.getPtr(len), begin, (size_t)num);
    m_chars[size - 1] = '\0';
    return *this;
}

String& String::append(const String& other)
{
    return append(other.getPtr(), other.getPtr() + other.getLength());
}

String& String::appendFormat(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    appendFormatV(fmt, args);
    va_end(args);
    return *this;
}

String& String::appendFormatV(const char* fmt, va_list args)
{
    S32 n = measureFormat(fmt, args);
    if (n <= 0)
        return *this;
    S32 len = getLength();
    S32 size = checkedSize((S64)len + n + 1);

    if (size > m_chars.getCapacity())
    {
        // A new buffer: the old one, which arguments may point into, lives until the end.
        Array<char> chars;
        chars.reserve(size);
        chars.resize(size);
        memcpy(chars.getPtr(), getPtr(), (size_t)len);
        // Room for the n measured chars and the NUL, which also ends the whole text, since the
        // copy above left the old NUL out.
        formatInto(chars.getPtr(len), n + 1, fmt, args);
        m_chars = std::move(chars);
        return *this;
    }

    // Formatting straight into the tail would overwrite the NUL of a %s argument taken from this string.
    char local[256];
    // The local array serves up to 255 chars and the NUL; from 256 chars on the text goes to the
    // heap and is deleted below.
    char* text = (n < (S32)sizeof(local)) ? local : new char[(size_t)n + 1];
    formatInto(text, n + 1, fmt, args);
    // The size fits the capacity here, and the text is already formatted, so touching the tail can
    // no longer disturb the arguments.
    m_chars.resize(size);
    memcpy(m_chars.getPtr(len), text, (size_t)n + 1);
    if (text != local)
        delete[] text;
    return *this;
}

//------------------------------------------------------------------------

String String::operator+(const String& other) const
{
    String result(*this);
    result.append(other);
    return result;
}

String String::operator+(const char* chars) const
{
    String result(*this);
    result.append(chars);
    return result;
}

String String::operator+(char chr) const
{
    String result(*this);
    result.append(chr);
    return result;
}

String operator+(const char* chars, const String& str)
{
    String result(chars);
    result.append(str);
    return result;
}

String String::substring(S32 start, S32 end) const
{
    S32 len = getLength();
    // start is clamped to the text first and end then to start, so odd ranges shrink instead of
    // failing. For a length of 5, (-2, 9) gives the whole text and (3, 1) gives an empty part at
    // 3.
    start = (start < 0) ? 0 : (start > len) ? len : start;
    end = (end < start) ? start : (end > len) ? len : end;

    // Even an empty part gets its one-byte buffer, as split parts and directory names do.
    String result;
    result.m_chars.reset(end - start + 1);
    memcpy(result.m_chars.getPtr(), getPtr() + start, (size_t)(end - start));
    result.m_chars[end - start] = '\0';
    return result;
}

String String::trimStart() const
{
    S32 len = getLength();
    S32 start = 0;
    // The length is tested before the access, because an empty string may have no buffer to index.
    while (start < len && isSpace(m_chars[start]))
        start++;
    return substring(start, len);
}

String String::trimEnd() const
{
    S32 end = getLength();
    while (end > 0 && isSpace(m_chars[end - 1]))
        end--;
    return substring(0, end);
}

String String::trim() const
{
    S32 end = getLength();
    S32 start = 0;
    while (start < end && isSpace(m_chars[start]))
        start++;
    // Stops at start, so a text of three blanks ends with start and end both 3 and gives an empty
    // part.
    while (end > start && isSpace(m_chars[end - 1]))
        end--;
    return substring(start, end);
}

String String::toUpper() const
{
    String result(*this);
    // Changes ASCII letters alone, by their distance of 32 ('a' 97 to 'A' 65); the bytes of UTF-8
    // sequences stay as they are.
    for (S32 i = 0; i < result.getLength(); i++)
        if (result.m_chars[i] >= 'a' && result.m_chars[i] <= 'z')
            result.m_chars[i] = (char)(result.m_chars[i] - 32);
    return result;
}

String String::toLower() const
{
    String result(*this);
    for (S32 i = 0; i < result.getLength(); i++)
        if (result.m_chars[i] >= 'A' && result.m_chars[i] <= 'Z')
            result.m_chars[i] = (char)(result.m_chars[i] + 32);
    return result;
}

String String::getFileName() const
{
    S32 a = lastIndexOf('/');
    S32 b = lastIndexOf('\\');
    // The later of the two separators counts. In "a/b\c.txt" they are at 1 and 3, so the name
    // starts at 4; with none, -1 + 1 takes the whole text.
    return substring(((a > b) ? a : b) + 1);
}

String String::getDirName() const
{
    S32 a = lastIndexOf('/');
    S32 b = lastIndexOf('\\');
    S32 idx = (a > b) ? a : b;
    // Without a separator the directory is "."; a separator at index 0 gives an empty name.
    return (idx == -1) ? String(".") : substring(0, idx);
}

//------------------------------------------------------------------------

S32 String::indexOf(char chr, S32 from) const
{
    S32 len = getLength();
    if (from < 0)
        from = 0;
    // Needed before the subtraction below, which would otherwise turn negative and become a huge
    // size_t.
    if (from >= len)
        return -1;
    const void* hit = memchr(getPtr() + from, chr, (size_t)(len - from));
    return hit ? (S32)((const char*)hit - getPtr()) : -1;
}

S32 String::indexOf(const String& str, S32 from) const
{
    S32 len = getLength();
    S32 num = str.getLength();
    if (from < 0)
        from = 0;
    const char* p = getPtr();
    const char* s = str.getPtr();
    // The bound is the last start where str still fits; it is negative for a longer str, so the
    // loop does not run. An empty str matches at from, up to and including len.
    for (S32 i = from; i <= len - num; i++)
        if (memcmp(p + i, s, (size_t)num) == 0)
            return i;
    return -1;
}

S32 String::lastIndexOf(char chr, S32 from) const
{
    // Clamps from to the last char. A negative from finds nothing here, whereas indexOf treats it
    // as 0.
    S32 len = getLength();
    if (from >= len)
        from = len - 1;
    for (S32 i = from; i >= 0; i--)
        if (m_chars[i] == chr)
            return i;
    return -1;
}

S32 String::lastIndexOf(const String& str, S32 from) const
{
    S32 num = str.getLength();
    // Last start where str fits: an empty str matches at len at the latest, and a longer one makes
    // the bound negative and gives -1.
    S32 bound = getLength() - num;
    if (from > bound)
        from = bound;
    const char* p = getPtr();
    const char* s = str.getPtr();
    for (S32 i = from; i >= 0; i--)
        if (memcmp(p + i, s, (size_t)num) == 0)
            return i;
    return -1;
}

bool String::startsWith(const String& str) const
{
    S32 num = str.getLength();
    return num <= getLength() && memcmp(getPtr(), str.getPtr(), (size_t)num) == 0;
}

bool String::endsWith(const String& str) const
{
    S32 len = getLength();
    S32 num = str.getLength();
    return num <= len && memcmp(getPtr() + len - num, str.getPtr(), (size_t)num) == 0;
}

void String::split(char separator, Array<String>& pieces, bool includeEmpty) const
{
    S32 len = getLength();
    const char* p = getPtr();
    // idx may equal len, so a trailing separator yields a last empty piece: "a,,b," gives "a", "",
    // "b", "" with includeEmpty and "a", "b" without. An empty string gives one empty piece or
    // none. pieces is not cleared first.
    for (S32 idx = 0; idx <= len;)
    {
        const void* hit = memchr(p + idx, separator, (size_t)(len - idx));
        S32 c = hit ? (S32)((const char*)hit - p) : len;
        if (c != idx || includeEmpty)
            pieces.add(substring(idx, c));
        idx = c + 1;
    }
}

//------------------------------------------------------------------------

S32 safeStrlen(const char* chars)
{
    return chars ? checkedSize((S64)strlen(chars)) : 0;
}

S32 strCompare(const char* a, const char* b)
{
    if (!a)
        a = "";
    if (!b)
        b = "";
    S32 i = 0;
    while (a[i] == b[i] && a[i])
        i++;
    // The loop stops at the first difference or the shared NUL, so equal texts give 0 and "abc"
    // against "abd" gives 99 - 100 = -1. Null compares as "".
    return (S32)(S8)a[i] - (S32)(S8)b[i];
}

String getDateString()
{
    char buffer[256];
    time_t now = time(nullptr);
    if (now == (time_t)-1 || !ctime_r(&now, buffer))
    {
        fail("ctime_s() failed!");
        return String();
    }
    buffer[sizeof(buffer) - 1] = '\0';
    // ctime_r ends its text with a newline, which is cut off here.
    return String(buffer, buffer + strcspn(buffer, "\n\r"));
}

//------------------------------------------------------------------------

bool parseSpaces(const char*& ptr)
{
    // Returns true even if nothing was skipped, so it can stand in a chain of && parsers. Line
    // ends are not skipped, which keeps the cursor on its line.
    if (!ptr)
        return true;
    while (*ptr == ' ' || *ptr == '\t')
        ptr++;
    return true;
}

bool parseChar(const char*& ptr, char chr)
{
    if (!ptr || *ptr != chr)
        return false;
    ptr++;
    return true;
}

bool parseLiteral(const char*& ptr, const char* str)
{
    if (!str)
        return true;
    if (!ptr)
        return !*str;
    // Matches on a copy, so a mismatch leaves the caller's cursor in place. The text's own NUL
    // differs from a literal char and ends the loop before it can run past the end.
    const char* p = ptr;
    for (; *str; str++, p++)
        if (*p != *str)
            return false;
    ptr = p;
    return true;
}

namespace
{

// Gives -1 for a non-digit, the NUL included, which is what ends the loop in parseHex.
inline S32 hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline F32 floatFromBits(U32 bits)
{
    F32 value;
    // Copying the bytes avoids the aliasing trouble of a pointer cast.
    memcpy(&value, &bits, sizeof(value));
    return value;
}

} // namespace

bool parseHex(const char*& ptr, S32& value)
{
    const char* p = ptr;
    if (!p || hexDigit(*p) < 0)
        return false;
    // Unsigned, so overflow wraps and the last eight digits remain: "123456789" gives 0x23456789.
    // "FFFFFFFF" becomes -1 as S32. A "0x" prefix is not handled: it reads as 0 with the cursor
    // left on the x.
    U32 result = 0;
    for (S32 d; (d = hexDigit(*p)) >= 0; p++)
        result = result * 16u + (U32)d;
    value = (S32)result;
    ptr = p;
    return true;
}

bool parseFloat(const char*& ptr, F32& value)
{
    // Suffixes that follow a number, as in "1.#INF". They are kept as bits because the NaNs differ
    // in nothing else.
    static const struct { const char* literal; U32 bits; } specials[] =
    {
        { "#INF",  0x7F800000u },
        { "#SNAN", 0x7F800001u },
        { "#QNAN", 0x7FC00001u },
        { "#IND",  0x7FC00000u },
    };

    const char* p = ptr;
    if (!p)
        return false;
    bool negative = false;
    // The sign is kept apart and applied at the end, so "-0" gives negative zero.
    if (*p == '+' || *p == '-')
        negative = (*p++ == '-');

    // Digit by digit in F32: file readers depend on these exact bits.
    F32 result = 0.0f;
    S32 numDigits = 0;
    for (; *p >= '0' && *p <= '9'; p++, numDigits++)
        result = result * 10.0f + (F32)(*p - '0');
    if (*p == '.')
    {
        F32 scale = 1.0f;
        for (p++; *p >= '0' && *p <= '9'; p++, numDigits++)
        {
            // The repeated product collects rounding errors that belong to the expected bits;
            // dividing by a power of ten would give other results.
            scale = scale * 0.1f;
            result = result + (F32)(*p - '0') * scale;
        }
    }
    // Digits on both sides of the point are counted, so "5." and ".5" pass, while "-" and "." fail
    // with cursor and value untouched.
    if (!numDigits)
        return false;
    // The number is accepted from here on. A suffix that does not match is left unread: "1#X"
    // gives 1 with the cursor on the '#'.
    ptr = p;

    if (*p == '#')
    {
        for (const auto& special : specials)
        {
            const char* q = p;
            if (parseLiteral(q, special.literal))
            {
                // Replaces the digits read so far and sets the sign bit: "-1.#INF" gives
                // 0xFF800000.
                value = floatFromBits(special.bits | (negative ? 0x80000000u : 0u));
                ptr = q;
                return true;
            }
        }
    }

    if (*p == 'e' || *p == 'E')
    {
        const char* q = p + 1;
        U32 exponent;
        // Parsed on q, so an 'e' without a number behind it stays unread and the mantissa stands.
        if (detail::parseDecimal(q, exponent))
        {
            ptr = q;
            // The cast through S32 makes large unsigned values negative exponents: 0xFFFFFFFE
            // counts as -2.
            if (exponent != 0)
                result = result * powf(10.0f, (F32)(S32)exponent);
        }
    }

    value = negative ? -result : result;
    return true;
}

} // namespace FW

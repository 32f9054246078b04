// base/String.hpp: FW::String, the byte string of the framework, and the cursor parsers for text files.
#pragma once

#include "base/Array.hpp"
#include "base/Defs.hpp"

#include <cstdarg>

namespace FW
{

//------------------------------------------------------------------------
// String: one Array<char> whose size counts the terminating NUL ('abc' has size 4).
// Size 0 (no block) and size 1 (only the NUL) both read as "".
// Setting a whole content sizes the block exactly; appending grows it to 256 x 2^k.
// Every write may take its source from this string's own buffer.
//------------------------------------------------------------------------

class String
{
public:
    // Construction and copying
    String() = default;                                      // empty, no buffer
    String(const char* chars) { set(chars); }                // as set(chars); null gives ""
    String(char chr) { set(chr); }                           // one character
    String(const char* begin, const char* end) { set(begin, end); } // the bytes [begin, end)
    String(const String& other) { set(other); }              // copy with exact capacity
    String(String&& other) noexcept : m_chars(std::move(other.m_chars)) {} // takes the other's buffer
    ~String() = default;

    String& operator=(const String& other) { set(other); return *this; }  // copying onto itself changes nothing
    String& operator=(String&& other) noexcept { m_chars = std::move(other.m_chars); return *this; }
    String& operator=(const char* chars) { return set(chars); }

    // Whole content (exact capacity; an empty content frees the buffer)
    String& set(const char* chars);                          // null or "" empties; otherwise strlen + 1 bytes
    String& set(char chr);                                   // size 2
    String& set(const char* begin, const char* end);         // the bytes [begin, end); an empty range empties
    String& set(const String& other);                        // copy of other (may be this string)
    String& setFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3))); // printf-style; an empty or rejected result empties
    String& setFormatV(const char* fmt, va_list args);       // the same with a va_list (not consumed: the caller still owns it)
    String& reset() { m_chars.reset(); return *this; }       // empty, frees the buffer

    // Access
    const char* getPtr() const { return m_chars.getSize() ? m_chars.getPtr() : s_empty; } // C string; a shared "" when empty
    S32 getLength() const { return m_chars.getSize() > 0 ? m_chars.getSize() - 1 : 0; } // bytes before the NUL
    S32 getSize() const { return m_chars.getSize(); }        // bytes including the NUL, or 0
    S32 getCapacity() const { return m_chars.getCapacity(); } // bytes of the buffer
    bool isEmpty() const { return getLength() == 0; }        // true for size 0 and size 1
    char getChar(S32 idx) const { return m_chars[idx]; }     // byte idx, 0 <= idx < length (no check)
    char operator[](S32 idx) const { return m_chars[idx]; }
    U32 hash() const;                                        // hashBytes over the length bytes (no NUL)
    bool operator==(const String& other) const;              // equal lengths and bytes
    bool operator!=(const String& other) const { return !operator==(other); }
    bool operator==(const char* chars) const;                // the same against a C string (null reads as "")
    bool operator!=(const char* chars) const { return !operator==(chars); }
    bool operator<(const String& other) const;               // byte order (unsigned), for sorting

    // Appending (keeps the buffer while it is large enough, else grows to 256 x 2^k)
    String& append(char chr);                                // one byte
    String& append(const char* chars);                       // null or "" does nothing
    String& append(const char* begin, const char* end);      // the bytes [begin, end); empty does nothing
    String& append(const String& other);                     // other's text; appending this string doubles it
    String& appendFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3))); // printf-style at the end; empty or rejected does nothing
    String& appendFormatV(const char* fmt, va_list args);    // the same with a va_list (not consumed)
    String& operator+=(const String& other) { return append(other); }
    String& operator+=(const char* chars) { return append(chars); }
    String& operator+=(char chr) { return append(chr); }

    // New strings
    String operator+(const String& other) const;             // this followed by other
    String operator+(const char* chars) const;               // this followed by chars
    String operator+(char chr) const;                        // this followed by chr
    String substring(S32 start, S32 end) const;              // bytes [start, end); indices are clamped to 0 <= start <= end <= length
    String substring(S32 start) const { return substring(start, getLength()); } // from start to the end
    String trimStart() const;                                // without leading white space (C locale isspace)
    String trimEnd() const;                                  // without trailing white space
    String trim() const;                                     // without both
    String toUpper() const;                                  // ASCII a-z shifted up, other bytes unchanged
    String toLower() const;                                  // ASCII A-Z shifted down, other bytes unchanged
    String getFileName() const;                              // after the last '/' or '\'; everything when neither
    String getDirName() const;                               // before the last '/' or '\'; "." when neither; "" when it is the first byte

    // Searching and testing
    S32 indexOf(char chr) const { return indexOf(chr, 0); }  // first index of chr, or -1
    S32 indexOf(char chr, S32 from) const;                   // first index >= max(from, 0) of chr, or -1
    S32 indexOf(const String& str) const { return indexOf(str, 0); }
    S32 indexOf(const String& str, S32 from) const;          // first index >= max(from, 0) where str occurs, or -1; empty str gives max(from, 0) if within the length
    S32 lastIndexOf(char chr) const { return lastIndexOf(chr, getLength() - 1); }
    S32 lastIndexOf(char chr, S32 from) const;               // last index <= from of chr, or -1
    S32 lastIndexOf(const String& str) const { return lastIndexOf(str, getLength() - str.getLength()); }
    S32 lastIndexOf(const String& str, S32 from) const;      // last index <= min(from, length - str.length) where str occurs, or -1
    bool startsWith(const String& str) const;                // true for an empty str
    bool endsWith(const String& str) const;                  // false when str is longer
    void split(char separator, Array<String>& pieces, bool includeEmpty = false) const; // appends the parts to pieces

private:
    void growFor(S32 numChars);                              // room for numChars more bytes (append rule)
    bool isInBuffer(const char* ptr) const;                  // ptr points into this string's own buffer

    // Private data
    Array<char> m_chars;                                     // size counts the NUL; 0 when empty
    static inline const char s_empty[1] = {};                // the view of every empty string; never written
};

String operator+(const char* chars, const String& str);     // chars followed by str

//------------------------------------------------------------------------
// C strings and the local time
//------------------------------------------------------------------------

S32 safeStrlen(const char* chars);                           // strlen; 0 for null
S32 strCompare(const char* a, const char* b);                // a[i] - b[i] (signed chars) at the first difference, 0 when equal; null reads as ""
String getDateString();                                      // local time in ctime form without the line end; fatal "ctime_s() failed!" when it cannot be converted

//------------------------------------------------------------------------
// Cursor parsers: ptr points into NUL-terminated text. On success they store the value,
// advance ptr past what they read and return true; on failure they return false and change
// neither ptr nor the value. None skips white space by itself. A null ptr reads as "".
//------------------------------------------------------------------------

bool parseSpaces(const char*& ptr);                          // skips ' ' and '\t'; always true
bool parseChar(const char*& ptr, char chr);                  // one byte equal to chr
bool parseLiteral(const char*& ptr, const char* str);        // the bytes of str (an empty str always matches)
inline bool parseInt(const char*& ptr, S32& value);          // [+-]digits, wrapping modulo 2^32
inline bool parseInt64(const char*& ptr, S64& value);        // [+-]digits, wrapping modulo 2^64
bool parseHex(const char*& ptr, S32& value);                 // hex digits (no sign, no "0x"), wrapping modulo 2^32
bool parseFloat(const char*& ptr, F32& value);               // [+-]digits[.digits][#INF|#SNAN|#QNAN|#IND][e[+-]digits], built digit by digit in F32

//------------------------------------------------------------------------
// The integer parsers are inline: mesh and text readers call them once per number, and a call costs as much
// as the digits.

namespace detail
{
// [+-]digits into an unsigned accumulator, so that overflow wraps instead of being undefined.
template <class U> inline bool parseDecimal(const char*& ptr, U& result)
{
    const char* p = ptr;
    if (!p)
        return false;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (*p++ == '-');
    if ((unsigned char)(*p - '0') > 9)
        return false;
    U value = 0;
    for (unsigned d; (d = (unsigned char)(*p - '0')) <= 9; p++)
        value = value * 10u + (U)d;
    result = negative ? (U)(0u - value) : value;
    ptr = p;
    return true;
}
} // namespace detail

inline bool parseInt(const char*& ptr, S32& value)
{
    U32 result;
    if (!detail::parseDecimal(ptr, result))
        return false;
    value = (S32)result;
    return true;
}

inline bool parseInt64(const char*& ptr, S64& value)
{
    U64 result;
    if (!detail::parseDecimal(ptr, result))
        return false;
    value = (S64)result;
    return true;
}

} // namespace FW

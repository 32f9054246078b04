// image/ImageIO.hpp: size checks and bounded stream reads shared by the image file readers.
#pragma once

#include "base/Defs.hpp"
#include "base/Stream.hpp"
#include "image/Image.hpp"

#include <vector>

namespace FW
{

// The image readers keep the framework's reader rule (readerMemoryBound in base/Memory.hpp). Readers never trust a
// size field: a file that claims a huge image costs at
// most DirectBytes for its pixels before their data arrives, and then grows with what has arrived (see PixelSink).
class ImageIO
{
public:
    static const S64 MaxImageBytes  = (S64)1 << 40;     // refused outright, whatever the stream holds
    static const S64 DirectBytes    = (S64)1 << 20;     // images up to 1 MiB are decoded straight into their memory
    static const S64 MaxSkipBytes   = (S64)64 << 20;    // bytes a reader passes over unused: side chunks, gaps, header tails

    // Whether width * height * bpp (all >= 0) stays within MaxImageBytes, computed without overflow.
    static bool     sizeFits        (S64 width, S64 height, S64 bpp);
    // Appends exactly numBytes from the stream to out; false at the first short read (the stream's
    // "Unexpected end of stream!" is then pending).
    static bool     readBlock       (InputStream& in, S64 numBytes, std::vector<U8>& out);
    // Reads up to n bytes, as many as the stream gives (nothing is set at its end); returns how many arrived.
    static S64      readUpTo        (InputStream& in, U8* dst, S64 n);
    // The image to write: the image itself when it has the format (and, with packed, rows of exactly
    // width * bpp bytes), else a converted copy stored in tmp. Zero-area images become one pixel of ABGR 0.
    static const Image* prepareForWrite(const Image* image, const ImageFormat& format, bool packed, Image*& tmp);
};

// A stream that can also move to any offset from its start: the file importImage opens. A reader that visits offsets
// anywhere in its file (TIFF) moves there instead of holding every byte in between.
class SeekableInputStream : public InputStream
{
public:
    virtual S64     getSize         (void) const = 0;      // bytes in the stream
    // Moves to ofs; false (and no move) outside [0, getSize()].
    virtual bool    seekTo          (S64 ofs) = 0;
};

// Reads a stream through a local buffer, so that small reads cost no virtual call. A short read
// zero-fills, sets "Unexpected end of stream!" (as InputStream::readFully) and returns false.
class ByteReader
{
public:
    explicit        ByteReader      (InputStream& in) : m_in(in) {}
    bool            read            (void* dst, S64 n);
    bool            readByte        (U8& b)     { if (m_pos < m_num) { b = m_buf[m_pos++]; return true; } return read(&b, 1); }
    bool            skip            (S64 n);
    S64             getNumRead      (void) const { return m_before + m_pos; }    // bytes handed out so far

private:
    InputStream&    m_in;
    U8              m_buf[65536];
    S64             m_before = 0;   // bytes of the buffers before this one
    S32             m_pos = 0;
    S32             m_num = 0;
    bool            m_ended = false;
};

// Where a reader puts decoded pixels (tightly packed rows, in file order). Up to DirectBytes the image is made at
// once and written in place. Larger ones are staged in one block that grows with the bytes asked for: for data that
// decodes about one to one it takes the whole image once about a tenth has arrived, as the rule allows; run-length
// data, which can claim far more than it holds, doubles it, by at most 16 MiB a step. A large block grows in place
// (realloc maps it further), and the image takes it over as its buffer, so a valid file costs its image once; a
// damaged one is refused having cost what its data decoded to, never what its header claims.
class PixelSink
{
public:
                    PixelSink       (const Vec2i& size, const ImageFormat& format);
                    ~PixelSink      (void);
                    PixelSink       (const PixelSink&) = delete;
    PixelSink&      operator=       (const PixelSink&) = delete;
    S64             getNumBytes     (void) const { return m_total; }
    // The most bytes to ask for at ofs, up to want: while staged, no more than PieceBytes ahead of a boundary, so
    // that data read straight into the sink never reserves much more than has arrived.
    S64             chunk           (S64 ofs, S64 want) const { return (m_direct) ? want : min(want, PieceBytes - ofs % PieceBytes); }
    // Room for bytes [ofs, ofs + n), inside the image, holding what was written there before; valid until the next
    // call. bytesRead is what the reader has read of its input; without it, data that decodes one to one.
    U8*             reserve         (S64 ofs, S64 n)    { return reserve(ofs, n, ofs + n); }
    U8*             reserve         (S64 ofs, S64 n, S64 bytesRead);
    Image*          finish          (void);            // the image, owned by the caller; every byte must have been written

private:
    static const S64 PieceBytes = (S64)256 << 10;
    void            grow            (S64 end, S64 bytesRead);  // the block to at least end bytes

    Vec2i           m_size;
    ImageFormat     m_format;
    S64             m_total;
    Image*          m_image = NULL;     // made at once (small images)
    U8*             m_direct = NULL;    // where the image's bytes go once they all have room
    U8*             m_staged = NULL;    // the growing block, from trackedRealloc
    S64             m_capacity = 0;     // of m_staged
    U8              m_empty = 0;        // what a reservation of no bytes points at
};

} // namespace FW

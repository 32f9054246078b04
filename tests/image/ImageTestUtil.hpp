// image/ImageTestUtil.hpp: helpers for the image tests: in-memory encode/decode, byte builders, truncation sweeps.
#pragma once

#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "base/String.hpp"
#include "image/Image.hpp"
#include "image/ImageFile.hpp"

#include <gtest/gtest.h>

#include <lodepng.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace FW
{

typedef std::vector<U8> Bytes;
typedef Image* (*ImportFn)(InputStream&);
typedef void (*ExportFn)(OutputStream&, const Image*);

inline Bytes encode(ExportFn fn, const Image& image)
{
    MemoryOutputStream out;
    fn(out, &image);
    return Bytes(out.getPtr(), out.getPtr() + out.getSize());
}

// Decodes and returns the image (null on failure); the error text goes to *error ("" when none) and is cleared.
inline std::unique_ptr<Image> decode(ImportFn fn, const Bytes& bytes, std::string* error = nullptr)
{
    clearError();
    MemoryInputStream in(bytes.data(), (S32)bytes.size());
    Image* image = fn(in);
    std::string err = getError().getPtr();
    clearError();
    if (error)
        *error = err;
    if (image)
        EXPECT_EQ(err, "") << "a reader returned an image with an error pending";
    else
        EXPECT_NE(err, "") << "a reader returned null without an error";
    return std::unique_ptr<Image>(image);
}

// Every strict prefix of a valid file must fail cleanly (null and an error), never crash or succeed.
inline void expectEveryCutFails(ImportFn fn, const Bytes& valid)
{
    for (size_t n = 0; n < valid.size(); n++)
    {
        Bytes cut(valid.begin(), valid.begin() + n);
        std::string err;
        std::unique_ptr<Image> image = decode(fn, cut, &err);
        EXPECT_EQ(image.get(), nullptr) << "a file cut to " << n << " of " << valid.size() << " bytes was accepted";
        if (image)
            return;
    }
}

// Little-endian and big-endian byte builders for fixtures.
struct ByteWriter
{
    Bytes b;
    ByteWriter& u8(U32 v)     { b.push_back((U8)v); return *this; }
    ByteWriter& u16(U32 v)    { u8(v); u8(v >> 8); return *this; }
    ByteWriter& u32(U32 v)    { u16(v & 0xFFFF); u16(v >> 16); return *this; }
    ByteWriter& u16be(U32 v)  { u8(v >> 8); u8(v); return *this; }
    ByteWriter& u32be(U32 v)  { u16be(v >> 16); u16be(v & 0xFFFF); return *this; }
    ByteWriter& f32(F32 v)    { U32 u; std::memcpy(&u, &v, 4); return u32(u); }
    ByteWriter& f32be(F32 v)  { U32 u; std::memcpy(&u, &v, 4); return u32be(u); }
    ByteWriter& str(const char* s) { while (*s) u8((U8)*s++); return *this; }
    ByteWriter& zeros(size_t n) { b.insert(b.end(), n, 0); return *this; }
};

// A PNG chunk: length, type, data and CRC-32 (spoilt with badCrc).
inline Bytes pngChunk(const char* type, const Bytes& data, bool badCrc = false)
{
    U8* out = NULL;
    size_t size = 0;
    lodepng_chunk_create(&out, &size, (unsigned)data.size(), type, data.data());
    Bytes chunk(out, out + size);
    std::free(out);
    if (badCrc)
        chunk.back() ^= 1;
    return chunk;
}

// The signature and the IHDR chunk of a width x height image of 8-bit samples in that PNG colour type.
inline Bytes pngHeader(U32 width, U32 height, U8 colorType)
{
    ByteWriter ihdr;
    ihdr.u32be(width).u32be(height).u8(8).u8(colorType).u8(0).u8(0).u8(0);
    Bytes png = { 137, 80, 78, 71, 13, 10, 26, 10 };
    Bytes chunk = pngChunk("IHDR", ihdr.b);
    png.insert(png.end(), chunk.begin(), chunk.end());
    return png;
}

// A deterministic test picture with varied pixels (alpha included).
inline Image makePattern(const Vec2i& size, ImageFormat::ID format = ImageFormat::ABGR_8888)
{
    Image image(size, ImageFormat(format));
    for (int y = 0; y < size.y; y++)
        for (int x = 0; x < size.x; x++)
            image.setABGR(Vec2i(x, y), (U32)((x * 37 + y * 11) & 0xFF) | ((U32)((x * 5 + y * 71) & 0xFF) << 8) |
                                       ((U32)((x * y + 3) & 0xFF) << 16) | ((U32)((x + y * 3) * 29 & 0xFF) << 24));
    return image;
}

inline bool sameABGR(const Image& a, const Image& b, U32 mask = 0xFFFFFFFFu)
{
    if (a.getSize() != b.getSize())
        return false;
    for (int y = 0; y < a.getSize().y; y++)
        for (int x = 0; x < a.getSize().x; x++)
            if ((a.getABGR(Vec2i(x, y)) & mask) != (b.getABGR(Vec2i(x, y)) & mask))
                return false;
    return true;
}

} // namespace FW

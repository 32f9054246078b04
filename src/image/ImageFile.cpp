// image/ImageFile.cpp: chooses an image reader or writer by file extension and runs it over a buffered file.
#include "image/ImageFile.hpp"
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "image/ImageIO.hpp"
#include "io/File.hpp"
#include "io/ReplaceFile.hpp"

#include <cstring>
#include <memory>

namespace FW
{

namespace
{

// Picks a reader or writer by matching the end of the file name against a table, then gives it a
// stream to work on. An import wraps the opened file in a buffered window and lets the codec's
// reader build the image; an export passes the codec's writer to ReplaceFile, which supplies the
// output stream. The codec is looked up before a file is touched, so an unknown extension only
// sets an error. The overload with a format builds on the plain import and converts its result.
typedef Image*  (*ImportFunc)(InputStream& stream);
typedef void    (*ExportFunc)(OutputStream& stream, const Image* image);

struct Codec
{
    const char* extension;
    ImportFunc  importFunc;
    ExportFunc  exportFunc;
};

// Tested in this order against the lower-cased file name; the first match wins.
const Codec s_codecs[] =
{
    { ".bin",   importBinaryImage,  exportBinaryImage },
    { ".png",   importLodePngImage, exportLodePngImage },
    { ".tga",   importTargaImage,   exportTargaImage },
    { ".targa", importTargaImage,   exportTargaImage },
    { ".tif",   importTiffImage,    exportTiffImage },
    { ".tiff",  importTiffImage,    exportTiffImage },
    { ".bmp",   importBmpImage,     exportBmpImage },
    { ".pfm",   importPfmImage,     exportPfmImage },
};

const Codec* findCodec(const String& fileName)
{
    // The comparison runs on a lower-cased copy, so "PHOTO.PNG" finds ".png" while the caller's
    // name keeps its case for opening the file.
    String lower = fileName.toLower();
    for (const Codec& c : s_codecs)
        if (lower.endsWith(c.extension))
            return &c;
    return NULL;
}

// The file through a window of 64 KiB that a move keeps when the target lies inside it. Reads of a window or more
// that the window cannot serve go straight into the caller's memory.
class BufferedFileStream : public SeekableInputStream
{
public:
    static const S32 WindowBytes = 65536;

    explicit        BufferedFileStream  (File& file) : m_file(file), m_window(new U8[WindowBytes]) {}
    virtual S64     getSize         (void) const            { return m_file.getSize(); }
    virtual bool    seekTo          (S64 ofs)
    {
        if (ofs < 0 || ofs > m_file.getSize())
            return false;
        // Only the position changes here; read() moves the file itself, and only when the window
        // cannot serve the bytes.
        m_pos = ofs;
        return true;
    }

    virtual S32 read(void* data, S32 size)
    {
        U8* dst = (U8*)data;
        S32 done = 0;
        while (done < size)
        {
            // Bytes the window still holds from m_pos on: with 500 bytes held from offset 1000 and
            // m_pos at 1200, 300 remain. Zero or less means m_pos is past the window; a position
            // before it is caught by the other test.
            S64 inWindow = m_windowOfs + m_windowSize - m_pos;
            if (m_pos >= m_windowOfs && inWindow > 0)
            {
                S32 k = (S32)min(inWindow, (S64)(size - done));
                std::memcpy(dst + done, m_window.get() + (m_pos - m_windowOfs), (size_t)k);
                m_pos += k;
                done += k;
                continue;
            }
            bool direct = (size - done >= WindowBytes);
            // The file's own offset differs from m_pos after a seekTo or after reads served by the
            // window, so it is brought into line before reading.
            if (m_file.getOffset() != m_pos)
                m_file.seek(m_pos);
            S32 k = m_file.read((direct) ? dst + done : m_window.get(), (direct) ? size - done : WindowBytes);
            // End of file or a failed read ends the loop, and the caller gets the shorter count.
            if (k <= 0)
                break;
            if (direct)
            {
                m_pos += k;
                done += k;
            }
            else
            {
                // Nothing is copied yet: the next turn of the loop finds m_pos inside the new
                // window and serves it from there.
                m_windowOfs = m_pos;
                m_windowSize = k;
            }
        }
        return done;
    }

private:
    File&                   m_file;
    std::unique_ptr<U8[]>   m_window;
    S64                     m_windowOfs = 0;    // the window holds the file's bytes [m_windowOfs, m_windowOfs + m_windowSize)
    S64                     m_windowSize = 0;
    S64                     m_pos = 0;          // where the next read starts
};

const char* const s_filter = "png:PNG Image,tga;targa:Targa Image,tif;tiff:TIFF Image,bmp:BMP Image,pfm:PFM Image,bin:Binary Image";

} // namespace

//------------------------------------------------------------------------

Image* importImage(const String& fileName)
{
    const Codec* codec = findCodec(fileName);
    if (!codec)
    {
        setError("importImage(): Unsupported file extension '%s'!", fileName.getPtr());
        return NULL;
    }

    File file(fileName, File::ModeRead);
    BufferedFileStream in(file);
    return codec->importFunc(in);
}

Image* importImage(const String& fileName, const ImageFormat& format)
{
    Image* image = importImage(fileName);
    if (image && image->getFormat() != format)
    {
        // The new image starts with undefined contents, but both sizes are equal, so set() covers
        // every pixel. The source is freed only after that.
        Image* converted = new Image(image->getSize(), format);
        converted->set(*image);
        delete image;
        image = converted;
    }
    return image;
}

void exportImage(const String& fileName, const Image* image)
{
    FW_ASSERT(image && "exportImage: null image");
    const Codec* codec = findCodec(fileName);
    if (!codec)
    {
        setError("exportImage(): Unsupported file extension '%s'!", fileName.getPtr());
        return;
    }

    ReplaceFile::writeStream(fileName, [&](OutputStream& out) { codec->exportFunc(out, image); });
}

String getImageImportFilter(void)
{
    return String(s_filter);
}

String getImageExportFilter(void)
{
    return String(s_filter);
}

} // namespace FW

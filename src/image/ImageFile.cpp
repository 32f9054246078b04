// image/ImageFile.cpp: chooses an image reader or writer by file extension and runs it over a buffered file.
#include "image/ImageFile.hpp"
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "image/ImageIO.hpp"
#include "io/File.hpp"
#include "io/ReplaceFile.hpp"

#include <memory>

namespace FW
{

namespace
{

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
    String lower = fileName.toLower();
    for (const Codec& c : s_codecs)
        if (lower.endsWith(c.extension))
            return &c;
    return NULL;
}

// The file through a buffer of 64 KiB that starts afresh at every move.
class BufferedFileStream : public SeekableInputStream
{
public:
    explicit        BufferedFileStream  (File& file) : m_file(file), m_buffered(new BufferedInputStream(file, 65536)) {}
    virtual S32     read            (void* data, S32 size)  { return m_buffered->read(data, size); }
    virtual S64     getSize         (void) const            { return m_file.getSize(); }
    virtual bool    seekTo          (S64 ofs)
    {
        if (ofs < 0 || ofs > m_file.getSize())
            return false;
        m_file.seek(ofs);
        m_buffered.reset(new BufferedInputStream(m_file, 65536));
        return true;
    }

private:
    File&                                   m_file;
    std::unique_ptr<BufferedInputStream>    m_buffered;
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

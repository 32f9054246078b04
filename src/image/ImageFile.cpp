// image/ImageFile.cpp: chooses an image reader or writer by file extension and runs it over a buffered file.
#include "image/ImageFile.hpp"
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "io/File.hpp"
#include "io/ReplaceFile.hpp"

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
    BufferedInputStream in(file, 65536);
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

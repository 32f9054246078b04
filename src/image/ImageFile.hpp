// image/ImageFile.hpp: loads and saves images by file extension (.bin, .png, .tga/.targa, .tif/.tiff, .bmp, .pfm).
#pragma once

#include "base/String.hpp"
#include "image/Image.hpp"
#include "image/ImageFormat.hpp"

namespace FW
{

class InputStream;
class OutputStream;

// Returns a new image owned by the caller, or null with the thread's error set (unsupported extension,
// unreadable file, corrupt data). No file is opened for an unsupported extension.
Image*  importImage             (const String& fileName);
// As above, converted to the given format when the file's format differs.
Image*  importImage             (const String& fileName, const ImageFormat& format);
// Writes the file; errors are left in the thread's error string. No file is created for an unsupported extension.
void    exportImage             (const String& fileName, const Image* image);

// The file-dialog filter lists ("png:PNG Image,...").
String  getImageImportFilter    (void);
String  getImageExportFilter    (void);

// Per-format readers return a new image or null with the error set; they stop at the first error.
// Writers leave stream errors pending; only exportLodePngImage adds one of its own, LodePNG's encoder error.
Image*  importBinaryImage       (InputStream& stream);
void    exportBinaryImage       (OutputStream& stream, const Image* image);
Image*  importLodePngImage      (InputStream& stream);
void    exportLodePngImage      (OutputStream& stream, const Image* image);
void    exportRawPngImage       (OutputStream& stream, const Image* image);    // uncompressed stored deflate blocks
Image*  importTargaImage        (InputStream& stream);
void    exportTargaImage        (OutputStream& stream, const Image* image);
Image*  importTiffImage         (InputStream& stream);
void    exportTiffImage         (OutputStream& stream, const Image* image);
Image*  importBmpImage          (InputStream& stream);
void    exportBmpImage          (OutputStream& stream, const Image* image);
Image*  importPfmImage          (InputStream& stream);
void    exportPfmImage          (OutputStream& stream, const Image* image);

} // namespace FW

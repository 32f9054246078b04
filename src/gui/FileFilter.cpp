// gui/FileFilter.cpp: parsing and formatting of file-dialog filters.
#include "gui/FileFilter.hpp"

namespace FW
{

namespace
{

// Parses a filter string of the form "ext;ext:Description,..." into entries, then formats them as
// text for two kinds of file dialog. The constructor does the parsing and fills the public fields;
// both formatters only read them and put the catch-all filter last. The function below builds the
// pattern text for all of them, with the separator chosen by the caller.
String joinPatterns(const Array<String>& exts, const char* sep)
{
    String s;
    for (S32 i = 0; i < exts.getSize(); i++)
    {
        if (i)
            s += sep;
        s += "*.";
        s += exts[i];
    }
    return s;
}

} // namespace

//------------------------------------------------------------------------

FileFilter::FileFilter(const String& filters)
{
    Array<String> parts;
    filters.split(',', parts);
    for (const String& part : parts)
    {
        // For "png;jpg:Images" the colon is at 7, so the extensions are png and jpg, the
        // description is "Images" and the pattern becomes "*.png;*.jpg".
        Entry e;
        S32 colon = part.indexOf(':');
        String exts = (colon >= 0) ? part.substring(0, colon) : part;
        if (colon >= 0)
            e.description = part.substring(colon + 1);
        exts.split(';', e.extensions);
        if (!e.extensions.getSize())
            continue;
        // Duplicates are kept: an extension listed in two entries appears twice in the combined
        // pattern.
        for (const String& x : e.extensions)
            allExtensions.add(x);
        e.pattern = joinPatterns(e.extensions, ";");
        entries.add(e);
    }
    if (allExtensions.getSize())
        defaultExtension = allExtensions[0];
}

//------------------------------------------------------------------------

String FileFilter::getDialogText(bool save) const
{
    String s;
    // With a single entry the combined line would only repeat that entry's patterns.
    if (entries.getSize() > 1 && !save)
    {
        String all = joinPatterns(allExtensions, ";");
        s.appendFormat("All Supported Formats (%s)\n%s\n", all.getPtr(), all.getPtr());
    }
    for (const Entry& e : entries)
        s.appendFormat("%s Files (%s)\n%s\n", e.description.getPtr(), e.pattern.getPtr(), e.pattern.getPtr());
    s += "All Files (*.*)\n*.*\n";
    return s;
}

//------------------------------------------------------------------------

Array<String> FileFilter::getZenityFilters(bool save) const
{
    Array<String> out;
    // The patterns are joined twice: with ";" for the visible label, and with spaces after the
    // "|", where zenity expects a space-separated list.
    if (entries.getSize() > 1 && !save)
        out.add(String().setFormat("All Supported Formats (%s) | %s", joinPatterns(allExtensions, ";").getPtr(),
                                   joinPatterns(allExtensions, " ").getPtr()));
    for (const Entry& e : entries)
        out.add(String().setFormat("%s Files (%s) | %s", e.description.getPtr(), e.pattern.getPtr(),
                                   joinPatterns(e.extensions, " ").getPtr()));
    out.add("All Files (*.*) | *");
    return out;
}

//------------------------------------------------------------------------

} // namespace FW

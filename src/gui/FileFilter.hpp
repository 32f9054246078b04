// gui/FileFilter.hpp: the filter text of the file dialogs ("ext;ext:Description,...") parsed into entries.
#pragma once

#include "base/Array.hpp"
#include "base/String.hpp"

namespace FW
{

//------------------------------------------------------------------------

struct FileFilter
{
    struct Entry
    {
        String          description;    // empty when the entry has no ':'
        String          pattern;        // "*.a;*.b"
        Array<String>   extensions;
    };

    Array<Entry>        entries;
    Array<String>       allExtensions;
    String              defaultExtension;   // the first extension; empty when there is none

    // Parses the filter string; empty parts are skipped.
    explicit            FileFilter      (const String& filters);
    // The system dialog's filter lines: "All Supported Formats (...)" first for an open dialog with
    // several entries, "%s Files (%s)" per entry, "All Files (*.*)" last; each line "name\npattern\n".
    String              getDialogText   (bool save) const;
    // The same as zenity's --file-filter arguments ("name | *.a *.b").
    Array<String>       getZenityFilters(bool save) const;
};

//------------------------------------------------------------------------
} // namespace FW

// support/TempDir.hpp: a fresh temporary directory for one test, removed with its contents at the end of scope.
#pragma once

#include "base/String.hpp"

#include <string>

namespace FW
{

class TempDir
{
public:
    // Makes a new directory under the system's temporary directory; a test that cannot get one fails.
    explicit        TempDir     (const char* prefix = "fw_test");
    // Removes the directory and everything in it (through std::filesystem, never a shell).
                    ~TempDir    (void);
                    TempDir     (const TempDir&) = delete;
    TempDir&        operator=   (const TempDir&) = delete;

    // The directory itself, without a trailing '/'.
    const std::string& dir      (void) const                        { return m_path; }
    // The path of a file in the directory.
    std::string     path        (const std::string& name) const     { return m_path + "/" + name; }
    String          fwPath      (const std::string& name) const     { return String(path(name).c_str()); }
    // Writes text as the whole file name; returns its path.
    std::string     write       (const std::string& name, const std::string& text) const;
    // The whole file name ("" when it cannot be read).
    std::string     read        (const std::string& name) const;

private:
    std::string     m_path;
};

} // namespace FW

// support/TempDir.cpp: making and removing the temporary directories of tests.
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace FW
{

// Ties a uniquely named directory to the object's lifetime: the constructor makes it, write and
// read work on files inside it by name, and the destructor deletes the tree. Both use binary mode,
// so bytes pass unchanged.
TempDir::TempDir(const char* prefix)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
    // mkdtemp replaces the X's in tmpl itself, so tmpl then holds the real path.
    if (mkdtemp(tmpl.data()))
        m_path = tmpl;
    else
        ADD_FAILURE() << "expected a temporary directory from " << tmpl << ", got none";
}

TempDir::~TempDir(void)
{
    // With an error code, remove_all reports failure here instead of throwing out of the
    // destructor.
    std::error_code ec;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::write(const std::string& name, const std::string& text) const
{
    std::string p = path(name);
    std::ofstream f(p, std::ios::binary);
    f << text;
    return p;
}

std::string TempDir::read(const std::string& name) const
{
    std::ifstream f(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace FW

// platform/posix/PosixLibrary.cpp: loads libraries with dlopen, or opens our own stand-ins for the Windows library names.
#include "platform/DynamicLibrary.hpp"
#include "platform/posix/Win32Compat.hpp"

#include <dlfcn.h>

#include <cstring>

namespace FW
{
namespace platform
{

namespace
{
struct LibraryHandle
{
    const BuiltinSymbol*    builtin;    // the stand-in's exports, or null
    void*                   dl;         // the dlopen handle, or null
};
} // namespace

void* openLibrary(const char* name)
{
    if (!name || !*name)
        return nullptr;
    const BuiltinSymbol* builtin = getBuiltinLibrary(name);
    void* dl = nullptr;
    if (!builtin)
    {
        dl = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!dl)
            return nullptr;
    }
    return new LibraryHandle{ builtin, dl };
}

void* findLibrarySymbol(void* library, const char* name)
{
    LibraryHandle* lib = static_cast<LibraryHandle*>(library);
    if (!lib || !name)
        return nullptr;
    if (lib->builtin)
    {
        for (const BuiltinSymbol* s = lib->builtin; s->name; s++)
            if (strcmp(s->name, name) == 0)
                return s->address;
        return nullptr;
    }
    return dlsym(lib->dl, name);
}

void closeLibrary(void* library)
{
    LibraryHandle* lib = static_cast<LibraryHandle*>(library);
    if (!lib)
        return;
    if (lib->dl)
        dlclose(lib->dl);
    delete lib;
}

} // namespace platform
} // namespace FW

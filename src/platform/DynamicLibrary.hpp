// platform/DynamicLibrary.hpp: the seam through which the import table loads libraries and finds their functions by name.
#pragma once

namespace FW
{
namespace platform
{

// Loads the library of that name; returns its handle, or null when it cannot be loaded (no message).
// The Windows names "kernel32.dll", "winmm.dll" and "shlwapi.dll" open our own POSIX stand-ins;
// any other name goes to the system's loader.
void*   openLibrary         (const char* name);
// Returns the address of the function of that name in the library, or null when it has none.
void*   findLibrarySymbol   (void* library, const char* name);
// Releases a handle from openLibrary; null does nothing.
void    closeLibrary        (void* library);

} // namespace platform
} // namespace FW

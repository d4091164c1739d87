#pragma once
// Calls that some supported Windows versions lack (GetProductInfo before Vista, the WOW64 switches and
// RegDeleteKeyExW on 32-bit XP) are looked up by name, so the program still loads there.

#include <windows.h>

namespace winapi {

// The address of an export of a module the process has already loaded (kernel32, advapi32), as the
// function pointer type Fn; nullptr when the module or the export is not there.
template<typename Fn>
Fn loadedFunction(const wchar_t *module, const char *name)
{
    const HMODULE handle = GetModuleHandleW(module);
    if (!handle)
        return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(handle, name)));
}

} // namespace winapi

#pragma once
// Icons of executables on Windows: the pixels of the Qt-free layer handed over in the platform's own form.

#include "platform/platform.h"
#include "platform/win32/winapi_shell.h"

namespace platform {

// A copy in the platform's icon form; a null icon when the pixels do not describe a whole image.
IconImage iconFromPixels(const winapi::IconPixels &pixels);

} // namespace platform

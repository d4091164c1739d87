#pragma once
// Icons of executables as Qt images on Windows: the pixels of the Qt-free layer copied into a QImage.

#include "platform/win32/winapi_shell.h"

#include <QImage>

namespace platform {

// A deep copy in QImage::Format_ARGB32 (straight alpha, the layout of IconPixels); a null image when the
// pixels do not describe a whole image.
QImage imageFromIconPixels(const winapi::IconPixels &pixels);

} // namespace platform

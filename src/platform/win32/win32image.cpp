#include "platform/win32/win32image.h"

#include <cstring>

namespace platform {

QImage imageFromIconPixels(const winapi::IconPixels &pixels)
{
    if (pixels.width <= 0 || pixels.height <= 0
        || pixels.argb.size() != static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height))
        return {};
    QImage image(pixels.width, pixels.height, QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    // Format_ARGB32 stores each pixel as one native 32-bit 0xAARRGGBB, row by row; rows may be padded.
    const size_t rowBytes = static_cast<size_t>(pixels.width) * sizeof(uint32_t);
    for (int y = 0; y < pixels.height; ++y)
        std::memcpy(image.scanLine(y), pixels.argb.data() + static_cast<size_t>(y) * pixels.width, rowBytes);
    return image;
}

} // namespace platform

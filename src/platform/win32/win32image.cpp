/*
 * Copies the layer's icon pixels into the platform's icon form, giving a null icon when they
 * describe no image.
 */
#include "platform/win32/win32image.h"

namespace platform {

IconImage iconFromPixels(const winapi::IconPixels &pixels)
{
    IconImage icon;
    icon.width = pixels.width;
    icon.height = pixels.height;
    icon.argb = pixels.argb;
    if (icon.isNull())
        return {};
    return icon;
}

} // namespace platform

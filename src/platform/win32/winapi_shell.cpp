#include "platform/win32/winapi_shell.h"

#include <windows.h>
#include <shellapi.h>

namespace winapi {
namespace {

// Icons are at most 256 pixels square; anything much larger is not an icon worth converting.
constexpr int kMaxIconSide = 1024;

// Reads a bitmap as 32-bit top-down pixels (0x00RRGGBB or with alpha in the top byte).
bool bitmapPixels(HDC dc, HBITMAP bitmap, int width, int height, std::vector<uint32_t> *out)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    out->assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    return GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), out->data(), &info, DIB_RGB_COLORS) == height;
}

class IconBitmaps final {
public:
    explicit IconBitmaps(HICON icon) { m_ok = GetIconInfo(icon, &m_info) != FALSE; }
    ~IconBitmaps()
    {
        // GetIconInfo hands out copies of both bitmaps; they are ours to delete.
        if (m_info.hbmColor)
            DeleteObject(m_info.hbmColor);
        if (m_info.hbmMask)
            DeleteObject(m_info.hbmMask);
    }
    IconBitmaps(const IconBitmaps &) = delete;
    IconBitmaps &operator=(const IconBitmaps &) = delete;

    bool ok() const { return m_ok; }
    const ICONINFO &info() const { return m_info; }

private:
    ICONINFO m_info = {};
    bool m_ok = false;
};

} // namespace

bool shellOpen(const std::wstring &program, const std::wstring &parameters, int show)
{
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", program.c_str(),
                                           parameters.empty() ? nullptr : parameters.c_str(), nullptr, show);
    // Values above 32 mean success; anything else is an error code.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

std::wstring explorerSelectParameters(const std::wstring &path)
{
    // Windows paths cannot hold a double quote, so quoting needs no escaping; one is dropped if present
    // rather than let it end the quoted part early.
    std::wstring quoted;
    quoted.reserve(path.size() + 2);
    for (wchar_t c : path) {
        if (c != L'"')
            quoted += c;
    }
    return L"/select,\"" + quoted + L"\"";
}

bool openFolderAndSelect(const std::wstring &path)
{
    return shellOpen(L"explorer.exe", explorerSelectParameters(path), SW_SHOWNORMAL);
}

bool iconToPixels(void *handle, IconPixels *out)
{
    *out = IconPixels();
    const HICON icon = static_cast<HICON>(handle);
    if (!icon)
        return false;
    IconBitmaps bitmaps(icon);
    if (!bitmaps.ok() || !bitmaps.info().hbmMask)
        return false;

    BITMAP maskInfo = {};
    if (!GetObjectW(bitmaps.info().hbmMask, sizeof(maskInfo), &maskInfo))
        return false;
    const bool monochrome = bitmaps.info().hbmColor == nullptr;
    const int width = maskInfo.bmWidth;
    // A monochrome icon keeps its AND mask above its XOR image in one bitmap of twice the height.
    const int height = monochrome ? maskInfo.bmHeight / 2 : maskInfo.bmHeight;
    if (width <= 0 || height <= 0 || width > kMaxIconSide || height > kMaxIconSide)
        return false;

    const HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return false;
    std::vector<uint32_t> mask;
    std::vector<uint32_t> color;
    bool ok = bitmapPixels(dc, bitmaps.info().hbmMask, width, monochrome ? height * 2 : height, &mask);
    if (ok && !monochrome) {
        BITMAP colorInfo = {};
        ok = GetObjectW(bitmaps.info().hbmColor, sizeof(colorInfo), &colorInfo)
            && colorInfo.bmWidth == width && colorInfo.bmHeight == height
            && bitmapPixels(dc, bitmaps.info().hbmColor, width, height, &color);
    }
    DeleteDC(dc);
    if (!ok)
        return false;

    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    out->width = width;
    out->height = height;
    out->argb.resize(count);
    if (monochrome) {
        for (size_t i = 0; i < count; ++i) {
            // AND bit set: the screen shows through (or is inverted, which an image cannot show).
            const bool transparent = (mask[i] & 0x00FFFFFFu) != 0;
            const uint32_t xorPixel = mask[count + i] & 0x00FFFFFFu;
            out->argb[i] = transparent ? 0u : (0xFF000000u | (xorPixel ? 0x00FFFFFFu : 0u));
        }
        return true;
    }
    bool hasAlpha = false;
    for (uint32_t pixel : color) {
        if (pixel & 0xFF000000u) {
            hasAlpha = true;
            break;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (hasAlpha)
            out->argb[i] = color[i];
        else
            out->argb[i] = (mask[i] & 0x00FFFFFFu) ? 0u : (0xFF000000u | (color[i] & 0x00FFFFFFu));
    }
    return true;
}

bool executableIcon(const std::wstring &path, IconPixels *out)
{
    *out = IconPixels();
    const HICON icon = ExtractIconW(GetModuleHandleW(nullptr), path.c_str(), 0);
    // ExtractIconW answers 1 for a file that is not an executable, image or icon file at all.
    if (!icon || icon == reinterpret_cast<HICON>(1))
        return false;
    const bool ok = iconToPixels(icon, out);
    DestroyIcon(icon);
    return ok;
}

} // namespace winapi

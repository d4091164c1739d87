#pragma once
// Writes small, well-formed Windows executables for tests: a DOS header, a PE32 (i386) or PE32+ (AMD64)
// header, a one-byte code section and, when asked, a resource section with an RT_VERSION resource whose
// VS_FIXEDFILEINFO carries the given file version, and icons when given. Any size: the image is padded with trailing data
// (an overlay, which loaders ignore) up to `minimumSize`.
//
// Usage:
//     PeWriter pe;                                   // i386, no version resource
//     pe.machine = PeWriter::Amd64;
//     pe.setVersion(10, 0, 19041, 1);                // adds the version resource
//     pe.minimumSize = 3 * 1024 * 1024;              // a 3 MiB file, e.g. for download tests
//     QVERIFY(pe.write(dir.filePath("kernel32.dll")));
//     QByteArray bytes = pe.image();                 // or the bytes, to damage them on purpose
//
// The images map with the system loader as data files, so the version functions of Windows read the same
// version as FixWarden's own reader.

#include <QByteArray>
#include <QString>
#include <QVector>

#include <array>

class PeWriter final {
public:
    static constexpr quint16 I386 = 0x014C;
    static constexpr quint16 Amd64 = 0x8664;

    quint16 machine = I386;           // any machine value; Amd64 gives a PE32+ header, others PE32
    bool dll = false;                 // file header marks the image as a DLL
    bool withVersion = false;         // add an RT_VERSION resource
    bool withTranslation = true;      // the resource carries "\VarFileInfo\Translation"
    std::array<quint16, 4> version{{0, 0, 0, 0}};   // file version, most significant part first
    qint64 minimumSize = 0;           // pad the file up to this many bytes
    // Icon images as an .ico file holds them (a BITMAPINFOHEADER DIB with its AND mask, or PNG bytes),
    // filed as RT_ICON 1, 2, ... and listed in that order by one RT_GROUP_ICON numbered iconGroupId.
    QVector<QByteArray> icons;
    quint32 iconGroupId = 1;

    // Turns the version resource on with this file version.
    void setVersion(quint16 a, quint16 b, quint16 c, quint16 d);

    // The image without padding up to minimumSize (tests damage these bytes).
    QByteArray image() const;
    // Writes the image and its padding, creating missing folders; false when the file cannot be written whole.
    bool write(const QString &path) const;

    // One icon image as an .ico file holds it: a BITMAPINFOHEADER DIB of `bits` (32, 24, 8 or 4) with its AND
    // mask. argb holds width * height pixels, rows top to bottom; a pixel whose alpha is 0 gets its mask bit
    // set. At 8 and 4 bits the palette is made of the distinct colours (at most 256 or 16).
    static QByteArray iconBitmap(int width, int height, int bits, const QVector<quint32> &argb);

    // The offset of the VS_VERSIONINFO block within image() (-1 without version), for tests that damage it.
    qint64 versionBlockOffset() const;
};

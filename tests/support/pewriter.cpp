/*
 * Builds a minimal Windows PE image in memory: a DOS header pointing at the PE header, one .text
 * section holding a single ret, and an .rsrc section when icons or version data are asked for.
 * resources gathers the icon, icon group and version entries. resourceSection lays them out as a
 * resource tree whose data RVAs assume the section sits at kResourceRva, and image places that
 * section at file offset kResourceFile. versionBlockOffset rebuilds the same section to find where
 * the version data lands in the file, and write pads the result with zeros up to minimumSize.
 */
#include "support/pewriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector>
#include <QtEndian>

namespace {

// Layout is fixed: headers fill the first 0x200 file bytes, .text fills file bytes 0x200 to 0x3FF
// and maps at 0x1000, and .rsrc starts at file 0x400 and maps at 0x2000.
constexpr quint32 kFileAlignment = 0x200;
constexpr quint32 kSectionAlignment = 0x1000;
constexpr quint32 kPeOffset = 0x40;
constexpr quint32 kTextRva = 0x1000;
constexpr quint32 kResourceRva = 0x2000;
constexpr quint32 kTextFile = 0x200;
constexpr quint32 kResourceFile = 0x400;

void put16(QByteArray &b, int at, quint16 v) { qToLittleEndian<quint16>(v, b.data() + at); }
void put32(QByteArray &b, int at, quint32 v) { qToLittleEndian<quint32>(v, b.data() + at); }
void put64(QByteArray &b, int at, quint64 v) { qToLittleEndian<quint64>(v, b.data() + at); }

// Appends zero bytes until the size is a multiple of 4; a size of 6 becomes 8.
void pad4(QByteArray &b)
{
    while (b.size() % 4)
        b.append('\0');
}

// UTF-16LE ending in a two-byte NUL, so "ab" gives six bytes.
QByteArray utf16z(const QString &text)
{
    QByteArray out;
    for (const QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    out.append(2, '\0');
    return out;
}

// One node of a version resource: header, key, value and children, each on a 4-byte boundary.
QByteArray versionNode(const QString &key, const QByteArray &value, bool text, const QByteArray &children)
{
    // The six header bytes (total length, value length, type) are filled in last, once the node's
    // size is known.
    QByteArray node(6, '\0');
    node += utf16z(key);
    pad4(node);
    node += value;
    if (!children.isEmpty()) {
        pad4(node);
        node += children;
    }
    // The length counts header, key, padding, value and children, but not any padding the caller
    // adds after the node.
    put16(node, 0, quint16(node.size()));
    put16(node, 2, quint16(text ? value.size() / 2 : value.size()));
    put16(node, 4, text ? 1 : 0);
    return node;
}

QByteArray versionResource(const PeWriter &pe)
{
    QByteArray fixed(52, '\0');
    const quint32 ms = (quint32(pe.version[0]) << 16) | pe.version[1];
    const quint32 ls = (quint32(pe.version[2]) << 16) | pe.version[3];
    put32(fixed, 0, 0xFEEF04BD);          // signature
    put32(fixed, 4, 0x00010000);          // structure version
    put32(fixed, 8, ms);                  // file version
    put32(fixed, 12, ls);
    put32(fixed, 16, ms);                 // product version
    put32(fixed, 20, ls);
    put32(fixed, 24, 0x3F);               // flags mask
    put32(fixed, 32, 0x00040004);         // VOS_NT_WINDOWS32
    put32(fixed, 36, pe.dll ? 2 : 1);     // VFT_DLL or VFT_APP

    const QString versionText = QStringLiteral("%1.%2.%3.%4")
                                    .arg(pe.version[0]).arg(pe.version[1]).arg(pe.version[2]).arg(pe.version[3]);
    // Built innermost first: the FileVersion string goes into a string table, which goes into
    // StringFileInfo. Each is padded so the next sibling starts on a 4-byte boundary.
    QByteArray str = versionNode(QStringLiteral("FileVersion"), utf16z(versionText), true, {});
    pad4(str);
    QByteArray table = versionNode(QStringLiteral("040904B0"), {}, true, str);
    pad4(table);
    QByteArray children = versionNode(QStringLiteral("StringFileInfo"), {}, true, table);
    // The optional VarFileInfo holds a Translation value whose two words match the digits of the
    // "040904B0" table name.
    if (pe.withTranslation) {
        pad4(children);
        QByteArray translation(4, '\0');
        put16(translation, 0, 0x0409);
        put16(translation, 2, 0x04B0);
        const QByteArray var = versionNode(QStringLiteral("Translation"), translation, false, {});
        children += versionNode(QStringLiteral("VarFileInfo"), {}, true, var);
    }
    // The fixed block is the root's binary value, so the root's value length is 52.
    return versionNode(QStringLiteral("VS_VERSION_INFO"), fixed, false, children);
}

struct Resource {
    quint32 type;
    quint32 id;
    QByteArray data;
};

// The resources of the image, sorted by type and id as the loader expects.
QVector<Resource> resources(const PeWriter &pe)
{
    QVector<Resource> list;
    if (!pe.icons.isEmpty()) {
        // RT_ICON images numbered from 1, and one RT_GROUP_ICON (GRPICONDIR) that lists them.
        QByteArray group(6, '\0');
        put16(group, 2, 1);
        put16(group, 4, quint16(pe.icons.size()));
        for (int i = 0; i < pe.icons.size(); ++i) {
            const QByteArray &img = pe.icons[i];
            QByteArray entry(14, '\0');
            const bool png = img.startsWith("\x89PNG");
            // A bitmap icon's width is read at offset 4 and its height at offset 8, halved because
            // iconBitmap stores twice the height to cover the colour rows and the mask. A PNG gets
            // 0 for both.
            const int w = png ? 0 : qFromLittleEndian<qint32>(img.constData() + 4);
            const int h = png ? 0 : qFromLittleEndian<qint32>(img.constData() + 8) / 2;
            // Sizes of 256 or more are stored as 0, since the entry has one byte for each.
            entry[0] = char(w >= 256 ? 0 : w);
            entry[1] = char(h >= 256 ? 0 : h);
            put16(entry, 4, 1);
            // Offset 14 of the bitmap header holds the bit count; PNG icons are declared as
            // 32-bit.
            put16(entry, 6, png ? 32 : qFromLittleEndian<quint16>(img.constData() + 14));
            put32(entry, 8, quint32(img.size()));
            // The entry's last word is the icon's resource id, the same i + 1 used for the icon
            // appended just below.
            put16(entry, 12, quint16(i + 1));
            group += entry;
            list.append({3, quint32(i + 1), img});
        }
        // Icons (type 3), then the group (14), then the version (16) keeps the list sorted by
        // type, with ids rising within each type.
        list.append({14, pe.iconGroupId, group});
    }
    if (pe.withVersion)
        list.append({16, 1, versionResource(pe)});
    return list;
}

// The resource tree: one directory per type, one per name, one language (0x409) each, then the data
// entries and the data. *versionOffset is where the version data starts within the section (-1: none).
QByteArray resourceSection(const PeWriter &pe, int *versionOffset = nullptr)
{
    const QVector<Resource> list = resources(pe);
    if (versionOffset)
        *versionOffset = -1;
    // With no resources the section is empty, and image then writes only .text.
    if (list.isEmpty())
        return {};
    QVector<quint32> types;
    for (const Resource &r : list) {
        if (!types.contains(r.type))
            types.append(r.type);
    }
    // The root directory is a 16-byte header plus one 8-byte entry per type; with icons and a
    // version that is three types, so 40 bytes.
    const int rootSize = 16 + 8 * types.size();
    int nameDirs = rootSize;                              // type directories start here
    int at = nameDirs;
    QVector<int> typeDirAt;
    for (quint32 t : types) {
        typeDirAt.append(at);
        int n = 0;
        for (const Resource &r : list)
            n += r.type == t;
        // Each type directory is a header plus one entry per resource of that type, placed back to
        // back after the root.
        at += 16 + 8 * n;
    }
    const int langDirs = at;                              // one language directory per resource
    // Each language directory takes 24 bytes and each data entry 16. With five resources, the data
    // entries start 120 bytes after the language directories and the data 80 bytes after that.
    const int dataEntries = langDirs + list.size() * 24;
    int dataAt = dataEntries + list.size() * 16;
    QByteArray rs(dataAt, '\0');
    put16(rs, 14, quint16(types.size()));
    for (int ti = 0; ti < types.size(); ++ti) {
        put32(rs, 16 + ti * 8, types[ti]);
        // The high bit marks an entry that leads to a further directory; language entries lack it
        // because they point at data entries.
        put32(rs, 20 + ti * 8, 0x80000000u | quint32(typeDirAt[ti]));
        int n = 0;
        for (int ri = 0; ri < list.size(); ++ri) {
            if (list[ri].type != types[ti])
                continue;
            const int entry = typeDirAt[ti] + 16 + n * 8;
            put32(rs, entry, list[ri].id);
            // A resource's language directory is chosen by its index in list, so those directories
            // follow list order.
            put32(rs, entry + 4, 0x80000000u | quint32(langDirs + ri * 24));
            ++n;
        }
        put16(rs, typeDirAt[ti] + 14, quint16(n));
    }
    for (int ri = 0; ri < list.size(); ++ri) {
        const int dir = langDirs + ri * 24;
        put16(rs, dir + 14, 1);
        put32(rs, dir + 16, 0x409);
        put32(rs, dir + 20, quint32(dataEntries + ri * 16));
    }
    // Each resource starts on a 4-byte boundary, and its RVA is kResourceRva plus its section
    // offset, so data at offset 0x100 gets RVA 0x2100.
    for (int ri = 0; ri < list.size(); ++ri) {
        pad4(rs);
        put32(rs, dataEntries + ri * 16, kResourceRva + quint32(rs.size()));   // data RVA
        put32(rs, dataEntries + ri * 16 + 4, quint32(list[ri].data.size()));
        // Recorded before the data is appended, so it is the offset of the version block's first
        // byte.
        if (versionOffset && list[ri].type == 16)
            *versionOffset = rs.size();
        rs += list[ri].data;
    }
    return rs;
}

// Rounds up to a multiple of a: alignUp(0x234, 0x200) is 0x400.
quint32 alignUp(quint32 n, quint32 a) { return (n + a - 1) / a * a; }

} // namespace

void PeWriter::setVersion(quint16 a, quint16 b, quint16 c, quint16 d)
{
    // Setting a version also turns on the version resource.
    version = {{a, b, c, d}};
    withVersion = true;
}

qint64 PeWriter::versionBlockOffset() const
{
    int offset = -1;
    resourceSection(*this, &offset);
    // Adds kResourceFile, where image places the section, to turn the section offset into a file
    // offset.
    return offset < 0 ? -1 : qint64(kResourceFile) + offset;
}

QByteArray PeWriter::iconBitmap(int width, int height, int bits, const QVector<quint32> &argb)
{
    QVector<quint32> palette;
    // At 8 bits or fewer, a palette of distinct RGB values (alpha dropped) is built in first-seen
    // order, and each pixel is later written as its index.
    if (bits <= 8) {
        for (quint32 p : argb) {
            if (!palette.contains(p & 0xFFFFFF))
                palette.append(p & 0xFFFFFF);
        }
    }
    // Rows are padded to 32 bits: a 16-pixel-wide 4-bit image has 8-byte colour rows and 4-byte
    // mask rows.
    const int xorStride = (width * bits + 31) / 32 * 4;
    const int andStride = (width + 31) / 32 * 4;
    QByteArray b(40 + palette.size() * 4 + (xorStride + andStride) * height, '\0');
    put32(b, 0, 40);
    put32(b, 4, quint32(width));
    // The header height is doubled because it covers the colour rows and the mask rows together.
    put32(b, 8, quint32(height * 2));
    put16(b, 12, 1);
    put16(b, 14, quint16(bits));
    put32(b, 32, quint32(palette.size()));
    for (int i = 0; i < palette.size(); ++i)
        put32(b, 40 + i * 4, palette[i]);
    const int colourRows = 40 + palette.size() * 4;
    const int maskRows = colourRows + xorStride * height;
    for (int y = 0; y < height; ++y) {
        // Rows are stored bottom-up, so input row 0 lands in the last stored row.
        const int row = colourRows + (height - 1 - y) * xorStride;
        const int mask = maskRows + (height - 1 - y) * andStride;
        for (int x = 0; x < width; ++x) {
            const quint32 p = argb[y * width + x];
            if (bits == 32) {
                put32(b, row + x * 4, p);
            } else if (bits == 24) {
                // 24-bit pixels are written blue, green, red: the low three bytes of the ARGB
                // value, lowest first.
                b[row + x * 3] = char(p & 0xFF);
                b[row + x * 3 + 1] = char((p >> 8) & 0xFF);
                b[row + x * 3 + 2] = char((p >> 16) & 0xFF);
            } else {
                const int index = palette.indexOf(p & 0xFFFFFF);
                const int bit = x * bits;
                // Packs indices high bits first: at 4 bits, pixel 0 fills the top nibble and pixel
                // 1 the bottom nibble of the same byte.
                b[row + bit / 8] = char(b[row + bit / 8] | (index << (8 - bits - bit % 8)));
            }
            // A pixel with alpha 0 sets its mask bit, with the leftmost pixel in the top bit.
            if ((p >> 24) == 0)
                b[mask + x / 8] = char(b[mask + x / 8] | (0x80 >> (x % 8)));
        }
    }
    return b;
}

QByteArray PeWriter::image() const
{
    // Amd64 selects the PE32+ form, whose optional header is 240 bytes rather than 224.
    const bool plus = machine == Amd64;
    const int optionalSize = plus ? 240 : 224;
    const QByteArray resources = resourceSection(*this);
    const bool withResources = !resources.isEmpty();
    const quint32 resourceRaw = alignUp(quint32(resources.size()), kFileAlignment);
    const int sections = withResources ? 2 : 1;

    // The image holds the headers and .text (0x400 bytes) plus the aligned resource data, so it is
    // just 0x400 bytes when there are no resources.
    QByteArray img(int(kResourceFile + resourceRaw), '\0');
    img[0] = 'M';
    img[1] = 'Z';
    put32(img, 0x3C, kPeOffset);
    // The DOS header field at 0x3C points at the "PE\0\0" signature placed at 0x40.
    img.replace(int(kPeOffset), 4, QByteArray("PE\0\0", 4));

    // The 20-byte file header follows the 4-byte signature, and the optional header follows it.
    const int fh = int(kPeOffset) + 4;
    put16(img, fh, machine);
    put16(img, fh + 2, quint16(sections));
    put16(img, fh + 16, quint16(optionalSize));
    quint16 characteristics = 0x0002;                 // executable image
    characteristics |= plus ? 0x0020 : 0x0100;        // large-address-aware / 32-bit machine
    if (dll)
        characteristics |= 0x2000;
    put16(img, fh + 18, characteristics);

    const int oh = fh + 20;
    // Without resources the image ends where .rsrc would start; with 0x300 bytes of resources it
    // ends at 0x2000 plus 0x1000.
    const quint32 sizeOfImage =
        withResources ? kResourceRva + alignUp(quint32(resources.size()), kSectionAlignment) : kResourceRva;
    put16(img, oh, plus ? 0x20B : 0x10B);
    put32(img, oh + 4, kFileAlignment);                // size of code
    put32(img, oh + 8, resourceRaw);                  // size of initialised data
    put32(img, oh + 16, kTextRva);                    // entry point: the single ret
    put32(img, oh + 20, kTextRva);                    // base of code
    if (plus) {
        // In PE32+ the image base is 64 bits wide and takes the place of the base-of-data field.
        put64(img, oh + 24, dll ? 0x180000000ull : 0x140000000ull);
    } else {
        put32(img, oh + 24, kResourceRva);            // base of data
        put32(img, oh + 28, dll ? 0x10000000u : 0x00400000u);
    }
    put32(img, oh + 32, kSectionAlignment);
    put32(img, oh + 36, kFileAlignment);
    put16(img, oh + 40, plus ? 5 : 4);                // operating system version
    put16(img, oh + 48, plus ? 5 : 4);                // subsystem version
    put32(img, oh + 56, sizeOfImage);
    put32(img, oh + 60, kTextFile);                   // size of headers
    put16(img, oh + 68, 3);                           // console subsystem
    const int sizes = 72;                             // stack and heap sizes start here in both forms
    if (plus) {
        put64(img, oh + sizes, 0x100000);
        put64(img, oh + sizes + 8, 0x1000);
        put64(img, oh + sizes + 16, 0x100000);
        put64(img, oh + sizes + 24, 0x1000);
    } else {
        put32(img, oh + sizes, 0x100000);
        put32(img, oh + sizes + 4, 0x1000);
        put32(img, oh + sizes + 8, 0x100000);
        put32(img, oh + sizes + 12, 0x1000);
    }
    // The data directories start at offset 112 in PE32+ and 96 in PE32, each 8 bytes long; the
    // resource directory is the third, 16 bytes in.
    const int dirs = plus ? 112 : 96;
    put32(img, oh + dirs - 4, 16);                    // number of data directories
    if (withResources) {
        put32(img, oh + dirs + 16, kResourceRva);
        put32(img, oh + dirs + 20, quint32(resources.size()));
    }

    // Section headers of 40 bytes each follow the optional header; the lambda advances sh, so
    // successive calls lay them out in order.
    int sh = oh + optionalSize;
    auto section = [&](const char *name, quint32 virtualSize, quint32 rva, quint32 rawSize, quint32 rawPointer,
                       quint32 flags) {
        // The name is copied without a terminator into the zeroed 8-byte field.
        img.replace(sh, int(qstrlen(name)), name);
        put32(img, sh + 8, virtualSize);
        put32(img, sh + 12, rva);
        put32(img, sh + 16, rawSize);
        put32(img, sh + 20, rawPointer);
        put32(img, sh + 36, flags);
        sh += 40;
    };
    section(".text", 1, kTextRva, kFileAlignment, kTextFile, 0x60000020u);   // code, execute, read
    img[int(kTextFile)] = char(0xC3);                                         // ret
    if (withResources) {
        // The virtual size is the exact resource length, while the raw size is the length rounded
        // up to 0x200.
        section(".rsrc", quint32(resources.size()), kResourceRva, resourceRaw, kResourceFile, 0x40000040u);
        // Replacing with an equal length overwrites in place, which keeps the image size set
        // above.
        img.replace(int(kResourceFile), resources.size(), resources);
    }
    return img;
}

bool PeWriter::write(const QString &path) const
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray img = image();
    if (file.write(img) != img.size())
        return false;
    // Zeros are appended in 1 MiB chunks until the file reaches minimumSize; a minimum below the
    // image size adds nothing.
    qint64 left = minimumSize - img.size();
    const QByteArray chunk(1 << 20, '\0');
    while (left > 0) {
        const qint64 n = qMin<qint64>(left, chunk.size());
        if (file.write(chunk.constData(), n) != n)
            return false;
        left -= n;
    }
    // flush reports whether the buffered bytes reached the file; the file closes when it goes out
    // of scope.
    return file.flush();
}

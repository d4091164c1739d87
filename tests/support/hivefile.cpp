#include "support/hivefile.h"

#include <QFile>
#include <QProcess>
#include <QtEndian>

namespace testsupport {
namespace {

constexpr int kHeaderSize = 0x1000;
constexpr int kBinSize = 0x1000;
constexpr int kBinHeaderSize = 0x20;
constexpr int kChecksumOffset = 0x1FC;

void put16(QByteArray &b, int at, quint16 v) { qToLittleEndian<quint16>(v, reinterpret_cast<uchar *>(b.data()) + at); }
void put32(QByteArray &b, int at, quint32 v) { qToLittleEndian<quint32>(v, reinterpret_cast<uchar *>(b.data()) + at); }
quint32 get32(const QByteArray &b, int at) { return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(b.constData()) + at); }

void putSid(QByteArray &b, int at, std::initializer_list<quint32> subAuthorities)
{
    b[at] = 1;
    b[at + 1] = char(subAuthorities.size());
    b[at + 7] = 5;      // NT authority
    int i = at + 8;
    for (quint32 sub : subAuthorities) {
        put32(b, i, sub);
        i += 4;
    }
}

// A self-relative security descriptor: owner Administrators, group SYSTEM, and a DACL giving
// Administrators full control of the key and its subkeys. hivex copies the root's descriptor to every
// key it adds, so it must be a real one.
QByteArray securityDescriptor()
{
    QByteArray sd(80, '\0');
    sd[0] = 1;                               // revision
    put16(sd, 2, 0x8004);                    // self-relative, DACL present
    put32(sd, 4, 52);                        // owner
    put32(sd, 8, 68);                        // group
    put32(sd, 12, 0);                        // no SACL
    put32(sd, 16, 20);                       // DACL
    sd[20] = 2;                              // ACL revision
    put16(sd, 22, 32);                       // ACL size
    put16(sd, 24, 1);                        // one ACE
    sd[28] = 0;                              // ACCESS_ALLOWED
    sd[29] = 0x02;                           // container inherit
    put16(sd, 30, 24);                       // ACE size
    put32(sd, 32, 0x000F003F);               // KEY_ALL_ACCESS
    putSid(sd, 36, {32, 544});               // BUILTIN\Administrators
    putSid(sd, 52, {32, 544});
    putSid(sd, 68, {18});                    // SYSTEM
    return sd;
}

void fixChecksum(QByteArray &file)
{
    quint32 sum = 0;
    for (int i = 0; i < kChecksumOffset; i += 4)
        sum ^= get32(file, i);
    if (sum == 0)
        sum = 1;
    else if (sum == 0xFFFFFFFF)
        sum = 0xFFFFFFFE;
    put32(file, kChecksumOffset, sum);
}

int roundUp8(int n) { return (n + 7) & ~7; }

} // namespace

QByteArray emptyHiveBytes(const QString &rootName)
{
    const QByteArray name = rootName.toLatin1();
    QByteArray file(kHeaderSize + kBinSize, '\0');

    // Base block.
    file.replace(0, 4, "regf");
    put32(file, 0x04, 1);                   // primary sequence
    put32(file, 0x08, 1);                   // secondary sequence: equal, the hive is clean
    put32(file, 0x14, 1);                   // major version
    put32(file, 0x18, 3);                   // minor version
    put32(file, 0x1C, 0);                   // primary file
    put32(file, 0x20, 1);                   // direct memory load
    put32(file, 0x24, kBinHeaderSize);      // root cell, relative to the first bin
    put32(file, 0x28, kBinSize);            // size of all bins
    put32(file, 0x2C, 1);                   // clustering factor

    // The one bin.
    const int bin = kHeaderSize;
    file.replace(bin, 4, "hbin");
    put32(file, bin + 4, 0);
    put32(file, bin + 8, kBinSize);

    // Root key cell.
    const int nkOffset = kBinHeaderSize;
    const int nkSize = roundUp8(4 + 0x4C + name.size());
    const QByteArray sd = securityDescriptor();
    const int skOffset = nkOffset + nkSize;
    const int skSize = roundUp8(4 + 20 + sd.size());
    const int freeOffset = skOffset + skSize;

    int c = bin + nkOffset;
    put32(file, c, quint32(-nkSize));
    c += 4;
    file.replace(c, 2, "nk");
    put16(file, c + 2, 0x2C);               // hive entry, not deletable, ASCII name
    put32(file, c + 16, 0);                 // parent
    put32(file, c + 28, 0xFFFFFFFF);        // no subkey list
    put32(file, c + 32, 0xFFFFFFFF);        // no volatile subkey list
    put32(file, c + 40, 0xFFFFFFFF);        // no value list
    put32(file, c + 44, quint32(skOffset));
    put32(file, c + 48, 0xFFFFFFFF);        // no class name
    put16(file, c + 72, quint16(name.size()));
    file.replace(c + 0x4C, name.size(), name);

    // Security cell, a ring of one.
    c = bin + skOffset;
    put32(file, c, quint32(-skSize));
    c += 4;
    file.replace(c, 2, "sk");
    put32(file, c + 4, quint32(skOffset));
    put32(file, c + 8, quint32(skOffset));
    put32(file, c + 12, 1);                 // referenced by the root
    put32(file, c + 16, quint32(sd.size()));
    file.replace(c + 20, sd.size(), sd);

    // The rest of the bin is one free cell.
    put32(file, bin + freeOffset, quint32(kBinSize - freeOffset));

    fixChecksum(file);
    return file;
}

bool writeEmptyHive(const QString &hostPath, const QString &rootName)
{
    QFile f(hostPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = emptyHiveBytes(rootName);
    return f.write(bytes) == bytes.size() && f.flush();
}

bool markHiveDirty(const QString &hostPath)
{
    QFile f(hostPath);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray header = f.read(kHeaderSize);
    if (header.size() < kChecksumOffset + 4 || !header.startsWith("regf"))
        return false;
    put32(header, 0x08, get32(header, 0x04) + 1);
    fixChecksum(header);
    return f.seek(0) && f.write(header) == header.size() && f.flush();
}

bool hiveSequenceNumbers(const QString &hostPath, quint32 *primary, quint32 *secondary)
{
    QFile f(hostPath);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = f.read(12);
    if (header.size() < 12 || !header.startsWith("regf"))
        return false;
    *primary = get32(header, 4);
    *secondary = get32(header, 8);
    return true;
}

QStringList hivexshValues(const QString &hostPath, const QString &key)
{
    QProcess p;
    p.start(QStringLiteral("hivexsh"), QStringList() << hostPath);
    if (!p.waitForStarted())
        return {QStringLiteral("<hivexsh not started>")};
    p.write(QStringLiteral("cd %1\nlsval\n").arg(key).toUtf8());
    p.closeWriteChannel();
    p.waitForFinished();
    if (!p.readAllStandardError().trimmed().isEmpty())
        return {QStringLiteral("<missing>")};
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace testsupport

#pragma once
// What the restore tests share: real install images made with wimcapture/wimappend from a folder laid out as a
// Windows installation, XP cabinets made with gcab, CD images made with genisoimage, and small program files
// of a given build (PeWriter).
// Main thread; each helper runs its tool to the end and fails with the tool's own output.

#include "support/pewriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

namespace RestoreFixture {

// Runs a tool to its end; false (with its output in *output) when it cannot start or fails.
inline bool run(const QString &program, const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(-1);
    const QString text = QString::fromLocal8Bit(process.readAll());
    if (output)
        *output = text;
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(QLatin1Char(' ')) << "failed:" << text;
        return false;
    }
    return true;
}

// A program file of the given build, "tagged" so that copies of different sources can be told apart.
inline QByteArray program(quint16 build, quint16 revision, quint16 major = 10, quint16 minor = 0,
                          quint16 machine = PeWriter::Amd64, const QByteArray &tag = QByteArray())
{
    PeWriter pe;
    pe.machine = machine;
    pe.dll = true;
    pe.setVersion(major, minor, build, revision);
    return pe.image() + tag;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

struct ImageProperties {
    QString edition;
    QString arch = QStringLiteral("9"); // the XML's number: 0 x86, 9 x64, 12 ARM64
    int build = 19041;
    int spBuild = 1;
};

inline QStringList propertyArguments(const ImageProperties &p)
{
    return {QStringLiteral("--image-property"), QStringLiteral("WINDOWS/EDITIONID=") + p.edition,
            QStringLiteral("--image-property"), QStringLiteral("WINDOWS/ARCH=") + p.arch,
            QStringLiteral("--image-property"), QStringLiteral("WINDOWS/VERSION/BUILD=%1").arg(p.build),
            QStringLiteral("--image-property"), QStringLiteral("WINDOWS/VERSION/SPBUILD=%1").arg(p.spBuild)};
}

// Captures a folder (holding Windows\...) as a new image file, or appends it as a further image.
inline bool capture(const QString &folder, const QString &image, const ImageProperties &properties,
                    const QStringList &extra = {})
{
    const bool append = QFile::exists(image);
    QStringList arguments{folder, image, QStringLiteral("%1 %2").arg(properties.edition).arg(properties.build)};
    arguments << propertyArguments(properties) << extra;
    return run(append ? QStringLiteral("wimappend") : QStringLiteral("wimcapture"), arguments);
}

// A cabinet holding the files (their names without folders), MSZIP-compressed unless told otherwise.
inline bool cabinet(const QString &cab, const QStringList &files, bool compress = true)
{
    QStringList arguments{QStringLiteral("--create"), QStringLiteral("--nopath")};
    if (compress)
        arguments << QStringLiteral("--zip");
    arguments << cab << files;
    QFile::remove(cab);
    return run(QStringLiteral("gcab"), arguments);
}

// A CD image of a folder: ISO 9660 with Joliet names, as XP's CDs are; with udf, a UDF file system beside it,
// as on the DVDs of Vista and later.
inline bool isoImage(const QString &folder, const QString &iso, bool udf = false)
{
    QStringList arguments{QStringLiteral("-quiet"), QStringLiteral("-J"), QStringLiteral("-o"), iso};
    if (udf)
        arguments << QStringLiteral("-udf");
    arguments << folder;
    QFile::remove(iso);
    return run(QStringLiteral("genisoimage"), arguments);
}

// Files left in a folder (and below it).
inline QStringList filesBelow(const QString &folder)
{
    QStringList found;
    QDir dir(folder);
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (info.isDir())
            found << filesBelow(info.filePath());
        else
            found << info.filePath();
    }
    return found;
}

} // namespace RestoreFixture

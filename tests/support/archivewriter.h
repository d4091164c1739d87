#pragma once
// Writes archives for tests with the archive library, entry by entry, so a test can make exactly the
// entries a hostile or careless archive holds: names with "..", absolute names, links.
//
// Usage:
//     ArchiveWriter zip(ArchiveWriter::Zip);
//     zip.addFile("x86/kernel32.dll", bytes);
//     zip.addFile("../escape.dll", bytes);
//     zip.addSymlink("up", "/tmp");
//     QVERIFY(zip.write(dir.filePath("kernel32.rar")));

#include <QByteArray>
#include <QString>
#include <QVector>

class ArchiveWriter final {
public:
    enum Format { Zip, SevenZip, Tar };

    explicit ArchiveWriter(Format format) : m_format(format) {}

    void addFile(const QString &name, const QByteArray &bytes) { m_entries.append({name, bytes, Regular}); }
    void addSymlink(const QString &name, const QString &target)
    {
        m_entries.append({name, target.toUtf8(), Symlink});
    }
    void addHardlink(const QString &name, const QString &target)
    {
        m_entries.append({name, target.toUtf8(), Hardlink});
    }
    // False when the library cannot write the archive.
    bool write(const QString &path) const;

private:
    enum Kind { Regular, Symlink, Hardlink };
    struct Entry {
        QString name;
        QByteArray data;   // file bytes, or the link's target
        Kind kind;
    };
    Format m_format;
    QVector<Entry> m_entries;
};

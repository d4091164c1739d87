#pragma once
// What the file repair tests share: a program folder as the current folder, the test file server with a
// base folder, archives of PE variants packed by the test, and a signed list of the served files.

#include "support/archivewriter.h"
#include "support/pewriter.h"
#include "support/repositorybuilder.h"
#include "support/testfileserver.h"
#include "support/testedition.h"

#include "core/global.h"
#include "util/timing.h"
#include "net/manifest.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// One file in an archive of variants: a PE image of a width, a version ("" for none) and a size.
struct Variant {
    QString name;          // path inside the archive
    bool i386 = true;
    QString version;       // "a.b.c.d" or ""
    int kib = 2;           // size in KiB (the images are padded up to it)

    QByteArray bytes() const
    {
        if (kib == 0)
            return QByteArrayLiteral("a file under one KiB");
        PeWriter pe;
        pe.machine = i386 ? PeWriter::I386 : PeWriter::Amd64;
        const QStringList parts = version.split(QLatin1Char('.'));
        if (parts.size() == 4)
            pe.setVersion(parts[0].toUShort(), parts[1].toUShort(), parts[2].toUShort(), parts[3].toUShort());
        QByteArray image = pe.image();
        if (image.size() < kib * 1024)
            image.append(QByteArray(kib * 1024 - image.size(), '\0'));
        return image;
    }
};
using Variants = QVector<Variant>;
Q_DECLARE_METATYPE(Variant)

class FileRepairFixture {
protected:
    // Once per test program.
    bool prepareProgramFolder()
    {
        if (!m_programDir.isValid() || !QDir::setCurrent(m_programDir.path()))
            return false;
        Timing::setForTests(Timing::DownloadTick, 50);
        Timing::setForTests(Timing::DownloadStall, 600);
        qunsetenv(Manifest::kUnverifiedVariable);
        return true;
    }

    // Per test: a fresh program folder content and server.
    bool setUpServer()
    {
        Global::resetForTests();
        Global::strCurrentPath = m_programDir.path();
        Global::setDataFolder(m_programDir.path()); // the fixture's program folder is its data folder too
        Global::strDownloadPath = m_programDir.path() + QStringLiteral("/FileDownload");
        TestEdition::useDataPath(m_programDir.filePath(QStringLiteral("shared")));
        for (const QString &folder : {QStringLiteral("FileRepair"), QStringLiteral("FileDownload")})
            QDir(m_programDir.filePath(folder)).removeRecursively();
        QFile::remove(m_programDir.filePath(QStringLiteral("option.ini")));
        m_serverDir = std::make_unique<QTemporaryDir>();
        if (!m_serverDir->isValid())
            return false;
        m_server = std::make_unique<TestFileServer>(m_serverDir->path());
        if (!m_server->start())
            return false;
        Global::strServerUrl = m_server->url(QStringLiteral("/base"));
        return true;
    }

    void tearDownServer()
    {
        m_server.reset();
        m_serverDir.reset();
        Global::resetForTests();
    }

    // The host path of a file below the server's base folder ("dll/k/kernel32.rar").
    QString served(const QString &below) const { return m_serverDir->path() + QStringLiteral("/base/") + below; }

    // Packs the variants with the real 7-Zip program ("7z" or "zip" format), or writes them with the
    // archive library ("libzip"), to a file below the server's base folder, and signs the folder anew.
    bool serveArchive(const QString &below, const Variants &variants, const QString &format)
    {
        const QString target = served(below);
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (format == QLatin1String("libzip")) {
            ArchiveWriter zip(ArchiveWriter::Zip);
            for (const Variant &variant : variants)
                zip.addFile(variant.name, variant.bytes());
            return zip.write(target) && publish();
        }
        QTemporaryDir source;
        for (const Variant &variant : variants) {
            if (!ServedFiles::write(source.filePath(variant.name), variant.bytes()))
                return false;
        }
        const QString program = sevenZip();
        if (program.isEmpty())
            return false;
        QProcess tool;
        tool.setWorkingDirectory(source.path());
        tool.start(program, {QStringLiteral("a"), QStringLiteral("-t") + format, target, QStringLiteral(".")});
        return tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0
               && publish();
    }

    static QString sevenZip() { return platform::current().shell().archiverProgram(); }

    // Signs the server's base folder with a key pair made for the test, whose public half is trusted.
    bool publish()
    {
        if (!m_keyDir.isValid())
            return false;
        const QString privateKey = m_keyDir.filePath(QStringLiteral("manifest-private.pem"));
        if (!QFileInfo::exists(privateKey) && !runRepositoryBuilder({QStringLiteral("--make-key"), m_keyDir.path()}))
            return false;
        Manifest::setTrustedKeyForTests(ServedFiles::read(m_keyDir.filePath(QStringLiteral("manifest-public.pem"))));
        return runRepositoryBuilder({QStringLiteral("--key"), privateKey, m_serverDir->path() + QStringLiteral("/base")});
    }


    QString programPath(const QString &below) const { return m_programDir.path() + QLatin1Char('/') + below; }

    QTemporaryDir m_programDir;
    QTemporaryDir m_keyDir;
    std::unique_ptr<QTemporaryDir> m_serverDir;
    std::unique_ptr<TestFileServer> m_server;
};

#pragma once
// What the system-file worker's tests share: a fixture 64-bit Windows 7 target, a check list in the program
// folder, the test file server holding the edition's folder, and the worker probe standing in for the PC
// scan page.

#include "support/pewriter.h"
#include "support/repositorybuilder.h"
#include "support/targetbuilder.h"
#include "support/testedition.h"
#include "support/testfileserver.h"
#include "support/workerprobe.h"

#include "core/global.h"
#include "util/timing.h"
#include "net/systemfiledownload.h"
#include "net/manifest.h"
#include "platform/platform.h"
#include "workers/objsystemscan.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using Status = WorkerStatus;

// A whole 64-bit program file with this version resource (the fixture target's own build by default),
// padded with data behind its image to `size` bytes.
inline QByteArray programImage(quint16 major = 6, quint16 minor = 1, quint16 build = 7601, quint16 revision = 17514,
                               qint64 size = 0)
{
    PeWriter pe;
    pe.machine = PeWriter::Amd64;
    pe.dll = true;
    pe.setVersion(major, minor, build, revision);
    QByteArray bytes = pe.image();
    if (bytes.size() < size)
        bytes += ServedFiles::patterned(size - bytes.size());
    return bytes;
}
using StatusList = QVector<Status>;

class SysScanFixture {
protected:
    // Once per test program: the program folder (settings and SysScan land there), short delays, and a key
    // pair made by the repository builder, whose public half the worker trusts.
    bool prepareProgramFolder()
    {
        if (!m_programDir.isValid() || !QDir::setCurrent(m_programDir.path()) || !m_keyDir.isValid())
            return false;
        Timing::setForTests(Timing::WorkerPacing, 0);
        Timing::setForTests(Timing::DownloadTick, 50);
        Timing::setForTests(Timing::DownloadStall, 600);
        qunsetenv(Manifest::kUnverifiedVariable);
        if (!makeKeyPair(m_keyDir.path()))
            return false;
        Manifest::setTrustedKeyForTests(ServedFiles::read(m_keyDir.filePath(QStringLiteral("manifest-public.pem"))));
        return true;
    }

    static bool makeKeyPair(const QString &folder)
    {
        return runRepositoryBuilder({QStringLiteral("--make-key"), folder});
    }
    // Signs the server's base folder with the private key of keyFolder.
    bool publishWith(const QString &keyFolder)
    {
        return runRepositoryBuilder({QStringLiteral("--key"), keyFolder + QStringLiteral("/manifest-private.pem"),
                                     m_serverDir->path() + QStringLiteral("/base")});
    }

    // Per test: a fresh target, server, check list and worker.
    bool setUp(const QByteArray &checkList)
    {
        m_targetDir = std::make_unique<QTemporaryDir>();
        m_serverDir = std::make_unique<QTemporaryDir>();
        if (!m_targetDir->isValid() || !m_serverDir->isValid())
            return false;
        m_target = std::make_unique<TargetBuilder>(m_targetDir->path());
        m_target->useWindows(TargetBuilder::Windows7ProSP1x64);
        if (!m_target->write() || !m_target->addFolder(QStringLiteral("C:\\Windows\\SysWOW64")))
            return false;
        // A whole kernel32.dll: its build is the one every program file of the check list is held to.
        if (!m_target->addFile(QStringLiteral("C:\\Windows\\System32\\kernel32.dll"), programImage()))
            return false;
        m_target->activate();

        Global::resetForTests();
        Global::strCurrentPath = m_programDir.path();
        Global::setDataFolder(m_programDir.path()); // the fixture's program folder is its data folder too
        QDir(m_programDir.filePath(QStringLiteral("SysScan"))).removeRecursively();
        QDir(m_programDir.filePath(QStringLiteral("Damaged"))).removeRecursively();
        QFile::remove(m_programDir.filePath(QStringLiteral("option.ini")));
        if (!ServedFiles::write(m_programDir.filePath(QStringLiteral("os/test.txt")), checkList))
            return false;

        m_server = std::make_unique<TestFileServer>(m_serverDir->path());
        if (!m_server->start())
            return false;
        Global::strServerUrl = m_server->url(QStringLiteral("/base"));
        TestEdition::change([&](Edition &edition) {
            edition.dataPath = m_programDir.filePath(QStringLiteral("shared"));
            edition.checkList = QStringLiteral("os\\test.txt");
            edition.is64Bit = true;
            edition.serverFolder = QStringLiteral("/win7_x64_pro/");
            edition.serverUrl = Global::strServerUrl.value() + edition.serverFolder;
        });

        m_ownedWorker = startWorker<ObjSystemScan>();
        m_worker = m_ownedWorker.get();
        m_page = std::make_unique<WorkerProbe>();
        m_page->attach(m_worker);
        return true;
    }

    void tearDown()
    {
        m_worker = nullptr;
        m_ownedWorker.reset();
        m_page.reset();
        m_server.reset();
        TargetBuilder::deactivate();
        m_target.reset();
        m_targetDir.reset();
        m_serverDir.reset();
        Global::resetForTests();
    }

    // A file the server offers for a path below the Windows folder ("System32/a.dll").
    bool serve(const QString &belowWindows, const QByteArray &bytes)
    {
        return ServedFiles::write(servedHostPath(belowWindows), bytes);
    }
    // Every GET of the file sends this many bytes, then nothing more.
    void stallForever(const QString &belowWindows, qint64 after)
    {
        TestFileServer::Rule stall;
        stall.stallAfter = after;
        stall.stallTimes = -1;
        m_server->setRule(serverPath(belowWindows), stall);
    }
    // Writes the server's signed list of the files it offers now; a repair checks downloads against it.
    bool publish() { return publishWith(m_keyDir.path()); }
    QString servedHostPath(const QString &belowWindows) const
    {
        return m_serverDir->path() + QStringLiteral("/base/win7_x64_pro/") + belowWindows;
    }
    QString serverPath(const QString &belowWindows) const
    {
        return QStringLiteral("/base/win7_x64_pro/") + belowWindows;
    }

    // The bytes at a target path, "<missing>" when nothing is there.
    QByteArray targetBytes(const QString &windowsPath) const
    {
        return ServedFiles::read(m_target->hostPath(windowsPath));
    }

    bool scan() { return m_page->run(m_worker, &ScanWorker::startScan); }
    bool repair(int timeoutMs = 30000) { return m_page->run(m_worker, &ScanWorker::startRepair, timeoutMs); }

    QStringList recordedPaths() const { return WorkerProbe::findingNames(m_worker); }
    QVector<int> recordStatuses() const
    {
        QVector<int> statuses;
        for (int i = 0; ScanFinding *item = m_worker->finding(i); ++i)
            statuses.append(int(item->outcome()));
        return statuses;
    }

    QTemporaryDir m_programDir;
    QTemporaryDir m_keyDir;
    std::unique_ptr<QTemporaryDir> m_targetDir;
    std::unique_ptr<QTemporaryDir> m_serverDir;
    std::unique_ptr<TargetBuilder> m_target;
    std::unique_ptr<TestFileServer> m_server;
    std::unique_ptr<ObjSystemScan> m_ownedWorker;
    ObjSystemScan *m_worker = nullptr;
    std::unique_ptr<WorkerProbe> m_page;
};

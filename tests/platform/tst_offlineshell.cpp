// The Linux desktop around the program: the file manager is asked over D-Bus to show a file (a private
// session bus with a stand-in file manager, so no real one opens), and the archiver is found on PATH.
#include "platform/offline/offlineshell.h"
#include "support/pewriter.h"
#include "support/targetbuilder.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#ifdef FIXWARDEN_HAVE_DBUS
#include <QDBusConnection>
#endif

class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Returns a copy taken under the lock, so the test thread can poll while ShowItems appends on
    // the other thread.
    QStringList shown()
    {
        QMutexLocker lock(&m_mutex);
        return m_shown;
    }

public slots:
    // The second argument is ignored; URIs are appended as received, so repeated calls pile up,
    // and a test expecting exactly one entry relies on being the only caller.
    void ShowItems(const QStringList &uris, const QString &)
    {
        QMutexLocker lock(&m_mutex);
        m_shown << uris;
    }

private:
    QMutex m_mutex;
    QStringList m_shown;
};

class TestOfflineShell : public QObject {
    Q_OBJECT

private slots:
    // Starts a private dbus-daemon whose first output line, with --print-address, is its address;
    // up to 10 s are allowed for it to appear. The whole suite is skipped where dbus-daemon cannot
    // be found.
    void initTestCase()
    {
#ifdef FIXWARDEN_HAVE_DBUS
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed");
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       QStringList() << QStringLiteral("--session") << QStringLiteral("--nofork") << QStringLiteral("--print-address"));
        QVERIFY(m_daemon.waitForStarted());
        QVERIFY(m_daemon.waitForReadyRead(10000));
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
        // Before the first use of the session bus, which Qt then keeps for the process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());

        // The stand-in answers from a thread of its own, since the shell's call blocks this one.
        m_fake = new FakeFileManager;
        m_fake->moveToThread(&m_fakeThread);
        m_fakeThread.start();
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("fake-file-manager"));
        QVERIFY(bus.isConnected());
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), m_fake, QDBusConnection::ExportAllSlots));
        // Claims the well-known name on the private bus; this fails if something else already owns
        // it there.
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
#endif
    }

    // Order matters: disconnect so no further calls arrive, stop and join the thread so ShowItems
    // cannot run while the object is deleted, and only then stop the daemon.
    void cleanupTestCase()
    {
#ifdef FIXWARDEN_HAVE_DBUS
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
        m_fakeThread.quit();
        m_fakeThread.wait();
        delete m_fake;
        m_daemon.terminate();
        m_daemon.waitForFinished();
#endif
    }

    void showsTheFileInTheFileManager()
    {
#ifndef FIXWARDEN_HAVE_DBUS
        QSKIP("built without Qt D-Bus");
#else
        QTemporaryDir dir;
        // A space and a '#' in the name must come out percent-encoded in the URI (%20, %23); an
        // unencoded '#' would start a fragment and cut the path short.
        const QString file = dir.path() + QStringLiteral("/with space #1.dll");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        platform::offline::OfflineShell shell;
        QVERIFY(shell.openFolderAndSelect(file));
        QTRY_COMPARE(m_fake->shown().size(), 1);
        QCOMPARE(QUrl(m_fake->shown().first()).toLocalFile(), file);
        QVERIFY(m_fake->shown().first().contains(QLatin1String("with%20space%20%231.dll")));
#endif
    }

    void nothingToShow()
    {
        platform::offline::OfflineShell shell;
        // Both a path under a missing folder and an empty string must report failure.
        QVERIFY(!shell.openFolderAndSelect(QStringLiteral("/nonexistent/folder/x.dll")));
        QVERIFY(!shell.openFolderAndSelect(QString()));
    }

    void archiverOnPath()
    {
        QTemporaryDir bin;
        const QString fake7z = bin.path() + QStringLiteral("/7z");
        QFile f(fake7z);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        const QByteArray oldPath = qgetenv("PATH");
        // PATH holds only the temporary folder, so the fake script is the only archiver that can
        // be found; it is made executable so it counts as a program.
        qputenv("PATH", bin.path().toUtf8());
        platform::offline::OfflineShell shell;
        QCOMPARE(shell.archiverProgram(), fake7z);

        // 7zz (the newer program) wins when both are there.
        QVERIFY(QFile::copy(fake7z, bin.path() + QStringLiteral("/7zz")));
        QVERIFY(QFile(bin.path() + QStringLiteral("/7zz")).setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        // The same shell object gives a different answer once 7zz appears, so the lookup is made
        // on every call, not kept from construction.
        QCOMPARE(shell.archiverProgram(), bin.path() + QStringLiteral("/7zz"));

        qputenv("PATH", QByteArray("/nonexistent"));
        QVERIFY(shell.archiverProgram().isEmpty());
        // PATH is put back before the icon check, so later tests see the host's own PATH.
        qputenv("PATH", oldPath);
        // No target is active here, so a Windows path yields a null image.
        QVERIFY(shell.executableIcon(QStringLiteral("C:\\Windows\\notepad.exe")).isNull());
    }

    // The first icon of an executable on the target, through the path door; nothing for what is not there.
    void executableIcon_data()
    {
        QTest::addColumn<QString>("path");
        // Otherwise the expected width of the image.
        QTest::addColumn<int>("side");               // 0: a null image
        // The file was written as tray.exe, so this row passes only if path lookup on the target
        // ignores case.
        QTest::newRow("icon, path spelt in another case") << "c:\\program files\\tray\\TRAY.EXE" << 16;
        QTest::newRow("executable without icon") << "C:\\Program Files\\Tray\\plain.exe" << 0;
        QTest::newRow("missing file") << "C:\\Program Files\\Tray\\gone.exe" << 0;
        QTest::newRow("folder") << "C:\\Program Files\\Tray" << 0;
        // Only drive C: exists on the built target.
        QTest::newRow("another drive") << "D:\\Program Files\\Tray\\tray.exe" << 0;
        QTest::newRow("empty") << "" << 0;
    }
    void executableIcon()
    {
        QFETCH(QString, path);
        QFETCH(int, side);
        QTemporaryDir dir;
        TargetBuilder target(dir.path());
        target.useWindows(TargetBuilder::Windows7ProSP1x64);
        PeWriter withIcon;
        QVector<quint32> pixels(16 * 16, 0xFF3366CC);
        // One pixel differing from the rest, so checking argb[0] and argb[1] catches both a lost
        // transparent pixel and a shifted first pixel.
        pixels[0] = 0;
        withIcon.icons = {PeWriter::iconBitmap(16, 16, 24, pixels)};
        QVERIFY(withIcon.write(target.hostPath(QStringLiteral("C:\\Program Files\\Tray\\tray.exe"))));
        // A default PeWriter carries no icons, which gives the executable-without-icon row.
        QVERIFY(PeWriter().write(target.hostPath(QStringLiteral("C:\\Program Files\\Tray\\plain.exe"))));
        QVERIFY(target.write());
        target.activate();
        platform::offline::OfflineShell shell;
        // Deactivation comes before the assertions, because a failing QCOMPARE returns from the
        // function and would otherwise leave the target active for the next row.
        const platform::IconImage icon = shell.executableIcon(path);
        TargetBuilder::deactivate();
        QCOMPARE(icon.isNull(), side == 0);
        if (side) {
            QCOMPARE(icon.width, side);
            QCOMPARE(icon.argb[0], 0u);
            QCOMPARE(icon.argb[1], 0xFF3366CCu);
        }
    }

private:
    QProcess m_daemon;
    QString m_address;
    QThread m_fakeThread;
    // Created without a parent and moved to m_fakeThread; deleted in cleanupTestCase only after
    // that thread has stopped.
    FakeFileManager *m_fake = nullptr;
};

QTEST_GUILESS_MAIN(TestOfflineShell)
#include "tst_offlineshell.moc"

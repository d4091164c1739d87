// Start-up: the order its steps need (the data folder before the edition, whose os.dll lands there), the one
// kept edition, a re-start on a new target that leaves what readers of the old one hold whole, the move of
// what an earlier version left beside the program, and the refusal of files other users can change.
#include "core/engine.h"
#include "core/global.h"
#include "support/pewriter.h"
#include "support/targetbuilder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

class TestEngine final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_elsewhere.isValid() && m_data.isValid());
        qputenv("FIXWARDEN_DATA_DIR", m_data.path().toUtf8());
    }
    void init()
    {
        Global::resetForTests();
        QVERIFY(QDir::setCurrent(m_elsewhere.path()));   // started from another folder
    }
    void cleanup()
    {
        TargetBuilder::deactivate();
        QDir::setCurrent(QDir::tempPath());
        Global::resetForTests();
    }

    void notStartedHasNoEdition()
    {
        const Edition &edition = engineEdition();
        QVERIFY(edition.text.isEmpty());
        QCOMPARE(edition.versionCode, 0);
        QVERIFY(edition.checkList.isEmpty());
        QVERIFY(edition.serverUrl.isEmpty());
    }

    void startSetsTheProgramFolderBeforeDetecting()
    {
        QTemporaryDir root;
        QTemporaryDir program;
        QVERIFY(root.isValid() && program.isValid());
        TargetBuilder target(root.path());
        target.useWindows(TargetBuilder::Windows10Homex64);
        PeWriter kernel32;
        kernel32.machine = PeWriter::Amd64;
        kernel32.setVersion(10, 0, 19041, 1);
        QVERIFY(target.addFile(QStringLiteral("C:\\Windows\\System32\\kernel32.dll"), kernel32.image()));
        QVERIFY(target.write());
        target.activate();

        const Edition &edition = startEngine(program.path());
        QVERIFY(engineRefusal().isEmpty());
        QCOMPARE(Global::strCurrentPath.value(), program.path());
        QCOMPARE(Global::dataFolder(), m_data.path());
        QCOMPARE(QDir::currentPath(), QDir(m_data.path()).absolutePath());
        QCOMPARE(Global::strDownloadPath.value(), m_data.path() + QStringLiteral("/FileDownload"));
        // The copy os.dll is in the data folder, neither beside the program nor where the program was started,
        // and its version (read after the copy) already decided: Windows 10's code, not the reported 6.2's.
        QVERIFY(QFile::exists(m_data.path() + QStringLiteral("/os.dll")));
        QVERIFY(!QFile::exists(program.path() + QStringLiteral("/os.dll")));
        QVERIFY(!QFile::exists(m_elsewhere.path() + QStringLiteral("/os.dll")));
        QCOMPARE(edition.versionCode, 1001);
        QCOMPARE(edition.text, QStringLiteral("Windows 10 Home 64Bit"));
        QCOMPARE(&engineEdition(), &edition);
    }

    void restartKeepsANewEditionAndTheOldWhole()
    {
        QTemporaryDir program;
        QTemporaryDir firstRoot;
        QTemporaryDir secondRoot;
        QVERIFY(program.isValid() && firstRoot.isValid() && secondRoot.isValid());
        TargetBuilder first(firstRoot.path());
        first.useWindows(TargetBuilder::Windows7ProSP1x64);
        QVERIFY(first.write());
        TargetBuilder second(secondRoot.path());
        second.useWindows(TargetBuilder::WindowsServer2008R2);
        QVERIFY(second.write());

        first.activate();
        const Edition &before = startEngine(program.path());
        QCOMPARE(before.checkList, QStringLiteral("os\\win7\\win7_x64_pro.txt"));
        QCOMPARE(before.dataPath, m_data.path());

        second.activate();
        const Edition &after = startEngine(program.path());
        QCOMPARE(&engineEdition(), &after);
        QCOMPARE(after.text, QStringLiteral("Windows Server 2008 R2 Service Pack 1 64Bit"));
        // Nothing of the first target carries over: a server has no list, server folder or data folder.
        QCOMPARE(after.checkList, QStringLiteral("os\\"));
        QVERIFY(after.serverFolder.isEmpty());
        QCOMPARE(after.serverUrl, Global::strServerUrl.value());
        QVERIFY(after.dataPath.isEmpty());
        // Who read the first edition still holds it, unchanged.
        QCOMPARE(before.text, QStringLiteral("Windows 7 Professional Service Pack 1 64Bit"));
        QCOMPARE(before.checkList, QStringLiteral("os\\win7\\win7_x64_pro.txt"));
    }

    void withoutTargetKeepsNoEdition()
    {
        QTemporaryDir program;
        QTemporaryDir data;
        QVERIFY(program.isValid() && data.isValid());
        Global::setDataFolder(data.path());
        startEngineWithoutTarget(program.path());
        QCOMPARE(Global::strCurrentPath.value(), program.path());
        QCOMPARE(QDir::currentPath(), QDir(data.path()).absolutePath());
        QCOMPARE(Global::strDownloadPath.value(), data.path() + QStringLiteral("/FileDownload"));
        QVERIFY(engineEdition().text.isEmpty());
        QVERIFY(!QFile::exists(data.path() + QStringLiteral("/os.dll")));
    }

    void startMovesWhatAnEarlierVersionLeftBesideTheProgram()
    {
        QTemporaryDir program;
        QTemporaryDir data;
        QVERIFY(program.isValid() && data.isValid());
        const QString backup = QStringLiteral("RegBackup/2024-01-02_03-04-05.reg");
        QVERIFY(QDir(program.path()).mkpath(QStringLiteral("RegBackup")));
        QVERIFY(writeFile(program.filePath(backup), "old backup"));
        QVERIFY(writeFile(program.filePath(QStringLiteral("option.ini")), "[Option]\nLastScanErrorCount=7\n"));
        Global::setDataFolder(data.path());

        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("moved what an earlier version kept")));
        startEngineWithoutTarget(program.path());
        QVERIFY(engineRefusal().isEmpty());
        QCOMPARE(readFile(data.filePath(backup)), QByteArray("old backup"));
        QVERIFY(!QFileInfo::exists(program.filePath(QStringLiteral("RegBackup"))));
        QVERIFY(!QFileInfo::exists(program.filePath(QStringLiteral("option.ini"))));
        QCOMPARE(Global::readIniData(QStringLiteral("LastScanErrorCount")), QStringLiteral("7"));

        // Once: a second start finds nothing left to move and says nothing of it.
        startEngineWithoutTarget(program.path());
        QCOMPARE(readFile(data.filePath(backup)), QByteArray("old backup"));
    }

    void startRefusesWhatOtherUsersCanChange_data()
    {
        QTest::addColumn<QString>("entry"); // relative to a folder holding program/ and data/
        QTest::addColumn<uint>("mode");
        QTest::addColumn<bool>("backupMoved"); // an earlier version's backup beside the program
        QTest::newRow("data folder writable by all") << "data" << 0777u << false;
        QTest::newRow("settings writable by all") << "data/option.ini" << 0666u << true;
        QTest::newRow("rule database writable by a group") << "program/dedazada.db" << 0664u << true;
        QTest::newRow("a check list writable by all") << "program/os/win7/win7_x64_pro.txt" << 0646u << true;
        QTest::newRow("program folder writable by all") << "program" << 0777u << true;
    }

    void startRefusesWhatOtherUsersCanChange()
    {
#ifdef Q_OS_WIN
        QSKIP("POSIX modes: the ACLs are checked by the Windows tests");
#endif
        QFETCH(QString, entry);
        QFETCH(uint, mode);
        QFETCH(bool, backupMoved);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString program = root.filePath(QStringLiteral("program"));
        const QString data = root.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(program + QStringLiteral("/os/win7")) && QDir().mkpath(data));
        QVERIFY(writeFile(program + QStringLiteral("/dedazada.db"), "rules"));
        QVERIFY(
            writeFile(program + QStringLiteral("/os/win7/win7_x64_pro.txt"), "C:\\Windows\\System32\\kernel32.dll\n"));
        QVERIFY(writeFile(data + QStringLiteral("/option.ini"), "[Option]\n"));
        QVERIFY(QDir().mkpath(program + QStringLiteral("/RegBackup")));
        QVERIFY(writeFile(program + QStringLiteral("/RegBackup/old.reg"), "backup"));
        // The group is not root's nor the running account's: its members are other users.
        const QString changed = root.filePath(entry);
        QVERIFY(::chown(QFile::encodeName(changed).constData(), uid_t(-1), 4242) == 0);
        QVERIFY(::chmod(QFile::encodeName(changed).constData(), mode) == 0);
        Global::setDataFolder(data);

        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("^not trusted: ") + QRegularExpression::escape(changed)
                                                + QStringLiteral(" is writable by")));
        bool logInstalled = false;
        startEngineWithoutTarget(program, [&logInstalled] { logInstalled = true; });
        QVERIFY2(engineRefusal().contains(changed), qPrintable(engineRefusal()));
        // The log file opens in the data folder: never in one where others could put a link in its place.
        QCOMPARE(logInstalled, entry != QLatin1String("data"));
        QCOMPARE(QDir::currentPath() == QDir(data).absolutePath(), entry != QLatin1String("data"));
        QCOMPARE(engineRefusal().count(QLatin1Char('\n')), 0); // one reason, not one per file below it
        // A backup is never moved into a folder others could take it from.
        QCOMPARE(QFileInfo::exists(data + QStringLiteral("/RegBackup/old.reg")), backupMoved);
        QCOMPARE(QFileInfo::exists(program + QStringLiteral("/RegBackup/old.reg")), !backupMoved);
    }

    void startRefusesFilesOwnedByAnotherUser()
    {
#ifdef Q_OS_WIN
        QSKIP("POSIX owners: the ACLs are checked by the Windows tests");
#endif
        QTemporaryDir program;
        QTemporaryDir data;
        QVERIFY(program.isValid() && data.isValid());
        const QString rules = program.filePath(QStringLiteral("dedazada.db"));
        QVERIFY(writeFile(rules, "rules"));
        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QVERIFY(::chown(QFile::encodeName(rules).constData(), 4242, uid_t(-1)) == 0);
        Global::setDataFolder(data.path());

        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("owned by user 4242")));
        startEngine(program.path());
        QVERIFY2(engineRefusal().contains(rules), qPrintable(engineRefusal()));
        // Nothing was detected on the strength of an untrusted rule set; no os.dll was copied.
        QVERIFY(engineEdition().text.isEmpty());
        QVERIFY(!QFile::exists(data.filePath(QStringLiteral("os.dll"))));
    }

private:
    static bool writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }

    QTemporaryDir m_elsewhere;
    QTemporaryDir m_data;
};

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"

// Start-up: the order its steps need (program folder before the edition, whose os.dll lands there), the one
// kept edition, and a re-start on a new target that leaves what readers of the old one hold whole.
#include "core/engine.h"
#include "core/global.h"
#include "support/pewriter.h"
#include "support/targetbuilder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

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
        QCOMPARE(Global::strCurrentPath.value(), program.path());
        QCOMPARE(QDir::currentPath(), QDir(program.path()).absolutePath());
        QCOMPARE(Global::strDownloadPath.value(), program.path() + QStringLiteral("/FileDownload"));
        // The copy os.dll is in the program folder, not where the program was started, and its version (read
        // after the copy) already decided: Windows 10's code, not the reported 6.2's.
        QVERIFY(QFile::exists(program.path() + QStringLiteral("/os.dll")));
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
        QVERIFY(program.isValid());
        startEngineWithoutTarget(program.path());
        QCOMPARE(Global::strCurrentPath.value(), program.path());
        QCOMPARE(QDir::currentPath(), QDir(program.path()).absolutePath());
        QCOMPARE(Global::strDownloadPath.value(), program.path() + QStringLiteral("/FileDownload"));
        QVERIFY(engineEdition().text.isEmpty());
        QVERIFY(!QFile::exists(program.path() + QStringLiteral("/os.dll")));
    }

private:
    QTemporaryDir m_elsewhere;
    QTemporaryDir m_data;
};

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"

// Where the program's files are: the data folder each system keeps, the shipped files of a build folder and
// of an installed build, and the one-time move of what an earlier version wrote beside the program.
#include "core/datafolder.h"
#include "platform/machinefolders.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// Each test function that changes FIXWARDEN_DATA_DIR or XDG_STATE_HOME gets them back afterwards,
// because init and cleanup run around every test function and bracket those changes.
class TestDataFolder final : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and saves both variables as raw bytes, so cleanup can put
    // back exactly what the process started with.
    void init()
    {
        m_savedData = qgetenv("FIXWARDEN_DATA_DIR");
        m_savedState = qgetenv("XDG_STATE_HOME");
    }
    // Runs after each test function, pass or fail, so that what locate and
    // relativeNamedFolderIsMadeAbsolute wrote does not leak into later tests.
    void cleanup()
    {
        qputenv("FIXWARDEN_DATA_DIR", m_savedData);
        qputenv("XDG_STATE_HOME", m_savedState);
    }

    // The rows set the order of precedence. A named folder wins even for root and loses its
    // trailing slash ("/srv/fw-data/" gives "/srv/fw-data"). Without one, root gets
    // /var/lib/fixwarden. Anyone else gets XDG_STATE_HOME plus "/fixwarden", but only when it is
    // absolute: "st" is passed over like an empty value and leads to ~/.local/state/fixwarden.
    void locate_data()
    {
        QTest::addColumn<QString>("dataDir");   // FIXWARDEN_DATA_DIR
        QTest::addColumn<QString>("stateHome"); // XDG_STATE_HOME
        QTest::addColumn<QString>("expected");  // "~" stands for the home folder
        QTest::addColumn<bool>("asRoot");       // the process runs as root
        QTest::newRow("named folder") << "/srv/fw-data"
                                      << "/st"
                                      << "/srv/fw-data" << true;
        QTest::newRow("named folder, for others too") << "/srv/fw-data/"
                                                      << "/st"
                                                      << "/srv/fw-data" << false;
        QTest::newRow("root keeps it with the system") << ""
                                                       << "/st"
                                                       << "/var/lib/fixwarden" << true;
        QTest::newRow("a user's state folder") << ""
                                               << "/st"
                                               << "/st/fixwarden" << false;
        QTest::newRow("relative state folder ignored") << ""
                                                       << "st"
                                                       << "~/.local/state/fixwarden" << false;
        QTest::newRow("no state folder") << ""
                                         << ""
                                         << "~/.local/state/fixwarden" << false;
    }

    // Checks machineDataFolder for the row's asRoot flag. It then checks that locate, which takes
    // no flag, gives what machineDataFolder gives for this process's effective user id, so both
    // paths agree whoever runs the test.
    void locate()
    {
        QFETCH(QString, dataDir);
        QFETCH(QString, stateHome);
        QFETCH(QString, expected);
        QFETCH(bool, asRoot);
        // QFile::encodeName turns the path into the local 8-bit file-name encoding that
        // environment values carry.
        qputenv("FIXWARDEN_DATA_DIR", QFile::encodeName(dataDir));
        qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome));
        // replace changes expected in place and returns it, so "~/.local/state/fixwarden" becomes
        // the home path followed by "/.local/state/fixwarden".
        QCOMPARE(platform::machineDataFolder(asRoot), expected.replace(QStringLiteral("~"), QDir::homePath()));
        // The data folder start-up takes is this process's.
        QCOMPARE(DataFolder::locate(), platform::machineDataFolder(::geteuid() == 0));
    }

    // A relative named folder is resolved against the current working folder, so "rel/data" turns
    // into that folder's absolute path plus "/rel/data".
    void relativeNamedFolderIsMadeAbsolute()
    {
        qputenv("FIXWARDEN_DATA_DIR", "rel/data");
        QCOMPARE(DataFolder::locate(), QDir::current().absoluteFilePath(QStringLiteral("rel/data")));
    }

    // The shipped folder is found by where dedazada.db sits below the prefix. Beside the program
    // or under share/fixwarden, that folder is returned; when it is in neither place, the program
    // folder is returned.
    void shippedFolder_data()
    {
        QTest::addColumn<QString>("database"); // where dedazada.db is, below the prefix; "" for nowhere
        QTest::addColumn<QString>("expected");
        QTest::newRow("build folder or Windows: beside the program") << "bin"
                                                                     << "bin";
        QTest::newRow("installed: the system's data folder") << "share/fixwarden"
                                                             << "share/fixwarden";
        QTest::newRow("nowhere: the program folder") << ""
                                                     << "bin";
    }

    void shippedFolder()
    {
        QFETCH(QString, database);
        QFETCH(QString, expected);
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        // bin always exists because shippedFolder is handed the bin path as the program folder;
        // only the database folder and file depend on the row.
        QVERIFY(QDir(prefix.path()).mkpath(QStringLiteral("bin")));
        if (!database.isEmpty()) {
            QVERIFY(QDir(prefix.path()).mkpath(database));
            QVERIFY(writeFile(prefix.filePath(database + QStringLiteral("/dedazada.db")), "rules"));
        }
        // For the "installed" row, bin is given and the file lies in <prefix>/share/fixwarden, so
        // the expected result is that sibling path, not bin.
        QCOMPARE(DataFolder::shippedFolder(prefix.filePath(QStringLiteral("bin"))), prefix.filePath(expected));
    }

    // A RegBackup folder that exists on both sides is merged file by file, so a.reg is reported on
    // its own. FileRepair has no counterpart in the data folder and is reported as one entry.
    // Names that are taken stay behind with a warning.
    void moveKeepsEveryBackup()
    {
        QTemporaryDir program;
        QTemporaryDir data;
        QVERIFY(program.isValid() && data.isValid());
        // Beside the program: an old version's settings, two backups, a fetched file and a dump.
        QVERIFY(QDir(program.path()).mkpath(QStringLiteral("RegBackup")));
        QVERIFY(QDir(program.path()).mkpath(QStringLiteral("FileRepair/kernel32.dll/x64")));
        QVERIFY(writeFile(program.filePath(QStringLiteral("option.ini")), "old settings"));
        QVERIFY(writeFile(program.filePath(QStringLiteral("RegBackup/a.reg")), "old a"));
        QVERIFY(writeFile(program.filePath(QStringLiteral("RegBackup/b.reg")), "old b"));
        QVERIFY(writeFile(program.filePath(QStringLiteral("FileRepair/kernel32.dll/x64/kernel32.dll")), "dll"));
        QVERIFY(writeFile(program.filePath(QStringLiteral("dumpReg.txt")), "dump"));
        // The program file itself sits among the old files; the test expects it to stay where it
        // is.
        QVERIFY(writeFile(program.filePath(QStringLiteral("fixwarden")), "the program itself"));
        // In the data folder already: a backup of the same name and newer settings, neither to be replaced.
        QVERIFY(QDir(data.path()).mkpath(QStringLiteral("RegBackup")));
        QVERIFY(writeFile(data.filePath(QStringLiteral("RegBackup/b.reg")), "new b"));
        QVERIFY(writeFile(data.filePath(QStringLiteral("option.ini")), "new settings"));

        // ignoreMessage also makes the test fail if the warning never comes, so each collision
        // must be reported, not silently skipped.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot move .*/option.ini .*taken")));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("cannot move .*/RegBackup/b.reg .*taken")));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("moved what an earlier version kept")));
        // The result lists paths relative to the program folder, in the order the test fixes:
        // RegBackup's file, then FileRepair, then the dump.
        const QStringList moved = DataFolder::moveFromProgramFolder(program.path(), data.path());
        QCOMPARE(moved, QStringList({QStringLiteral("RegBackup/a.reg"), QStringLiteral("FileRepair"),
                                     QStringLiteral("dumpReg.txt")}));
        QCOMPARE(readFile(data.filePath(QStringLiteral("RegBackup/a.reg"))), QByteArray("old a"));
        QCOMPARE(readFile(data.filePath(QStringLiteral("RegBackup/b.reg"))), QByteArray("new b"));
        QCOMPARE(readFile(data.filePath(QStringLiteral("FileRepair/kernel32.dll/x64/kernel32.dll"))),
                 QByteArray("dll"));
        QCOMPARE(readFile(data.filePath(QStringLiteral("option.ini"))), QByteArray("new settings"));
        // What could not move stays where it was: nothing is lost.
        QCOMPARE(readFile(program.filePath(QStringLiteral("RegBackup/b.reg"))), QByteArray("old b"));
        QCOMPARE(readFile(program.filePath(QStringLiteral("option.ini"))), QByteArray("old settings"));
        QCOMPARE(readFile(program.filePath(QStringLiteral("fixwarden"))), QByteArray("the program itself"));
    }

    // A link among the old names is not followed or moved, so the file it points to never reaches
    // the data folder. A program folder that equals the data folder apart from a trailing slash
    // counts as the same folder and moves nothing.
    void moveLeavesLinksAndTheSameFolderAlone()
    {
        QTemporaryDir program;
        QTemporaryDir data;
        QTemporaryDir elsewhere;
        QVERIFY(program.isValid() && data.isValid() && elsewhere.isValid());
        QVERIFY(writeFile(elsewhere.filePath(QStringLiteral("secret")), "not ours"));
        QVERIFY(
            QFile::link(elsewhere.filePath(QStringLiteral("secret")), program.filePath(QStringLiteral("option.ini"))));
        QVERIFY(writeFile(data.filePath(QStringLiteral("dumpFile.txt")), "dump"));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("option.ini is a link; it is not moved")));
        // An empty result together with the missing option.ini in the data folder shows the link
        // was neither copied nor recreated there.
        QVERIFY(DataFolder::moveFromProgramFolder(program.path(), data.path()).isEmpty());
        QVERIFY(!QFileInfo::exists(data.filePath(QStringLiteral("option.ini"))));
        // The second call shares one folder, so a move here would act on the folder's own
        // dumpFile.txt; the content check after it shows nothing happened to it.
        QVERIFY(DataFolder::moveFromProgramFolder(data.path(), data.path() + QStringLiteral("/")).isEmpty());
        QCOMPARE(readFile(data.filePath(QStringLiteral("dumpFile.txt"))), QByteArray("dump"));
    }

private:
    // True only when the file opened and every byte went out. WriteOnly truncates, so an existing
    // file is replaced, not extended.
    static bool writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        // A file that cannot be opened reads as "(missing)", which no write in these tests
        // produces, so a file that should not exist shows up clearly in a failed QCOMPARE.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }

    QByteArray m_savedData;
    QByteArray m_savedState;
};

// GUILESS: the tests run under QCoreApplication, with no display needed.
QTEST_GUILESS_MAIN(TestDataFolder)
#include "tst_datafolder.moc"

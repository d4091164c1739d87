// fixwarden-cli history and undo, run as their own process on a Windows 7 target: a repair that replaces a
// damaged system file from a healthy installation and cleans a registry entry is listed, undone (the damaged
// file back byte for byte, the entry back), marked undone and not undone twice; what may not be undone (an
// unknown repair, another installation's, a target that cannot be written) is refused and changes nothing.
//
// The program is copied with its rule database and check lists into a folder of its own, so settings,
// backups, kept copies and the history of these runs stay out of the build's program folder.

#include "support/pewriter.h"
#include "support/targetbuilder.h"
#include "support/testfileserver.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString kLayers = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers");
const QString kGoneProgram = QStringLiteral("C:\\Program Files\\Gone\\old.exe");
// On the check list of Windows 7 Professional x64.
const QString kDll = QStringLiteral("C:\\Windows\\System32\\advapi32.dll");

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QJsonObject json;
    bool parsed = false;
};

bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(source, target))
            return false;
    }
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A program file of Windows 7 SP1's build (7601), as the healthy installation holds it.
QByteArray goodDll()
{
    PeWriter pe;
    pe.machine = PeWriter::Amd64;
    pe.dll = true;
    pe.setVersion(6, 1, 7601, 17514);
    return pe.image() + "advapi32 of the healthy installation";
}

QJsonObject findingOf(const QJsonObject &json, const QString &category, const QString &name)
{
    for (const QJsonValue &c : json.value(QStringLiteral("categories")).toArray()) {
        if (c.toObject().value(QStringLiteral("category")).toString() != category)
            continue;
        for (const QJsonValue &f : c.toObject().value(QStringLiteral("findings")).toArray()) {
            if (f.toObject().value(QStringLiteral("name")).toString() == name)
                return f.toObject();
        }
    }
    return {};
}

QJsonArray records(const Run &history)
{
    return history.json.value(QStringLiteral("history")).toObject().value(QStringLiteral("records")).toArray();
}

} // namespace

class TstCliUndo final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_program;
    QTemporaryDir m_runtime;
    QTemporaryDir m_served;
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<TestFileServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dirs;
    std::unique_ptr<TargetBuilder> m_target;
    std::unique_ptr<TargetBuilder> m_healthy;

    QString program() const { return m_program.filePath(QStringLiteral("fixwarden-cli")); }

    static QByteArray describe(const Run &run)
    {
        return "exit " + QByteArray::number(run.exitCode) + "\n" + run.out + run.err;
    }

    // The program with --json on a target (the repaired one unless named).
    Run cli(QStringList arguments, const QString &target = QString()) const
    {
        arguments << QStringLiteral("--json") << QStringLiteral("--target")
                  << (target.isEmpty() ? m_target->root() : target) << QStringLiteral("--server")
                  << m_server->url(QStringLiteral("/base"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("FIXWARDEN_TARGET"));
        env.remove(QStringLiteral("FIXWARDEN_TARGET_USER"));
        env.remove(QStringLiteral("FIXWARDEN_UNVERIFIED_RESTORES"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("FIXWARDEN_DATA_DIR"), m_data->path());
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program(), arguments);
        Run run;
        if (!process.waitForStarted(10000))
            return run;
        process.closeWriteChannel();
        if (!process.waitForFinished(300000)) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
        run.parsed = error.error == QJsonParseError::NoError && document.isObject();
        run.json = document.object();
        return run;
    }

    // Repairs the system files and the registry with the healthy installation as the source; returns the
    // id of the repair the history recorded last.
    QString repair(const char *why)
    {
        const Run run = cli({QStringLiteral("repair"), QStringLiteral("--yes"), QStringLiteral("--only"),
                             QStringLiteral("system,registry"), QStringLiteral("--source"), m_healthy->root()});
        // The other files of the list are missing and neither source has them: exit 1 all the same.
        if (!run.parsed
            || findingOf(run.json, QStringLiteral("system"), kDll).value(QStringLiteral("status"))
                   != QLatin1String("fixed")) {
            qWarning("%s: %s", why, describe(run).constData());
            return QString();
        }
        const Run history = cli({QStringLiteral("history")});
        const QJsonArray list = records(history);
        return list.isEmpty() ? QString() : list.last().toObject().value(QStringLiteral("id")).toString();
    }

    QStringList registryFindings()
    {
        const Run scan = cli({QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("registry")});
        QStringList names;
        for (const QJsonValue &c : scan.json.value(QStringLiteral("categories")).toArray()) {
            for (const QJsonValue &f : c.toObject().value(QStringLiteral("findings")).toArray())
                names << f.toObject().value(QStringLiteral("name")).toString();
        }
        return names;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_program.isValid() && m_runtime.isValid() && m_served.isValid());
        const QString built = QStringLiteral(FIXWARDEN_PROGRAM_DIR);
        QVERIFY(QFile::copy(built + QStringLiteral("/fixwarden-cli"), program()));
        QVERIFY(QFile::copy(built + QStringLiteral("/dedazada.db"), m_program.filePath(QStringLiteral("dedazada.db"))));
        QVERIFY(copyTree(built + QStringLiteral("/os"), m_program.filePath(QStringLiteral("os"))));
        // A server without a list of files: nothing comes from it, the healthy installation gives the copy.
        m_server = std::make_unique<TestFileServer>(m_served.path());
        QVERIFY(m_server->start());
    }

    // A Windows 7 target whose advapi32.dll was zeroed by a power loss and which holds a compatibility
    // entry for a program that is gone; a healthy installation of the same Windows beside it.
    void init()
    {
        m_data = std::make_unique<QTemporaryDir>();
        m_dirs = std::make_unique<QTemporaryDir>();
        QVERIFY(m_data->isValid() && m_dirs->isValid());
        m_target = std::make_unique<TargetBuilder>(m_dirs->filePath(QStringLiteral("target")));
        m_target->useWindows(TargetBuilder::Windows7ProSP1x64);
        QVERIFY(
            m_target->setString(platform::RegRoot::LocalMachine, kLayers, kGoneProgram, QStringLiteral("WINXPSP3")));
        QVERIFY(m_target->write());
        QVERIFY(m_target->addFile(kDll, QByteArray(4096, '\0')));
        m_healthy = std::make_unique<TargetBuilder>(m_dirs->filePath(QStringLiteral("healthy")));
        // Another computer: its registry backups and repairs are not this target's.
        TargetBuilder::WindowsSpec other = TargetBuilder::spec(TargetBuilder::Windows7ProSP1x64);
        other.computerName = QStringLiteral("HEALTHY-PC");
        m_healthy->useWindows(other);
        QVERIFY(m_healthy->write());
        QVERIFY(m_healthy->addFile(kDll, goodDll()));
    }

    void cleanup()
    {
        m_target.reset();
        m_healthy.reset();
        m_dirs.reset();
        m_data.reset();
    }

    // The whole way: the repair is listed with its backup and the kept file, undo puts both back, the record
    // says undone, and a second undo is refused and changes nothing.
    void undoPutsTheRepairBack()
    {
        // Readable by its owner's group only: the copy put in and the file put back keep that.
        const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
        QVERIFY(QFile::setPermissions(m_target->hostPath(kDll), mode));
        const QString id = repair("repair");
        QVERIFY(!id.isEmpty());
        QCOMPARE(readFile(m_target->hostPath(kDll)), goodDll());
        QCOMPARE(QFile::permissions(m_target->hostPath(kDll)) & ~QFile::Permissions(QFile::ReadUser | QFile::WriteUser),
                 mode);
        QVERIFY(!registryFindings().contains(kGoneProgram));

        const Run listed = cli({QStringLiteral("history")});
        QVERIFY2(listed.parsed && listed.exitCode == 0, describe(listed).constData());
        QCOMPARE(records(listed).size(), 1);
        const QJsonObject record = records(listed).at(0).toObject();
        QCOMPARE(record.value(QStringLiteral("trigger")).toString(), QStringLiteral("command line"));
        QVERIFY(record.value(QStringLiteral("canUndo")).toBool());
        QVERIFY(!record.value(QStringLiteral("undone")).toBool());
        QVERIFY2(QFileInfo::exists(record.value(QStringLiteral("registryBackup")).toString()),
                 describe(listed).constData());
        const QJsonArray kept = record.value(QStringLiteral("damagedFiles")).toArray();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.at(0).toObject().value(QStringLiteral("original")).toString(), kDll);
        QCOMPARE(readFile(kept.at(0).toObject().value(QStringLiteral("kept")).toString()), QByteArray(4096, '\0'));

        const Run undo = cli({QStringLiteral("undo"), id});
        QVERIFY2(undo.parsed && undo.exitCode == 0, describe(undo).constData());
        const QJsonObject result = undo.json.value(QStringLiteral("undo")).toObject();
        QVERIFY(result.value(QStringLiteral("ok")).toBool());
        QVERIFY(result.value(QStringLiteral("registryRestored")).toBool());
        QCOMPARE(result.value(QStringLiteral("filesBack")).toArray(), QJsonArray{kDll});
        QCOMPARE(readFile(m_target->hostPath(kDll)), QByteArray(4096, '\0'));
        QCOMPARE(QFile::permissions(m_target->hostPath(kDll)) & ~QFile::Permissions(QFile::ReadUser | QFile::WriteUser),
                 mode);
        QVERIFY(registryFindings().contains(kGoneProgram));

        const Run after = cli({QStringLiteral("history")});
        const QJsonObject undone = records(after).at(0).toObject();
        QVERIFY(undone.value(QStringLiteral("undone")).toBool());
        QVERIFY(!undone.value(QStringLiteral("canUndo")).toBool());
        QCOMPARE(undone.value(QStringLiteral("undoResult")).toString(),
                 result.value(QStringLiteral("result")).toString());

        // Put right again by hand; a second undo must not bring the damage back.
        QVERIFY(m_target->addFile(kDll, goodDll()));
        const Run again = cli({QStringLiteral("undo"), id});
        QVERIFY2(again.parsed && again.exitCode == 1, describe(again).constData());
        QVERIFY2(again.json.value(QStringLiteral("error")).toString().contains(QStringLiteral("undone already")),
                 describe(again).constData());
        QCOMPARE(readFile(m_target->hostPath(kDll)), goodDll());
    }

    // The same file replaced twice on one day: each repair's record names the copy it kept, so undoing the
    // later one brings back what that repair found, not what the first one found.
    void secondRepairOfADayKeepsItsOwnCopy()
    {
        QVERIFY(!repair("first repair").isEmpty());
        const QByteArray truncated = goodDll().left(300);
        QVERIFY(m_target->addFile(kDll, truncated));
        const QString second = repair("second repair");
        QVERIFY(!second.isEmpty());
        const Run undo = cli({QStringLiteral("undo"), second});
        QVERIFY2(undo.parsed && undo.exitCode == 0, describe(undo).constData());
        QCOMPARE(readFile(m_target->hostPath(kDll)), truncated);
    }

    // What may not be undone is refused with the reason, and nothing on any target changes.
    void refusedUndoChangesNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown repair") << "unknown" << 1 << "the history holds no repair";
        QTest::newRow("another installation") << "elsewhere" << 1 << "was made on another installation";
        QTest::newRow("hibernated target") << "hibernated" << 3 << "Fast Startup";
    }
    void refusedUndoChangesNothing()
    {
        QFETCH(QString, how);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        const QString id = repair("repair");
        QVERIFY(!id.isEmpty());
        QString target;
        QString undone = id;
        if (how == QLatin1String("unknown"))
            undone = QStringLiteral("20000101-000000");
        else if (how == QLatin1String("elsewhere"))
            target = m_healthy->root();
        else
            QVERIFY(m_target->addFile(QStringLiteral("C:\\hiberfil.sys"), QByteArray("HIBR").append(4092, '\x11')));

        const Run undo = cli({QStringLiteral("undo"), undone}, target);
        QVERIFY2(undo.parsed && undo.exitCode == exitCode, describe(undo).constData());
        QVERIFY2(undo.json.value(QStringLiteral("error")).toString().contains(error), describe(undo).constData());
        QCOMPARE(readFile(m_target->hostPath(kDll)), goodDll());
        QCOMPARE(readFile(m_healthy->hostPath(kDll)), goodDll());
        QFile::remove(m_target->hostPath(QStringLiteral("C:\\hiberfil.sys")));
        const Run listed = cli({QStringLiteral("history")});
        QVERIFY(!records(listed).at(0).toObject().value(QStringLiteral("undone")).toBool());
    }

    void usageOfHistoryAndUndo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("undo without id") << QStringList{QStringLiteral("undo")} << 2;
        QTest::newRow("undo with two ids")
            << QStringList{QStringLiteral("undo"), QStringLiteral("a"), QStringLiteral("b")} << 2;
        QTest::newRow("history with an argument") << QStringList{QStringLiteral("history"), QStringLiteral("x")} << 2;
        QTest::newRow("empty history") << QStringList{QStringLiteral("history")} << 0;
    }
    void usageOfHistoryAndUndo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        const Run run = cli(arguments);
        QVERIFY2(run.parsed && run.exitCode == exitCode, describe(run).constData());
        if (exitCode == 0)
            QCOMPARE(records(run), QJsonArray());
    }
};

QTEST_GUILESS_MAIN(TstCliUndo)
#include "tst_cliundo.moc"

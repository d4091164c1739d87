// fixwarden-cli run as its own process, as a script runs it: on ready-made targets, against the file server
// on loopback, with the JSON on stdout checked rather than the human text.
//
// The program is copied with its rule database and check lists into a folder of its own, so settings,
// backups and downloads of these runs stay out of the build's program folder.

#include "support/archivewriter.h"
#include "support/hivefile.h"
#include "support/pewriter.h"
#include "support/targetbuilder.h"
#include "support/testfileserver.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <signal.h>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Runs the fixwarden-cli executable as a child process with a controlled environment and checks
// its exit code, the JSON it prints on stdout, and what it changed on a fixture target.
// initTestCase copies the program, its rule database and the os check lists into m_program and
// starts a TestFileServer on m_served. Before each test, init builds a fresh Windows 7 target with
// one stale compatibility value, one kept value, a Run entry and a junk file, and cleanup drops
// that target and the server's rules. Most tests call cli(), which adds --json, --target and
// --server, and then runProgram(), which fills a Run; category, findingNames and statuses pick one
// category's findings out of that JSON. The exit codes the tests expect are 0 for a run that ends
// with nothing left, 1 for findings or a failed step, 2 for a usage error and 3 for a refused run.
const QString kLayers = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers");
const QString kGoneProgram = QStringLiteral("C:\\Program Files\\Gone\\old.exe");
const QString kKeptProgram = QStringLiteral("C:\\Program Files\\Kept\\app.exe");
const QString kJunk = QStringLiteral("C:\\Windows\\Temp\\setup-left.tmp");
const QString kRunKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");

// Outcome of one run. exitCode stays -1 when the process did not start, ran past the time limit or
// did not exit normally. parsed is true only when the whole of stdout is one JSON object;
// otherwise json is an empty object.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QJsonObject json;
    bool parsed = false;
};

// Copies every file below from into to, keeping each file's path relative to from, and stops with
// false at the first copy that fails. QFile::copy does not overwrite, so the target folder must
// not already hold the files. Only files are walked, so empty folders are not recreated.
bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // Cuts the length of from off the source path, e.g. from "/b/os" and source
        // "/b/os/win7/x.txt" give to + "/win7/x.txt".
        const QString target = to + source.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        // mkpath on the line above creates each parent folder before its first file is copied,
        // because the copy fails when the parent is missing.
        if (!QFile::copy(source, target))
            return false;
    }
    return true;
}

// Files older than a day: younger ones are never junk.
bool age(const QString &hostPath)
{
    // Dates the file three days back, well past the one-day limit. setFileTime works only on an
    // open file, which is why the file is opened read-write. The result is false when the file
    // cannot be opened or its time cannot be set.
    QFile file(hostPath);
    return file.open(QIODevice::ReadWrite)
           && file.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime);
}

// Linear search of the "categories" array, where the first entry whose "category" matches wins.
// The result is an empty object when there is no such entry, or no array at all, as in a usage
// error's JSON.
QJsonObject category(const QJsonObject &json, const QString &name)
{
    for (const QJsonValue &value : json.value(QStringLiteral("categories")).toArray()) {
        if (value.toObject().value(QStringLiteral("category")).toString() == name)
            return value.toObject();
    }
    return {};
}

// Finding names in the order the program wrote them; an empty list when the category is absent.
QStringList findingNames(const QJsonObject &json, const QString &name)
{
    QStringList names;
    for (const QJsonValue &value : category(json, name).value(QStringLiteral("findings")).toArray())
        names << value.toObject().value(QStringLiteral("name")).toString();
    return names;
}

// Returns an empty array both for an unreadable file and for an empty one, and parsing either
// gives a null document.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Distinct statuses in the order they are first seen, so a category whose every finding was fixed
// yields exactly {"fixed"}, and a mix yields more than one entry.
QStringList statuses(const QJsonObject &json, const QString &name)
{
    QStringList list;
    for (const QJsonValue &value : category(json, name).value(QStringLiteral("findings")).toArray())
        list << value.toObject().value(QStringLiteral("status")).toString();
    list.removeDuplicates();
    return list;
}

} // namespace

// Every test slot runs against the fresh target made by init, while the program folder, the data
// folder and the server last for the whole run. Settings written to m_data therefore carry over
// from one test to the next unless a test removes them.
class TstCli final : public QObject {
    Q_OBJECT

private:
    // Holds the copied program, dedazada.db and os/. Relative paths the program reports, such as
    // checkList, resolve against this folder.
    QTemporaryDir m_program;
    // Used as XDG_RUNTIME_DIR for every run, and also holds the ignore files that the tests write.
    QTemporaryDir m_runtime;
    // Used as FIXWARDEN_DATA_DIR: option.ini and fixwarden/history.json land here. Tests that read
    // settings remove option.ini first, because earlier tests may have left one.
    QTemporaryDir m_data;
    // Root folder the server publishes. A file written at m_served + "/base" + serverFolder +
    // relative path appears at server() + serverFolder + relative path.
    QTemporaryDir m_served;
    // Created in initTestCase, so server() and cli() must not be used before it runs.
    std::unique_ptr<TestFileServer> m_server;
    // init replaces this and m_target for each test. m_target builds inside this folder, so
    // cleanup resets m_target first.
    std::unique_ptr<QTemporaryDir> m_targetDir;
    std::unique_ptr<TargetBuilder> m_target;

    // The copy in m_program, never the program in the build folder, so settings and downloads stay
    // in the test's folders.
    QString program() const { return m_program.filePath(QStringLiteral("fixwarden-cli")); }
    // detect reports a serverUrl equal to this plus its serverFolder, as detectNamesTheEdition
    // checks.
    QString server() const { return m_server->url(QStringLiteral("/base")); }

    // Starts from the caller's environment but removes the three FIXWARDEN variables a shell might
    // have set, so no run inherits a target, a user or permission for unverified restores. It then
    // points the runtime and data folders at this test's temporary folders.
    QProcessEnvironment environment(const QStringList &extra = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("FIXWARDEN_TARGET"));
        env.remove(QStringLiteral("FIXWARDEN_TARGET_USER"));
        env.remove(QStringLiteral("FIXWARDEN_UNVERIFIED_RESTORES"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("FIXWARDEN_DATA_DIR"), m_data.path());
        // The fixture's files all arrived a moment ago, by their change times: junk of any age.
        env.insert(QStringLiteral("FIXWARDEN_JUNK_MIN_AGE"), QStringLiteral("0"));
        // Each entry is split at its first '=', e.g. "FIXWARDEN_DATA_DIR=/tmp/a=b" sets
        // FIXWARDEN_DATA_DIR to "/tmp/a=b". A later entry for the same name replaces an earlier
        // one, and "NAME=" sets an empty value.
        for (const QString &pair : extra)
            env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        return env;
    }

    // Starts the program, feeds input on stdin, waits up to five minutes and then collects both
    // output streams after the process ends. On a start failure or a timeout, the Run keeps
    // exitCode -1 and no output, which every QVERIFY2 on parsed or exitCode then reports through
    // describe().
    Run runProgram(const QString &executable, const QStringList &arguments, const QStringList &extraEnv = {},
                   const QByteArray &input = QByteArray()) const
    {
        QProcess process;
        process.setProcessEnvironment(environment(extraEnv));
        process.start(executable, arguments);
        Run run;
        if (!process.waitForStarted(10000))
            return run;
        // stdin is closed right after the input, so a prompt reading it sees end of input; with
        // the default empty input that is the "no answer" case of repairAsksFirst.
        process.write(input);
        process.closeWriteChannel();
        // A run that hangs is killed and then reaped with waitForFinished, so no child process
        // outlives the test.
        if (!process.waitForFinished(300000)) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        // A crash or a death by signal maps to -1, so it cannot be mistaken for any exit code a
        // test expects.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
        // A JSON array, trailing text after the object, or an empty stdout leaves parsed false.
        run.parsed = error.error == QJsonParseError::NoError && document.isObject();
        run.json = document.object();
        return run;
    }

    // The program on the current target, with --json.
    Run cli(QStringList arguments, const QStringList &extraEnv = {}, const QByteArray &input = QByteArray()) const
    {
        arguments << QStringLiteral("--json") << QStringLiteral("--target") << m_target->root()
                  << QStringLiteral("--server") << server();
        return runProgram(program(), arguments, extraEnv, input);
    }

    // A whole program file, as a system file in place must be.
    static QByteArray wholeProgram()
    {
        // systemFilesRestoredFromServer serves this image with "served" appended, so the served
        // copy differs from the files placed directly on the target.
        PeWriter pe;
        pe.machine = PeWriter::Amd64;
        return pe.image();
    }

    // Maps a Windows path on the target, e.g. kJunk, to its host file through hostPath and checks
    // that it exists.
    bool onTarget(const QString &path) const { return QFileInfo::exists(m_target->hostPath(path)); }

    // Failure text holding the exit code, then stdout, then stderr.
    static QByteArray describe(const Run &run) { return "exit " + QByteArray::number(run.exitCode) + "\n" + run.out + run.err; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_program.isValid() && m_runtime.isValid() && m_data.isValid() && m_served.isValid());
        // FIXWARDEN_PROGRAM_DIR is a compile-time string naming the build's program folder.
        const QString built = QStringLiteral(FIXWARDEN_PROGRAM_DIR);
        QVERIFY(QFile::copy(built + QStringLiteral("/fixwarden-cli"), program()));
        QVERIFY(QFile::copy(built + QStringLiteral("/dedazada.db"), m_program.filePath(QStringLiteral("dedazada.db"))));
        // The os tree is copied whole, because detect names a check list below it, e.g.
        // "os\\win11\\win11_x64_pro.txt".
        QVERIFY(copyTree(built + QStringLiteral("/os"), m_program.filePath(QStringLiteral("os"))));
        // The server starts only after every copy has succeeded, because a failed QVERIFY returns
        // from this slot before reaching it.
        m_server = std::make_unique<TestFileServer>(m_served.path());
        QVERIFY(m_server->start());
    }

    // A Windows 7 target with one finding of each of the registry and disk scans beside entries that
    // are fine, and a startup entry.
    void init()
    {
        // A new temporary folder for each test means no repair can leak into the next test.
        m_targetDir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_targetDir->isValid());
        m_target = std::make_unique<TargetBuilder>(m_targetDir->path());
        m_target->useWindows(TargetBuilder::Windows7ProSP1x64);
        QVERIFY(m_target->addFile(kKeptProgram));
        // Both Layers values carry the same data, but only kGoneProgram names a file that is not
        // on the target, so the registry scan reports exactly one finding.
        QVERIFY(m_target->setString(platform::RegRoot::LocalMachine, kLayers, kGoneProgram, QStringLiteral("WINXPSP3")));
        QVERIFY(m_target->setString(platform::RegRoot::LocalMachine, kLayers, kKeptProgram, QStringLiteral("WINXPSP3")));
        QVERIFY(m_target->setString(platform::RegRoot::LocalMachine, kRunKey, QStringLiteral("KeptApp"),
                                    QStringLiteral("\"") + kKeptProgram + QStringLiteral("\" /tray")));
        // The hives are written before the junk file is added and aged; tests that change the
        // registry later call write() again.
        QVERIFY(m_target->write());
        // 4096 bytes is what scanJsonCarriesDetails expects as its size, and 4096 / 1048576 ≈
        // 0.0039 rounds to the "0.00MB" that partialScanKeepsOtherCounts reads.
        QVERIFY(m_target->addFile(kJunk, QByteArray(4096, 'j')));
        QVERIFY(age(m_target->hostPath(kJunk)));
    }

    void cleanup()
    {
        // The builder goes before its folder, and the server's rules are cleared so the stall rule
        // of interruptStopsAtASafePoint does not reach later tests. Files written to m_served
        // stay.
        m_target.reset();
        m_targetDir.reset();
        m_server->clearRules();
    }

    void detectNamesTheEdition()
    {
        // detect on the Windows 7 fixture exits 0 and puts its results under the "detect" key.
        const Run run = cli({QStringLiteral("detect")});
        QVERIFY2(run.parsed && run.exitCode == 0, describe(run).constData());
        const QJsonObject detect = run.json.value(QStringLiteral("detect")).toObject();
        QCOMPARE(detect.value(QStringLiteral("edition")).toString(),
                 QStringLiteral("Windows 7 Professional Service Pack 1 64Bit"));
        // 611 and 64 are what the program reports for the Windows 7 Professional SP1 x64 preset.
        QCOMPARE(detect.value(QStringLiteral("versionCode")).toInt(), 611);
        QCOMPARE(detect.value(QStringLiteral("width")).toInt(), 64);
        // checkList is relative to the program folder and uses backslashes, so it is turned into
        // '/' before the host check; replace works on the temporary copy that toString returns.
        QVERIFY(QFileInfo::exists(m_program.filePath(
            detect.value(QStringLiteral("checkList")).toString().replace(QLatin1Char('\\'), QLatin1Char('/')))));
        QCOMPARE(detect.value(QStringLiteral("serverUrl")).toString(),
                 server() + detect.value(QStringLiteral("serverFolder")).toString());
    }

    // Windows 11 (whose hives say "Windows 10 Pro") and Windows on ARM, named as themselves; ARM has no list, and
    // the system scan says so instead of reporting a clean system.
    void windows11AndArmAreNamed_data()
    {
        // The preset goes through the table as an int and is cast back to TargetBuilder::Preset in
        // the test.
        QTest::addColumn<int>("preset");
        QTest::addColumn<QString>("edition");
        QTest::addColumn<QString>("checkList");
        QTest::addColumn<QString>("skipped");
        // An empty skipped value means the system category lists no skipped lines and the text
        // report has no "system: skipped" line.
        QTest::newRow("11 pro x64") << int(TargetBuilder::Windows11Prox64) << "Windows 11 Professional 64Bit"
                                    << "os\\win11\\win11_x64_pro.txt" << QString();
        // The ARM row expects no check list and exactly one skipped line, which is the reason.
        QTest::newRow("11 pro arm64") << int(TargetBuilder::Windows11ProArm64) << "Windows 11 Professional ARM64"
                                      << QString() << "no list of system files for Windows on ARM yet";
    }

    void windows11AndArmAreNamed()
    {
        QFETCH(int, preset);
        QFETCH(QString, edition);
        QFETCH(QString, checkList);
        QFETCH(QString, skipped);
        // This test uses its own target rather than init's fixture, and runs without --server.
        QTemporaryDir otherDir;
        QVERIFY(otherDir.isValid());
        TargetBuilder other(otherDir.path());
        other.useWindows(TargetBuilder::Preset(preset));
        QVERIFY(other.write());
        const QStringList target{QStringLiteral("--json"), QStringLiteral("--target"), other.root()};

        const Run detect = runProgram(program(), QStringList{QStringLiteral("detect")} + target);
        QVERIFY2(detect.parsed && detect.exitCode == 0, describe(detect).constData());
        const QJsonObject found = detect.json.value(QStringLiteral("detect")).toObject();
        QCOMPARE(found.value(QStringLiteral("edition")).toString(), edition);
        QCOMPARE(found.value(QStringLiteral("checkList")).toString(), checkList);
        QCOMPARE(found.value(QStringLiteral("width")).toInt(), 64);

        // found is 0 in both rows; for ARM it is 0 because nothing could be checked, which the
        // skipped line then says.
        const Run scan = runProgram(program(), QStringList{QStringLiteral("scan"), QStringLiteral("--only"),
                                                           QStringLiteral("system")} + target);
        QVERIFY2(scan.parsed && scan.exitCode == 0, describe(scan).constData());
        const QJsonObject system = category(scan.json, QStringLiteral("system"));
        QCOMPARE(system.value(QStringLiteral("found")).toInt(), 0);
        // QJsonArray{skipped} is an array holding the one reason string.
        QCOMPARE(system.value(QStringLiteral("skipped")).toArray(), skipped.isEmpty() ? QJsonArray() : QJsonArray{skipped});
        // Without --json, stdout is the human text report.
        const Run text = runProgram(program(), {QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("system"),
                                                QStringLiteral("--target"), other.root()});
        // For the x64 row the searched text is just "system: skipped, ", and it must be absent.
        QCOMPARE(text.out.contains("system: skipped, " + skipped.toUtf8()), !skipped.isEmpty());
    }

    // A target named in the environment by a relative path is taken from the folder the program was started
    // in, as --target is, although start-up makes the program folder the current folder.
    void relativeTargetInEnvironment()
    {
        // fileName is the target folder's last path component, and the process starts in its
        // parent folder. So the relative name in FIXWARDEN_TARGET points at the fixture only when
        // it is resolved against the start folder.
        const QFileInfo root(m_target->root());
        QProcess process;
        process.setProcessEnvironment(environment({QStringLiteral("FIXWARDEN_TARGET=") + root.fileName()}));
        process.setWorkingDirectory(root.absolutePath());
        process.start(program(), {QStringLiteral("detect"), QStringLiteral("--json")});
        // waitForFinished also returns false when the process never started, so a start failure
        // stops the test here.
        QVERIFY(process.waitForFinished(300000));
        const QByteArray out = process.readAllStandardOutput();
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                 (out + process.readAllStandardError()).constData());
        const QJsonObject json = QJsonDocument::fromJson(out).object();
        // The JSON "target" must be the absolute path, proving the relative name was resolved
        // against the start folder and not the program folder.
        QCOMPARE(json.value(QStringLiteral("target")).toString(), root.absoluteFilePath());
        QCOMPARE(json.value(QStringLiteral("detect")).toObject().value(QStringLiteral("edition")).toString(),
                 QStringLiteral("Windows 7 Professional Service Pack 1 64Bit"));
    }

    // Every document carries these fields with these types; scripts rely on the names.
    void jsonKeepsItsShape_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("fields");   // name:type, type one of s n b a o
        // Fields that every row's document must carry, each checked by the "name:type" rule.
        const QStringList common{QStringLiteral("command:s"), QStringLiteral("version:s"), QStringLiteral("exitCode:n")};
        QTest::newRow("detect") << QStringList{QStringLiteral("detect")}
                                << common + QStringList{QStringLiteral("target:s"), QStringLiteral("user:s"), QStringLiteral("detect:o")};
        QTest::newRow("scan") << QStringList{QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("registry,disk")}
                              << common + QStringList{QStringLiteral("target:s"), QStringLiteral("categories:a"), QStringLiteral("found:n")};
        // Without --yes and with an empty stdin the prompt gets no answer, so this row sees the
        // declined repair's document with repaired as a bool.
        QTest::newRow("repair declined")
            << QStringList{QStringLiteral("repair"), QStringLiteral("--only"), QStringLiteral("disk")}
            << common + QStringList{QStringLiteral("categories:a"), QStringLiteral("found:n"), QStringLiteral("repaired:b")};
        QTest::newRow("startup") << QStringList{QStringLiteral("startup"), QStringLiteral("list")}
                                 << common + QStringList{QStringLiteral("startup:o")};
        // "cpu" is not a category, so this row sees the usage error's document.
        QTest::newRow("usage error") << QStringList{QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("cpu")}
                                     << common + QStringList{QStringLiteral("error:s")};
    }

    void jsonKeepsItsShape()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, fields);
        // Each run shares init's fixture, so scan and repair rows have findings to list.
        const Run run = cli(arguments);
        QVERIFY2(run.parsed, describe(run).constData());
        // The exitCode in the JSON must match the process's real exit code.
        QCOMPARE(run.json.value(QStringLiteral("exitCode")).toInt(), run.exitCode);
        QCOMPARE(run.json.value(QStringLiteral("command")).toString(), arguments.first());
        // Laid out byte for byte as QJsonDocument lays out the same document, also where the finding lists
        // are written one finding at a time.
        QCOMPARE(run.out, QJsonDocument::fromJson(run.out).toJson(QJsonDocument::Indented));
        // JSON numbers come back from QJsonValue as doubles, hence isDouble for "n". A missing
        // field is undefined and fails every type.
        for (const QString &field : fields) {
            const QJsonValue value = run.json.value(field.section(QLatin1Char(':'), 0, 0));
            const QString type = field.section(QLatin1Char(':'), 1);
            const bool ok = (type == QLatin1String("s") && value.isString()) || (type == QLatin1String("n") && value.isDouble())
                            || (type == QLatin1String("b") && value.isBool()) || (type == QLatin1String("a") && value.isArray())
                            || (type == QLatin1String("o") && value.isObject());
            QVERIFY2(ok, qPrintable(field + QLatin1Char('\n') + QString::fromUtf8(run.out)));
        }
        // Only the scan and repair rows have categories; for the rest this loop walks an empty
        // array.
        for (const QJsonValue &entry : run.json.value(QStringLiteral("categories")).toArray()) {
            const QJsonObject object = entry.toObject();
            // found, fixed and failed are numbers in every category, also on a plain scan.
            for (const char *key : {"found", "fixed", "failed"})
                QVERIFY2(object.value(QLatin1String(key)).isDouble(), key);
            QVERIFY(object.value(QStringLiteral("category")).isString());
            for (const QJsonValue &finding : object.value(QStringLiteral("findings")).toArray()) {
                QVERIFY(finding.toObject().value(QStringLiteral("name")).isString());
                QVERIFY(finding.toObject().value(QStringLiteral("status")).isString());
            }
        }
    }

    void scanListsFindingsPerCategory()
    {
        // Exit 1 because the fixture has a registry finding and a disk finding.
        const Run run = cli({QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("registry,disk")});
        QVERIFY2(run.parsed && run.exitCode == 1, describe(run).constData());
        QCOMPARE(findingNames(run.json, QStringLiteral("registry")), QStringList{kGoneProgram});
        QCOMPARE(findingNames(run.json, QStringLiteral("disk")), QStringList{kJunk});
        QCOMPARE(statuses(run.json, QStringLiteral("disk")), QStringList{QStringLiteral("found")});
        // A category left out by --only is absent from the JSON, not listed with zero findings.
        QVERIFY(category(run.json, QStringLiteral("system")).isEmpty());
        // A scan changes nothing.
        QVERIFY(onTarget(kJunk));
    }

    // Each finding says where it is and why it was flagged, beside its name and status: one scan of all three
    // categories, checked against a table of fields per category. The disk also gives its space per rule.
    void scanJsonCarriesDetails()
    {
        // No --only here, so the system category is scanned too. The Windows 7 fixture lacks
        // system files, so every .first() below has a finding to take.
        const Run run = cli({QStringLiteral("scan")});
        QVERIFY2(run.parsed && run.exitCode == 1, describe(run).constData());
        // The first finding of each category; for the system category that is one of the missing
        // files.
        const QJsonObject system =
            category(run.json, QStringLiteral("system")).value(QStringLiteral("findings")).toArray().first().toObject();
        const QJsonObject registry = category(run.json, QStringLiteral("registry"))
                                         .value(QStringLiteral("findings"))
                                         .toArray()
                                         .first()
                                         .toObject();
        const QJsonObject disk =
            category(run.json, QStringLiteral("disk")).value(QStringLiteral("findings")).toArray().first().toObject();
        // missing is a Windows path below C:\Windows, e.g. "C:\Windows\system32\a.dll", which maps
        // to serverUrl + "system32/a.dll".
        const QString missing = system.value(QStringLiteral("name")).toString();
        const QString folder = cli({QStringLiteral("detect")})
                                   .json.value(QStringLiteral("detect"))
                                   .toObject()
                                   .value(QStringLiteral("serverUrl"))
                                   .toString();
        // Drops the "C:\Windows\" prefix by its length and turns backslashes into '/' to form the
        // server path.
        const QString served = folder
                               + missing.mid(QStringLiteral("C:\\Windows\\").size())
                                     .replace(QLatin1Char('\\'), QLatin1Char('/'));

        // Each row names a finding by reference, a field and its expected value. QJsonValue
        // comparison treats 2 and 4096 as JSON numbers. The registry identity joins key and value
        // name with two backslashes, for example "registry:HKLM\<key>\\<value>".
        const struct {
            const QJsonObject &finding;
            const char *field;
            QJsonValue expected;
        } table[] = {
            {system, "path", missing},
            {system, "state", QStringLiteral("missing")},
            {system, "source", served},
            {system, "identity", QStringLiteral("system:") + missing},
            {registry, "name", kGoneProgram},
            {registry, "root", QStringLiteral("HKLM")},
            {registry, "key", kLayers},
            {registry, "value", kGoneProgram},
            {registry, "data", QStringLiteral("WINXPSP3")},
            {registry, "check", 2},
            {registry, "reason", QStringLiteral("names ") + kGoneProgram + QStringLiteral(", which is missing")},
            {registry, "missing", kGoneProgram},
            {registry, "identity", QStringLiteral("registry:HKLM\\") + kLayers + QStringLiteral("\\\\") + kGoneProgram},
            {disk, "path", kJunk},
            {disk, "folder", QStringLiteral("C:\\Windows\\Temp")},
            {disk, "size", 4096},
            {disk, "identity", QStringLiteral("disk:") + kJunk},
        };
        // On a mismatch the message names the field and prints the whole finding.
        for (const auto &row : table)
            QVERIFY2(row.finding.value(QLatin1String(row.field)) == row.expected,
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(row.field),
                                                             QString::fromUtf8(QJsonDocument(row.finding).toJson()))));
        // checkName must only be non-empty; its exact text is not fixed here.
        QVERIFY(!registry.value(QStringLiteral("checkName")).toString().isEmpty());

        // The junk's age is its latest time, to the second: here the change of its metadata when the fixture
        // dated it back, which is later than the modification time it was given.
        const QDateTime modified = QDateTime::fromString(disk.value(QStringLiteral("modified")).toString(),
                                                         Qt::ISODate);
        QVERIFY2(modified.isValid(), qPrintable(disk.value(QStringLiteral("modified")).toString()));
        const QFileInfo junk(m_target->hostPath(kJunk));
        // Both times go to whole seconds before the compare, so a sub-second difference does not
        // fail it.
        const QDateTime latest = qMax(junk.lastModified(), junk.metadataChangeTime());
        QCOMPARE(modified.toSecsSinceEpoch(), latest.toSecsSinceEpoch());
        const QString rule = disk.value(QStringLiteral("rule")).toString();
        QVERIFY(!rule.isEmpty());
        // The disk category has exactly one rule entry: the finding's rule, one file and 4096
        // bytes.
        QCOMPARE(category(run.json, QStringLiteral("disk")).value(QStringLiteral("rules")).toArray(),
                 (QJsonArray{QJsonObject{
                     {QStringLiteral("rule"), rule}, {QStringLiteral("files"), 1}, {QStringLiteral("size"), 4096}}}));
    }

    // Findings the user keeps are left out by scans and repairs: the ones of an --ignore file, and the ones of
    // the settings list, by the identity the JSON gives them. They stay on the target and in the hive.
    void ignoredFindingsAreLeftOut_data()
    {
        QTest::addColumn<bool>("fromSettings");
        QTest::newRow("--ignore file") << false;
        QTest::newRow("settings list") << true;
    }

    void ignoredFindingsAreLeftOut()
    {
        QFETCH(bool, fromSettings);
        // option.ini may remain from an earlier test, so it is removed before the run and again at
        // the end.
        const QString ini = m_data.filePath(QStringLiteral("option.ini"));
        QFile::remove(ini);
        // The key is lower-cased and the junk path upper-cased, so passing rows show that
        // identities match without regard to case.
        const QStringList identities{QStringLiteral("registry:HKLM\\") + kLayers.toLower() + QStringLiteral("\\\\")
                                         + kGoneProgram,
                                     QStringLiteral("disk:") + kJunk.toUpper()};
        // A repair with --yes that skips both ignored findings finds nothing, exits 0 and leaves
        // the junk file in place.
        QStringList arguments{QStringLiteral("repair"), QStringLiteral("--yes"), QStringLiteral("--only"),
                              QStringLiteral("registry,disk")};
        if (fromSettings) {
            QSettings settings(ini, QSettings::IniFormat);
            // The settings list is a JSON array stored as text in Option/IgnoreList.
            settings.setValue(QStringLiteral("Option/IgnoreList"),
                              QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(identities)).toJson()));
        } else {
            QFile file(m_runtime.filePath(QStringLiteral("keep.txt")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file starts with a '#' comment line and a blank line, and uses CRLF there but LF
            // after, so the reader must skip comments and blank lines and accept either line end.
            file.write("# kept on purpose\r\n\r\n" + identities.join(QLatin1Char('\n')).toUtf8() + "\n");
            file.close();
            arguments << QStringLiteral("--ignore") << file.fileName();
        }
        const Run repair = cli(arguments);
        QVERIFY2(repair.parsed && repair.exitCode == 0, describe(repair).constData());
        QCOMPARE(repair.json.value(QStringLiteral("found")).toInt(), 0);
        QVERIFY(onTarget(kJunk));
        // The follow-up scan gets no --ignore. The settings list still applies, while the file
        // row's findings come back; this also shows the repair deleted nothing.
        const Run scan = cli({QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("registry,disk")});
        QCOMPARE(findingNames(scan.json, QStringLiteral("registry")),
                 fromSettings ? QStringList() : QStringList{kGoneProgram});
        QCOMPARE(findingNames(scan.json, QStringLiteral("disk")), fromSettings ? QStringList() : QStringList{kJunk});
        QFile::remove(ini);
    }

    // A settings list that cannot be read is reported and set aside: the scan runs whole, the other settings
    // stay, and the damaged text is kept under its own key for whoever wants it back.
    void damagedIgnoreListIsSetAside()
    {
        const QString ini = m_data.filePath(QStringLiteral("option.ini"));
        QFile::remove(ini);
        // An array that is never closed, so it cannot be parsed.
        const QString damaged = QStringLiteral("[\"disk:C:\\\\x\", ");
        {
            QSettings settings(ini, QSettings::IniFormat);
            settings.setValue(QStringLiteral("Option/IgnoreList"), damaged);
            settings.setValue(QStringLiteral("Option/AutoRepair"), QStringLiteral("1"));
        }
        // The damaged list is dropped and the scan runs whole: exit 1 with the fixture's registry
        // finding present.
        const Run run = cli({QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("registry,disk")});
        QVERIFY2(run.parsed && run.exitCode == 1, describe(run).constData());
        QCOMPARE(findingNames(run.json, QStringLiteral("registry")), QStringList{kGoneProgram});
        QVERIFY(!run.json.value(QStringLiteral("ignoreListProblem")).toString().isEmpty());
        QVERIFY2(run.err.contains("ignore list"), run.err.constData());
        // A new QSettings reads back what the program wrote.
        QSettings settings(ini, QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("Option/AutoRepair")).toString(), QStringLiteral("1"));
        QCOMPARE(settings.value(QStringLiteral("Option/IgnoreListDamaged")).toString(), damaged);
        // The list itself is reset to an empty JSON array, while its old text is kept under
        // IgnoreListDamaged.
        QCOMPARE(settings.value(QStringLiteral("Option/IgnoreList")).toString(), QStringLiteral("[]"));
        QFile::remove(ini);
    }

    // Not on a terminal, no bar is drawn; --quiet leaves only the exit code.
    void outputWithoutTerminal_data()
    {
        QTest::addColumn<bool>("quiet");
        QTest::newRow("report") << false;
        QTest::newRow("quiet") << true;
    }

    void outputWithoutTerminal()
    {
        QFETCH(bool, quiet);
        // No --json, and stdout and stderr are pipes, so the program sees no terminal.
        QStringList arguments{QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("registry,disk"),
                              QStringLiteral("--target"), m_target->root()};
        if (quiet)
            arguments << QStringLiteral("--quiet");
        const Run run = runProgram(program(), arguments);
        QCOMPARE(run.exitCode, 1);
        // A carriage return on stderr would mean a progress bar was being redrawn in place.
        QVERIFY2(!run.err.contains('\r'), run.err.constData());
        // The plain report writes to stdout, while --quiet leaves both streams empty; the exit
        // code stays 1 because there are findings.
        QCOMPARE(run.out.isEmpty(), quiet);
        if (quiet)
            QVERIFY2(run.err.isEmpty(), run.err.constData());
    }

    // The counts the home page shows come from the last scan of each category: a scan that covers some
    // categories leaves the others' counts as they were.
    void partialScanKeepsOtherCounts()
    {
        // Starts from a settings file holding only a system count of 7.
        const QString ini = m_data.filePath(QStringLiteral("option.ini"));
        QFile::remove(ini);
        {
            QSettings settings(ini, QSettings::IniFormat);
            // "7" stands for a count left by an earlier system scan that this run does not cover.
            settings.setValue(QStringLiteral("Option/LastScanResult_SysErr"), QStringLiteral("7"));
        }
        const Run run = cli({QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("registry,disk")});
        QVERIFY2(run.parsed && run.exitCode == 1, describe(run).constData());
        QSettings settings(ini, QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("Option/LastScanResult_SysErr")).toString(), QStringLiteral("7"));
        // One registry finding gives "1".
        QCOMPARE(settings.value(QStringLiteral("Option/LastScanResult_RegErr")).toString(), QStringLiteral("1"));
        // The 4096-byte junk file gives "0.00MB", because 4096 / 1048576 ≈ 0.0039.
        QCOMPARE(settings.value(QStringLiteral("Option/LastScanResult_DiscErr")).toString(), QStringLiteral("0.00MB"));
    }

    // A user whose TEMP is the drive's root: the rule that would empty the drive is left out, and the report
    // says which and why, in its text and in its JSON; the rest of the clean goes on.
    void ruleLeftOutIsReported()
    {
        // TEMP in the user's Environment key is set to the drive root as an expandable string, and
        // write() puts it into the hives.
        QVERIFY(m_target->setString(platform::RegRoot::CurrentUser, QStringLiteral("Environment"), QStringLiteral("TEMP"),
                                    QStringLiteral("C:\\"), platform::RegExpandSz));
        QVERIFY(m_target->write());
        // boot.ini at the drive root, aged past the junk limit, is what a clean of TEMP would
        // take.
        QVERIFY(m_target->addFile(QStringLiteral("C:\\boot.ini"), QByteArray("[boot loader]")));
        QVERIFY(age(m_target->hostPath(QStringLiteral("C:\\boot.ini"))));
        // The exact line expected in both the JSON skipped array and the text report.
        const QString line = QStringLiteral("User temporary files (TEMP): not cleaned, its folder C:\\ is the root of drive C:");

        const Run repair = cli({QStringLiteral("repair"), QStringLiteral("--yes"), QStringLiteral("--only"), QStringLiteral("disk")});
        QVERIFY2(repair.parsed && repair.exitCode == 0, describe(repair).constData());
        // The repair still finds and removes kJunk through another rule; exit 0 because nothing is
        // left undone.
        QCOMPARE(findingNames(repair.json, QStringLiteral("disk")), QStringList{kJunk});
        QCOMPARE(category(repair.json, QStringLiteral("disk")).value(QStringLiteral("skipped")).toArray(),
                 QJsonArray{line});
        // The root file survives because the TEMP rule was left out.
        QVERIFY(onTarget(QStringLiteral("C:\\boot.ini")));
        QVERIFY(!onTarget(kJunk));

        const Run text = runProgram(program(), {QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("disk"),
                                                QStringLiteral("--target"), m_target->root()});
        // In the text report the skipped line is indented by two spaces after a "[skipped] " tag
        // and ends the line.
        QVERIFY2(text.out.contains("  [skipped] " + line.toUtf8() + "\n"), describe(text).constData());
    }

    // A key a rule names that cannot be read whole is reported as not read, with the reason, in the text
    // and the JSON: the other findings stand, and the key is never counted as clean.
    void keyNotReadIsReported()
    {
        // Three DWORD values are set so the key exists with a list of values that the patch can
        // then contradict.
        const QString shared = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs");
        for (int i = 0; i < 3; ++i)
            QVERIFY(m_target->setDword(platform::RegRoot::LocalMachine, shared, QStringLiteral("C:\\gone%1.dll").arg(i),
                                       1));
        QVERIFY(m_target->write());
        // The key's value count, 40 bytes before its name, set past anything its list holds.
        QVERIFY(testsupport::patchHiveBytes(m_target->hivePath(TargetBuilder::Software), "SharedDLLs",
                                            QByteArray("\xff\xff\x03\0", 4), -40));
        // The broken key does not stop the scan: the Layers finding is still reported and the exit
        // code is 1.
        const Run run = cli({QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("registry")});
        QVERIFY2(run.parsed && run.exitCode == 1, describe(run).constData());
        QCOMPARE(findingNames(run.json, QStringLiteral("registry")), QStringList{kGoneProgram});
        const QJsonArray
            skipped = category(run.json, QStringLiteral("registry")).value(QStringLiteral("skipped")).toArray();
        // Only the broken key is skipped.
        QCOMPARE(skipped.size(), 1);
        const QString line = skipped.first().toString();
        // Read as a little-endian 32-bit count, the patched bytes are 0x0003FFFF, which is 262143,
        // the number the reason must quote.
        QVERIFY2(line.startsWith(QStringLiteral("HKEY_LOCAL_MACHINE\\") + shared + QStringLiteral(": "))
                     && line.contains(QLatin1String("262143 values")),
                 qPrintable(line));
        const Run text = runProgram(program(),
                                    {QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("registry"),
                                     QStringLiteral("--target"), m_target->root()});
        // The same skipped line appears in the text report.
        QVERIFY2(text.out.contains("  [skipped] " + line.toUtf8() + "\n"), describe(text).constData());
    }

    // Repair, then a second scan finds nothing; the registry backup puts the deleted value back.
    void repairThenScanFindsNothing()
    {
        // Clean of registry and disk; the JSON names the .reg backup it wrote before deleting.
        const Run repair = cli({QStringLiteral("repair"), QStringLiteral("--yes"), QStringLiteral("--only"),
                                QStringLiteral("registry,disk")});
        QVERIFY2(repair.parsed && repair.exitCode == 0, describe(repair).constData());
        QCOMPARE(statuses(repair.json, QStringLiteral("registry")), QStringList{QStringLiteral("fixed")});
        QCOMPARE(statuses(repair.json, QStringLiteral("disk")), QStringList{QStringLiteral("fixed")});
        QVERIFY(!onTarget(kJunk));
        // The backup path must exist as a file after the repair.
        const QString backup = repair.json.value(QStringLiteral("registryBackup")).toString();
        QVERIFY2(QFileInfo::exists(backup), qPrintable(backup));

        // Exit 0 and found 0: nothing is left in the two categories that were cleaned.
        const Run scan = cli({QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("registry,disk")});
        QVERIFY2(scan.parsed && scan.exitCode == 0, describe(scan).constData());
        QCOMPARE(scan.json.value(QStringLiteral("found")).toInt(), 0);

        // restore-registry takes the backup path as its argument and puts the deleted Layers value
        // back.
        const Run restore = cli({QStringLiteral("restore-registry"), backup});
        QVERIFY2(restore.parsed && restore.exitCode == 0, describe(restore).constData());
        // The value is a finding again because its program file is still absent.
        const Run again = cli({QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("registry")});
        QCOMPARE(findingNames(again.json, QStringLiteral("registry")), QStringList{kGoneProgram});
    }

    // --report saves the run's report beside its JSON, the repair is recorded in the history of the data
    // folder as run from the command line, and a report that cannot be written is an error while the repair
    // stands.
    void repairSavesReportAndRecord()
    {
        // report.json is expected in the same folder as report.html.
        QTemporaryDir out;
        const QString html = out.filePath(QStringLiteral("report.html"));
        // Removing the history file leaves exactly one record after this repair.
        QFile::remove(m_data.filePath(QStringLiteral("fixwarden/history.json")));
        const Run repair = cli({QStringLiteral("repair"), QStringLiteral("--yes"), QStringLiteral("--only"),
                                QStringLiteral("registry,disk"), QStringLiteral("--report"), html});
        QVERIFY2(repair.parsed && repair.exitCode == 0, describe(repair).constData());
        // The report path given is echoed under "report".
        QCOMPARE(repair.json.value(QStringLiteral("report")).toString(), html);
        const QString page = QString::fromUtf8(readFile(html));
        QVERIFY(page.startsWith(QStringLiteral("<!DOCTYPE html>")));
        QVERIFY(page.contains(QStringLiteral("Repair report")));
        QVERIFY(page.contains(kGoneProgram));
        // found 2 counts the one registry finding and the one disk finding.
        const QJsonObject report = QJsonDocument::fromJson(readFile(out.filePath(QStringLiteral("report.json"))))
                                       .object();
        // The saved JSON and the record in the history file both name the same backup as the run's
        // own JSON.
        QCOMPARE(report.value(QStringLiteral("found")).toInt(), 2);
        QCOMPARE(report.value(QStringLiteral("registryBackup")).toString(),
                 repair.json.value(QStringLiteral("registryBackup")).toString());
        QCOMPARE(statuses(report, QStringLiteral("registry")), QStringList{QStringLiteral("fixed")});
        QCOMPARE(statuses(report, QStringLiteral("disk")), QStringList{QStringLiteral("fixed")});
        QCOMPARE(report.value(QStringLiteral("trigger")).toString(), QStringLiteral("command line"));

        const QJsonObject history = QJsonDocument::fromJson(
                                        readFile(m_data.filePath(QStringLiteral("fixwarden/history.json"))))
                                        .object();
        const QJsonArray records = history.value(QStringLiteral("records")).toArray();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0).toObject().value(QStringLiteral("trigger")).toString(), QStringLiteral("command line"));
        QCOMPARE(records.at(0).toObject().value(QStringLiteral("registryBackup")).toString(),
                 repair.json.value(QStringLiteral("registryBackup")).toString());

        // The "missing" folder does not exist, so the report cannot be written there.
        const QString nowhere = out.filePath(QStringLiteral("missing/report.html"));
        const Run scan = cli({QStringLiteral("scan"), QStringLiteral("--report"), nowhere});
        // A full scan would exit 1 anyway, because system files are missing on this target; the
        // error text is what shows the failed report.
        QVERIFY2(scan.parsed && scan.exitCode == 1, describe(scan).constData());
        QVERIFY2(
            scan.json.value(QStringLiteral("error")).toString().startsWith(QStringLiteral("the report was not saved")),
            describe(scan).constData());
    }

    // restore-registry writes only what a registry clean can have deleted (keys at or below the keys of the
    // registry rules), within Windows' limits, and all or nothing: a refused or failed restore leaves every
    // hive as it was and exits 1.
    void restoreWritesOnlyWhatACleanDeletes_data()
    {
        QTest::addColumn<QStringList>("body");  // the lines after the backup's header and target line
        QTest::addColumn<QString>("dirtyHive"); // a hive Windows did not close cleanly ("": none)
        QTest::addColumn<QString>("error");     // part of the error; "" for a restore that goes through
        // Section header in .reg syntax for the Layers key.
        const QString layers = QStringLiteral("[HKEY_LOCAL_MACHINE\\") + kLayers + QLatin1Char(']');
        // The user's Run key, which lands in the NTUSER.DAT hive.
        const QString userRun = QStringLiteral(
            "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]");
        // In .reg syntax backslashes are doubled, so this value's name is C:\Old\app.exe.
        const QString value = QStringLiteral("\"C:\\\\Old\\\\app.exe\"=\"WINXPSP3\"");
        // The Layers key plus 600 "\k" levels, past the limit of 512 levels.
        const QString deep = QStringLiteral("[HKEY_LOCAL_MACHINE\\") + kLayers
                             + QStringLiteral("\\k").repeated(600) + QLatin1Char(']');
        // The only row that is expected to go through: values under Layers and the user's Run key,
        // plus a new subkey below Layers.
        QTest::newRow("values and a key under the rules' keys")
            << QStringList{layers,
                           value,
                           userRun,
                           QStringLiteral("\"Tool\"=\"C:\\\\tool.exe\""),
                           QStringLiteral("[HKEY_LOCAL_MACHINE\\") + kLayers + QStringLiteral("\\Sub\\Deeper]"),
                           QStringLiteral("\"n\"=dword:00000007")}
            << QString() << QString();
        // A refused key that comes after a valid one, so a restore that wrote the valid part first
        // would change the SOFTWARE hive and fail the byte check.
        QTest::newRow("a service under SYSTEM, after a good key")
            << QStringList{layers, value,
                           QStringLiteral("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Evil]"),
                           QStringLiteral("\"ImagePath\"=\"C:\\\\evil.exe\"")}
            << QString() << "no registry clean deletes from";
        // .DEFAULT, HKCR, an unrelated SOFTWARE key and a parent of a rule's key are all outside
        // the keys of the registry rules.
        QTest::newRow("HKU .DEFAULT") << QStringList{
            QStringLiteral("[HKEY_USERS\\.DEFAULT\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]"),
            value} << QString() << "no registry clean deletes from";
        QTest::newRow("HKCR") << QStringList{QStringLiteral("[HKEY_CLASSES_ROOT\\exefile\\shell\\open\\command]"),
                                             QStringLiteral("@=\"C:\\\\evil.exe\"")}
                              << QString() << "no registry clean deletes from";
        QTest::newRow("SOFTWARE key no rule reads")
            << QStringList{QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]"), value} << QString()
            << "no registry clean deletes from";
        QTest::newRow("a rule key's parent")
            << QStringList{QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]"),
                           value}
            << QString() << "no registry clean deletes from";
        // 256 characters is one more than the longest key name allowed.
        QTest::newRow("key name of 256 characters")
            << QStringList{QStringLiteral("[HKEY_LOCAL_MACHINE\\") + kLayers + QLatin1Char('\\') + QString(256, 'k')
                               + QLatin1Char(']'),
                           value}
            << QString() << "key names have 1 to 255 characters";
        // A value name of 16,384 characters is past Windows' limits.
        QTest::newRow("value name of 16,384 characters")
            << QStringList{layers, QLatin1Char('"') + QString(16384, 'v') + QStringLiteral("\"=\"x\"")} << QString()
            << "past Windows' limits";
        QTest::newRow("600 levels") << QStringList{deep, value} << QString() << "deeper than the 512 levels";
        // The line holds 10 + 3 × 1638400 + 2 = 4,915,212 characters.
        QTest::newRow("a line longer than any entry")
            << QStringList{layers, QStringLiteral("\"Big\"=hex:") + QStringLiteral("00,").repeated(1600 * 1024)
                                       + QStringLiteral("00")}
            << QString() << "longer than any entry";
        // The user's key comes first, then SOFTWARE, which is marked dirty. The restore must fail
        // without NTUSER.DAT having been changed either.
        QTest::newRow("SOFTWARE cannot be written after NTUSER.DAT was")
            << QStringList{userRun, QStringLiteral("\"Tool\"=\"C:\\\\tool.exe\""), layers, value} << "SOFTWARE"
            << "the key HKEY_LOCAL_MACHINE";
    }

    void restoreWritesOnlyWhatACleanDeletes()
    {
        QFETCH(QStringList, body);
        QFETCH(QString, dirtyHive);
        QFETCH(QString, error);
        // A real backup gives the header and the line naming this target.
        const Run repair = cli(
            {QStringLiteral("repair"), QStringLiteral("--yes"), QStringLiteral("--only"), QStringLiteral("registry")});
        // A real registry repair on this target gives a backup whose first two lines are reused.
        QVERIFY2(repair.parsed && repair.exitCode == 0, describe(repair).constData());
        QFile real(repair.json.value(QStringLiteral("registryBackup")).toString());
        QVERIFY(real.open(QIODevice::ReadOnly));
        const QByteArray realBytes = real.readAll();
        // The backup is UTF-16 after a 2-byte mark, so the mark is skipped and the rest is read as
        // (size − 2) / 2 code units.
        const QStringList realLines = QString::fromUtf16(reinterpret_cast<const char16_t *>(realBytes.constData() + 2),
                                                         (realBytes.size() - 2) / 2)
                                          .split(QStringLiteral("\r\n"));
        QVERIFY(realLines.size() > 2);
        // Header, target line, a blank line, the row's lines and a final empty entry, so the text
        // ends with CRLF.
        const QString text = (QStringList{realLines[0], realLines[1], QString()} + body + QStringList{QString()})
                                 .join(QStringLiteral("\r\n"));
        const QString path = m_targetDir->filePath(QStringLiteral("crafted.reg"));
        QFile crafted(path);
        QVERIFY(crafted.open(QIODevice::WriteOnly));
        // Written like the real backup, with the FF FE mark and then the string's UTF-16 code
        // units.
        crafted.write("\xFF\xFE", 2);
        crafted.write(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        crafted.close();

        const QList<TargetBuilder::HiveFile> hives{TargetBuilder::Software, TargetBuilder::System,
                                                   TargetBuilder::Default, TargetBuilder::User,
                                                   TargetBuilder::UserClasses};
        // The dirty mark is made before the snapshot, so it counts as part of the hive as it was.
        if (dirtyHive == QLatin1String("SOFTWARE"))
            QVERIFY(testsupport::markHiveDirty(m_target->hivePath(TargetBuilder::Software)));
        // Snapshot of all five hives; a hive that cannot be opened is recorded as empty.
        QList<QByteArray> before;
        for (TargetBuilder::HiveFile hive : hives) {
            QFile f(m_target->hivePath(hive));
            before << (f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
        }

        const Run restore = cli({QStringLiteral("restore-registry"), path});
        QVERIFY2(restore.parsed, describe(restore).constData());
        // Exit 0 and "ok" true only for the row without an error.
        QCOMPARE(restore.exitCode, error.isEmpty() ? 0 : 1);
        QCOMPARE(restore.json.value(QStringLiteral("restore")).toObject().value(QStringLiteral("ok")).toBool(),
                 error.isEmpty());
        if (!error.isEmpty()) {
            // All or nothing: every hive must be byte for byte as before the restore.
            for (int i = 0; i < hives.size(); ++i) {
                QFile f(m_target->hivePath(hives[i]));
                QVERIFY(f.open(QIODevice::ReadOnly));
                QVERIFY2(f.readAll() == before[i], qPrintable(m_target->hivePath(hives[i])));
            }
            QVERIFY2(restore.json.value(QStringLiteral("error"))
                         .toString()
                         .startsWith(QStringLiteral("nothing was restored")),
                     describe(restore).constData());
            QVERIFY2(restore.json.value(QStringLiteral("error")).toString().contains(error),
                     describe(restore).constData());
            return;
        }
        // Checks the good row's values in the written hives through hivexsh.
        const QString software = m_target->hivePath(TargetBuilder::Software);
        // mid(9) drops "SOFTWARE\" (8 letters and a backslash), because paths inside the SOFTWARE
        // hive start below its root.
        QVERIFY(testsupport::hivexshValues(software, kLayers.mid(9))
                    .contains(QStringLiteral("\"C:\\\\Old\\\\app.exe\"=\"WINXPSP3\"")));
        // The new subkey holds exactly the one DWORD.
        QCOMPARE(testsupport::hivexshValues(software, kLayers.mid(9) + QStringLiteral("\\Sub\\Deeper")),
                 QStringList{QStringLiteral("\"n\"=dword:00000007")});
        QVERIFY(testsupport::hivexshValues(m_target->hivePath(TargetBuilder::User),
                                           QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run"))
                    .contains(QStringLiteral("\"Tool\"=\"C:\\\\tool.exe\"")));
    }

    // Without --yes the program asks; anything but yes leaves the target as it was.
    void repairAsksFirst_data()
    {
        // Only "y" on stdin lets the repair run. End of input and "n" both leave the junk file and
        // exit 1.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("junkLeft");
        QTest::newRow("no answer") << QByteArray() << 1 << true;
        QTest::newRow("n") << QByteArray("n\n") << 1 << true;
        QTest::newRow("y") << QByteArray("y\n") << 0 << false;
    }

    void repairAsksFirst()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, exitCode);
        QFETCH(bool, junkLeft);
        // The answer is fed on stdin; without --yes the program reads it.
        const Run run = cli({QStringLiteral("repair"), QStringLiteral("--only"), QStringLiteral("disk")}, {}, answer);
        QVERIFY2(run.parsed && run.exitCode == exitCode, describe(run).constData());
        // repaired is false on a declined repair.
        QCOMPARE(run.json.value(QStringLiteral("repaired")).toBool(), !junkLeft);
        QCOMPARE(onTarget(kJunk), junkLeft);
    }

    // System files: the missing ones come from the file server; one it does not have stays missing.
    void systemFilesRestoredFromServer()
    {
        // serverFolder locates this target's files on the server.
        const Run detect = cli({QStringLiteral("detect")});
        const QString folder = detect.json.value(QStringLiteral("detect")).toObject().value(QStringLiteral("serverFolder")).toString();
        const Run first = cli({QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("system")});
        QVERIFY2(first.parsed && first.exitCode == 1, describe(first).constData());
        const QStringList missing = findingNames(first.json, QStringLiteral("system"));
        // The test needs two missing files: one that the server will have and one that it will
        // not.
        QVERIFY(missing.size() >= 2);
        // All but two are put in place; the server has the first of those two.
        for (const QString &path : missing.mid(2))
            QVERIFY(m_target->addFile(path, wholeProgram()));
        const QString served = missing.at(0);
        const QString unserved = missing.at(1);
        const QString relative = served.mid(QStringLiteral("C:\\Windows\\").size()).replace(QLatin1Char('\\'), QLatin1Char('/'));
        // Only the first of the two is served, under m_served + "/base" + serverFolder + its path
        // below C:\Windows.
        QVERIFY(ServedFiles::write(m_served.path() + QStringLiteral("/base") + folder + relative, wholeProgram() + "served"));

        // FIXWARDEN_UNVERIFIED_RESTORES=1 is set for this run, because the loopback server's files
        // are not signed.
        const Run repair = cli({QStringLiteral("repair"), QStringLiteral("--yes"), QStringLiteral("--only"), QStringLiteral("system")},
                               {QStringLiteral("FIXWARDEN_UNVERIFIED_RESTORES=1")});
        // Exit 1 because one file could not be restored.
        QVERIFY2(repair.parsed && repair.exitCode == 1, describe(repair).constData());
        // Only the two files still missing are findings, in the same order as the scan listed
        // them.
        QCOMPARE(findingNames(repair.json, QStringLiteral("system")), (QStringList{served, unserved}));
        const QJsonArray findings = category(repair.json, QStringLiteral("system")).value(QStringLiteral("findings")).toArray();
        QCOMPARE(findings.at(0).toObject().value(QStringLiteral("status")).toString(), QStringLiteral("fixed"));
        QCOMPARE(findings.at(1).toObject().value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
        QVERIFY(onTarget(served));

        const Run after = cli({QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("system")});
        // A fresh scan finds only the file that was not served.
        QCOMPARE(findingNames(after.json, QStringLiteral("system")), QStringList{unserved});
    }

    // A damaged system file is listed beside the missing ones with its state and reason; the files that
    // could not be checked have a list of their own.
    void damagedSystemFilesShowTheirState()
    {
        const Run first = cli({QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("system")});
        const QStringList missing = findingNames(first.json, QStringLiteral("system"));
        QVERIFY2(missing.size() >= 2, describe(first).constData());
        // 4096 zero bytes at the first missing path turn that finding from missing into
        // zero-filled.
        QVERIFY(m_target->addFile(missing.at(0), QByteArray(4096, '\0')));

        const Run scan = cli({QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("system")});
        QVERIFY2(scan.parsed && scan.exitCode == 1, describe(scan).constData());
        const QJsonObject system = category(scan.json, QStringLiteral("system"));
        const QJsonArray findings = system.value(QStringLiteral("findings")).toArray();
        // The zeroed file is still a finding, so the count is the same as before.
        QCOMPARE(findings.size(), missing.size());
        for (const QJsonValue &value : findings) {
            const QJsonObject finding = value.toObject();
            // Only the zeroed file's state changes; every other finding stays "missing", and each
            // one carries a reason.
            const bool zeroed = finding.value(QStringLiteral("name")).toString() == missing.at(0);
            QCOMPARE(finding.value(QStringLiteral("state")).toString(),
                     zeroed ? QStringLiteral("zero-filled") : QStringLiteral("missing"));
            QVERIFY(!finding.value(QStringLiteral("reason")).toString().isEmpty());
        }
        // The unchecked list is an array whose length equals the top-level "unchecked" number.
        QVERIFY(system.value(QStringLiteral("unchecked")).isArray());
        QCOMPARE(system.value(QStringLiteral("unchecked")).toArray().size(), scan.json.value(QStringLiteral("unchecked")).toInt());
    }

    // Ctrl-C (SIGINT) or SIGTERM in the middle of a repair: the run stops at its next safe point and says so,
    // instead of dying with a file half written; the file whose download was under way is not on the target,
    // neither whole nor as a stub under its real name.
    void interruptStopsAtASafePoint_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void interruptStopsAtASafePoint()
    {
        QFETCH(int, signalNumber);
        // The first missing system file is the one whose download is stalled.
        const Run detect = cli({QStringLiteral("detect")});
        const QString folder = detect.json.value(QStringLiteral("detect")).toObject().value(QStringLiteral("serverFolder")).toString();
        const Run first = cli({QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("system")});
        const QStringList missing = findingNames(first.json, QStringLiteral("system"));
        QVERIFY2(!missing.isEmpty(), describe(first).constData());
        const QString stalled = missing.at(0);
        const QString relative = stalled.mid(QStringLiteral("C:\\Windows\\").size()).replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString served = QStringLiteral("/base") + folder + relative;
        // 64 KiB of 'M' is served for that file.
        QVERIFY(ServedFiles::write(m_served.path() + served, QByteArray(64 * 1024, 'M')));
        // The rule makes the server stall on that file, so the download is under way when the
        // signal comes.
        TestFileServer::Rule stall;
        stall.stallAfter = 1024;
        stall.stallTimes = -1;
        m_server->setRule(served, stall);
        // The server's request log is cleared, so the wait below sees only this run's request.
        m_server->clearRequests();

        // QProcess is used directly rather than runProgram, because the signal must be sent while
        // the program is running.
        QProcess process;
        process.setProcessEnvironment(environment({QStringLiteral("FIXWARDEN_UNVERIFIED_RESTORES=1")}));
        process.start(program(), {QStringLiteral("repair"), QStringLiteral("--yes"), QStringLiteral("--only"),
                                  QStringLiteral("system"), QStringLiteral("--json"), QStringLiteral("--target"),
                                  m_target->root(), QStringLiteral("--server"), server()});
        QVERIFY(process.waitForStarted(10000));
        // Waits until the server has seen a request for the stalled file, then signals the program
        // through POSIX kill.
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->requests(served).isEmpty(), 60000);
        QCOMPARE(::kill(static_cast<pid_t>(process.processId()), signalNumber), 0);
        QVERIFY(process.waitForFinished(60000));

        // NormalExit means the program handled the signal and exited; it was not killed by it.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QJsonObject json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        QCOMPARE(json.value(QStringLiteral("interrupted")).toBool(), true);
        QCOMPARE(json.value(QStringLiteral("repaired")).toBool(), true);
        QVERIFY(!onTarget(stalled));
        // Neither the file nor a ".fixwarden-part" file beside it may be left on the target.
        QVERIFY(!QFileInfo::exists(m_target->hostPath(stalled) + QStringLiteral(".fixwarden-part")));
    }

    void startupEntriesSwitchBothWays()
    {
        // disable is given "keptapp" in lower case, so matching the entry ignores case.
        const Run off = cli({QStringLiteral("startup"), QStringLiteral("disable"), QStringLiteral("keptapp")});
        QVERIFY2(off.parsed && off.exitCode == 0, describe(off).constData());
        // changed is true when the entry's state actually changed.
        QVERIFY(off.json.value(QStringLiteral("startup")).toObject().value(QStringLiteral("changed")).toBool());
        const Run list = cli({QStringLiteral("startup"), QStringLiteral("list")});
        const QJsonArray items = list.json.value(QStringLiteral("startup")).toObject().value(QStringLiteral("items")).toArray();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.at(0).toObject().value(QStringLiteral("id")).toString(), QStringLiteral("KeptApp"));
        QCOMPARE(items.at(0).toObject().value(QStringLiteral("enabled")).toBool(), false);
        QCOMPARE(items.at(0).toObject().value(QStringLiteral("location")).toString(), QStringLiteral("disabled"));
        QCOMPARE(items.at(0).toObject().value(QStringLiteral("program")).toString(), kKeptProgram);
        // toBool(true) makes an absent "missing" field fail the check against false.
        QCOMPARE(items.at(0).toObject().value(QStringLiteral("missing")).toBool(true), false);
        QCOMPARE(items.at(0).toObject().value(QStringLiteral("command")).toString(),
                 QStringLiteral("\"") + kKeptProgram + QStringLiteral("\" /tray"));

        // Enabling puts the entry back into HKLM, reported as the machine location.
        const Run on = cli({QStringLiteral("startup"), QStringLiteral("enable"), QStringLiteral("KeptApp")});
        QVERIFY2(on.parsed && on.exitCode == 0, describe(on).constData());
        const QJsonObject item = on.json.value(QStringLiteral("startup")).toObject().value(QStringLiteral("items")).toArray().at(0).toObject();
        QCOMPARE(item.value(QStringLiteral("enabled")).toBool(), true);
        QCOMPARE(item.value(QStringLiteral("root")).toString(), QStringLiteral("HKLM"));
        QCOMPARE(item.value(QStringLiteral("location")).toString(), QStringLiteral("machine"));

        // An unknown name is a failed action (exit 1), not a usage error (exit 2).
        const Run unknown = cli({QStringLiteral("startup"), QStringLiteral("disable"), QStringLiteral("NoSuchEntry")});
        QVERIFY2(unknown.parsed && unknown.exitCode == 1, describe(unknown).constData());
    }

    // Run as root or administrator, the program must not act on what another user could have changed: a
    // planted rule or check list, settings, or a data folder it restores from. Nothing runs, exit 3.
    void untrustedFilesRefuseTheRun_data()
    {
        QTest::addColumn<QString>("changed"); // "data", or a file below the program folder
        QTest::addColumn<QString>("command");
        QTest::newRow("data folder writable by all") << "data"
                                                     << "detect";
        QTest::newRow("rule database writable by all") << "dedazada.db"
                                                       << "scan";
        QTest::newRow("a check list writable by all") << "os/win7/win7_x64_pro.txt"
                                                      << "detect";
        QTest::newRow("fetch, which needs no target") << "data"
                                                      << "fetch";
    }

    void untrustedFilesRefuseTheRun()
    {
        QFETCH(QString, changed);
        QFETCH(QString, command);
        QTemporaryDir open;
        QVERIFY(open.isValid());
        // For "data" a new folder is opened to everyone and passed as the data folder; otherwise a
        // file in the copied program folder is opened to everyone.
        const QString path = changed == QLatin1String("data") ? open.path() : m_program.filePath(changed);
        // Adds write, execute and read for others.
        QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOther | QFileDevice::ExeOther
                                                | QFileDevice::ReadOther));
        QStringList arguments{command};
        if (command == QLatin1String("fetch"))
            arguments << QStringLiteral("fwfetch.dll");
        // The fetch row also gets --target from cli, although fetch needs none.
        const Run run = cli(arguments, {QStringLiteral("FIXWARDEN_DATA_DIR=")
                                        + (changed == QLatin1String("data") ? open.path() : m_data.path())});
        // Write and execute for others are taken back before any check, because a failing QVERIFY
        // returns at once and later tests would otherwise be refused too.
        QFile::setPermissions(path, QFile::permissions(path) & ~(QFileDevice::WriteOther | QFileDevice::ExeOther));
        // Exit 3 with the error naming the exact path that every user could write.
        QVERIFY2(run.parsed && run.exitCode == 3, describe(run).constData());
        const QString error = run.json.value(QStringLiteral("error")).toString();
        QVERIFY2(error.startsWith(QStringLiteral("refusing to work: ") + path
                                  + QStringLiteral(" is writable by every user")),
                 qPrintable(error));
        QVERIFY(!run.json.contains(QStringLiteral("detect")));
        // No os.dll may appear in the open folder.
        QVERIFY(!QFileInfo::exists(open.filePath(QStringLiteral("os.dll"))));
    }

    void fetchListsVariantsWithFolders()
    {
        // A Zip archive holding one file below an x64 folder.
        ArchiveWriter archive(ArchiveWriter::Zip);
        archive.addFile(QStringLiteral("x64/fwfetch.dll"), QByteArray(3 * 1024, 'x'));
        QDir().mkpath(m_served.path() + QStringLiteral("/base/dll/f"));
        // The Zip data is served as /base/dll/f/fwfetch.rar.
        QVERIFY(archive.write(m_served.path() + QStringLiteral("/base/dll/f/fwfetch.rar")));
        // The served folder is not signed: only with the check turned off is the archive unpacked, and the
        // result says so.
        const Run run = runProgram(program(), {QStringLiteral("fetch"), QStringLiteral("fwfetch.dll"), QStringLiteral("--json"),
                                               QStringLiteral("--server"), server()},
                                   {QStringLiteral("FIXWARDEN_UNVERIFIED_RESTORES=1")});
        // fetch runs without --target.
        QVERIFY2(run.parsed && run.exitCode == 0, describe(run).constData());
        const QJsonObject fetch = run.json.value(QStringLiteral("fetch")).toObject();
        // toBool(true) makes an absent "verified" field fail the check against false.
        QCOMPARE(fetch.value(QStringLiteral("verified")).toBool(true), false);
        const QJsonArray variants = fetch.value(QStringLiteral("variants")).toArray();
        QVERIFY(!variants.isEmpty());
        // Each variant's path must lie inside the fetch folder, in a subfolder named by the
        // variant's folder, and hold the 3072 bytes packed.
        for (const QJsonValue &variant : variants) {
            const QString path = variant.toObject().value(QStringLiteral("path")).toString();
            QVERIFY2(path.startsWith(fetch.value(QStringLiteral("folder")).toString()), qPrintable(path));
            QVERIFY(path.contains(QLatin1Char('/') + variant.toObject().value(QStringLiteral("folder")).toString() + QLatin1Char('/')));
            QCOMPARE(QFileInfo(path).size(), qint64(3 * 1024));
        }

        // The same fetch without FIXWARDEN_UNVERIFIED_RESTORES is refused because the list of
        // files is not signed.
        const Run unsigned_ = runProgram(program(), {QStringLiteral("fetch"), QStringLiteral("fwfetch.dll"), QStringLiteral("--json"),
                                                     QStringLiteral("--server"), server()});
        QVERIFY2(unsigned_.parsed && unsigned_.exitCode == 1, describe(unsigned_).constData());
        QVERIFY(unsigned_.json.value(QStringLiteral("error")).toString().startsWith(
            QStringLiteral("The file server's list of files is missing or not signed")));

        // A name the server does not offer also exits 1 with an error.
        const Run absent = runProgram(program(), {QStringLiteral("fetch"), QStringLiteral("nothere.dll"), QStringLiteral("--json"),
                                                  QStringLiteral("--server"), server()});
        QVERIFY2(absent.parsed && absent.exitCode == 1, describe(absent).constData());
        QVERIFY(!absent.json.value(QStringLiteral("error")).toString().isEmpty());
    }

    void usageErrorsExitTwo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Each row runs with only --json added and no target, so the usage error is the first
        // thing the program meets.
        QTest::newRow("no command") << QStringList{};
        QTest::newRow("unknown command") << QStringList{QStringLiteral("defrag")};
        QTest::newRow("unknown option") << QStringList{QStringLiteral("scan"), QStringLiteral("--fast")};
        QTest::newRow("option of another command") << QStringList{QStringLiteral("scan"), QStringLiteral("--yes")};
        QTest::newRow("unknown category") << QStringList{QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("memory")};
        QTest::newRow("empty category list") << QStringList{QStringLiteral("repair"), QStringLiteral("--only"), QStringLiteral(",")};
        QTest::newRow("startup without action") << QStringList{QStringLiteral("startup")};
        QTest::newRow("startup list with a name") << QStringList{QStringLiteral("startup"), QStringLiteral("list"), QStringLiteral("x")};
        QTest::newRow("startup disable without name") << QStringList{QStringLiteral("startup"), QStringLiteral("disable")};
        // A relative path and a device name are refused as file names for fetch.
        QTest::newRow("fetch path") << QStringList{QStringLiteral("fetch"), QStringLiteral("../../etc/passwd")};
        QTest::newRow("fetch device name") << QStringList{QStringLiteral("fetch"), QStringLiteral("CON.dll")};
        // A file: URL is refused, because the server must be http.
        QTest::newRow("server not http") << QStringList{QStringLiteral("detect"), QStringLiteral("--server"), QStringLiteral("file:///etc")};
        QTest::newRow("restore without file") << QStringList{QStringLiteral("restore-registry")};
        // The ignore file named here is never created.
        QTest::newRow("ignore file missing") << QStringList{QStringLiteral("scan"), QStringLiteral("--ignore"),
                                                            m_runtime.filePath(QStringLiteral("absent.txt"))};
        // The second line has no category prefix, so it is not a finding's identity. The file is
        // written while the table is built, before the rows run.
        QFile bad(m_runtime.filePath(QStringLiteral("bad-ignore.txt")));
        if (bad.open(QIODevice::WriteOnly))
            bad.write("disk:C:\\Windows\\Temp\\a.tmp\nC:\\Windows\\Temp\\b.tmp\n");
        QTest::newRow("ignore line that is no finding") << QStringList{
            QStringLiteral("repair"), QStringLiteral("--yes"), QStringLiteral("--ignore"), bad.fileName()};
        QTest::newRow("ignore on a command without scans")
            << QStringList{QStringLiteral("detect"), QStringLiteral("--ignore"), bad.fileName()};
    }

    void usageErrorsExitTwo()
    {
        QFETCH(QStringList, arguments);
        // --json is appended last, also for the empty "no command" row.
        const Run run = runProgram(program(), arguments + QStringList{QStringLiteral("--json")});
        QVERIFY2(run.exitCode == 2 && run.parsed, describe(run).constData());
        QVERIFY(!run.json.value(QStringLiteral("error")).toString().isEmpty());
        // A usage error gives JSON on stdout and its message on stderr.
        QVERIFY(!run.err.isEmpty());
    }

    void helpAndVersionExitZero_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << QStringLiteral("restore-registry");
        QTest::newRow("command help") << QStringList{QStringLiteral("repair"), QStringLiteral("--help")} << QStringLiteral("--yes");
        // Checks that the version text contains "fixwarden-cli 2.", not that it starts with it.
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << QStringLiteral("fixwarden-cli 2.");
    }

    void helpAndVersionExitZero()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        const Run run = runProgram(program(), arguments);
        QCOMPARE(run.exitCode, 0);
        // help and version go to stdout.
        QVERIFY2(run.out.contains(expected.toUtf8()), run.out.constData());
    }

    void targetAndUserMustBeThere_data()
    {
        QTest::addColumn<QString>("target");   // "fixture": the ready-made one
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");    // how the error begins, "" for no check
        // Only the "file" row checks the error text; the other refusals are checked by exit code 3
        // alone.
        QTest::newRow("missing folder") << QStringLiteral("/nonexistent/fixwarden-target") << QString() << 3 << QString();
        QTest::newRow("a file, not a folder") << QStringLiteral("file") << QString() << 3 << QStringLiteral("the target %1 is not a folder");
        QTest::newRow("folder without Windows") << QStringLiteral("empty") << QString() << 3 << QString();
        QTest::newRow("no target given") << QString() << QString() << 3 << QString();
        // The fixture has no user called "alice".
        QTest::newRow("user not on the target") << QStringLiteral("fixture") << QStringLiteral("alice") << 3 << QString();
        // "BOB" is found although it is in upper case, and the JSON reports the user as "bob".
        QTest::newRow("user on the target") << QStringLiteral("fixture") << QStringLiteral("BOB") << 0 << QString();
    }

    void targetAndUserMustBeThere()
    {
        QFETCH(QString, target);
        QFETCH(QString, user);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        // This folder serves as the empty target, and in the "file" row as the folder that holds
        // the file.
        QTemporaryDir empty;
        const QString file = empty.filePath(QStringLiteral("image.vhd"));
        QStringList arguments{QStringLiteral("detect"), QStringLiteral("--json")};
        if (target == QLatin1String("empty")) {
            arguments << QStringLiteral("--target") << empty.path();
        } else if (target == QLatin1String("file")) {
            QVERIFY(ServedFiles::write(file, QByteArray("not a folder")));
            arguments << QStringLiteral("--target") << file;
            // The file's path fills the %1 in the expected error.
            error = error.arg(file);
        }
        else if (target == QLatin1String("fixture"))
            arguments << QStringLiteral("--target") << m_target->root();
        else if (!target.isEmpty())
            arguments << QStringLiteral("--target") << target;
        if (!user.isEmpty())
            arguments << QStringLiteral("--user") << user;
        // No --server is passed, so runProgram's environment is the only one in play;
        // FIXWARDEN_TARGET is removed there, which makes the empty row a run with no target at
        // all.
        const Run run = runProgram(program(), arguments);
        QVERIFY2(run.parsed && run.exitCode == exitCode, describe(run).constData());
        // Only a run that succeeds has a user to report.
        if (exitCode == 0)
            QCOMPARE(run.json.value(QStringLiteral("user")).toString(), QStringLiteral("bob"));
        if (!error.isEmpty())
            QVERIFY2(run.json.value(QStringLiteral("error")).toString().startsWith(error), describe(run).constData());
    }

    // A second copy on the same target ends at once; a copy on another target runs beside it.
    void secondCopyOnOneTargetExitsThree()
    {
        QProcess first;
        // Plain text and an open stdin: the first copy stops at its question and waits for an
        // answer.
        first.setProcessEnvironment(environment());
        // The first copy waits at its question, holding the target.
        first.start(program(), {QStringLiteral("repair"), QStringLiteral("--only"), QStringLiteral("disk"),
                                QStringLiteral("--target"), m_target->root()});
        QVERIFY(first.waitForStarted());
        QByteArray asked;
        // readAllStandardError returns only new bytes on each poll, so they are added to asked
        // until the prompt shows up, or the process ends before asking.
        QTRY_VERIFY_WITH_TIMEOUT((asked += first.readAllStandardError()).contains("[y/N]") || first.state() != QProcess::Running,
                                 60000);
        // The first copy must still be running, and so still holding the target, when the second
        // starts.
        QCOMPARE(first.state(), QProcess::Running);

        // A second copy on the same target is refused with exit 3.
        const Run second = cli({QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("disk")});
        QVERIFY2(second.parsed && second.exitCode == 3, describe(second).constData());

        QTemporaryDir otherDir;
        TargetBuilder other(otherDir.path());
        // A copy on another target, here a Windows 10 Home preset, exits 0.
        other.useWindows(TargetBuilder::Windows10Homex64);
        QVERIFY(other.write());
        const Run beside = runProgram(program(), {QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("disk"),
                                                  QStringLiteral("--json"), QStringLiteral("--target"), other.root()});
        QVERIFY2(beside.parsed && beside.exitCode == 0, describe(beside).constData());

        // Declining lets the first copy finish with exit 1 and the junk file still in place.
        first.write("n\n");
        first.closeWriteChannel();
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 1);
        QVERIFY(onTarget(kJunk));
    }

    // A target mounted read-only: the scan reads it; the repair is refused at start with the reason (exit 3),
    // before anything is tried on it, and leaves everything in place.
    void readOnlyTargetRepairFails()
    {
        // Skipped when unshare cannot be found on the PATH.
        if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            QSKIP("unshare is not installed");
        const QString root = m_target->root();
        // Runs in a private mount namespace from unshare -m. There $1 is the target root: it is
        // bind-mounted over itself read-only, shift drops it, and exec runs the program with the
        // remaining arguments.
        const QString script = QStringLiteral("mount --bind -o ro \"$1\" \"$1\" && shift && exec \"$@\"");
        // After the script come "sh" as $0, the root as $1, and then the program and its
        // arguments.
        const QStringList wrapped{QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                                  root, program(), QStringLiteral("repair"), QStringLiteral("--yes"), QStringLiteral("--only"),
                                  QStringLiteral("registry,disk"), QStringLiteral("--json"), QStringLiteral("--target"), root};
        const Run run = runProgram(QStringLiteral("unshare"), wrapped);
        // When the namespace or the mount is not allowed, no JSON appears and stderr mentions
        // mount or unshare, so the test is skipped rather than failed.
        if (!run.parsed && (run.err.contains("mount") || run.err.contains("unshare")))
            QSKIP(qPrintable(QStringLiteral("no private mount namespace here: ") + QString::fromLocal8Bit(run.err)));
        QVERIFY2(run.parsed && run.exitCode == 3, describe(run).constData());
        QVERIFY2(run.json.value(QStringLiteral("error")).toString().contains(QStringLiteral("mounted read-only")),
                 describe(run).constData());
        // No .reg backup for a clean that could not run.
        QVERIFY2(!run.json.contains(QStringLiteral("registryBackup")), describe(run).constData());
        // No .reg file may appear in the program folder.
        QCOMPARE(QDir(m_program.path()).entryList(QStringList{QStringLiteral("*.reg")}, QDir::Files), QStringList());
        QVERIFY(onTarget(kJunk));
        // This scan runs outside the namespace, on the normal mount, and still finds the Layers
        // value.
        const Run scan = cli({QStringLiteral("scan"), QStringLiteral("--only"), QStringLiteral("registry")});
        QCOMPARE(findingNames(scan.json, QStringLiteral("registry")), QStringList{kGoneProgram});
    }
};

// QTEST_GUILESS_MAIN supplies a main with a QCoreApplication that runs every private slot in
// order. The moc file is included because the class with Q_OBJECT lives in this .cpp file.
QTEST_GUILESS_MAIN(TstCli)
#include "tst_cli.moc"

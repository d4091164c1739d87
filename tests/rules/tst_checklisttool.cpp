// The check list builder of tools/: what it lists from mounted reference installations and what it refuses.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kTool = QStringLiteral(FIXWARDEN_SOURCE_DIR "/tools/make_checklist.py");

bool touch(const QString &path, const QByteArray &content = QByteArray("MZ"))
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A Windows folder with its System32\config, so the tool accepts it as an installation.
bool makeWindows(const QString &windows, const QStringList &system32, const QStringList &drivers,
                 const QStringList &wow64 = {}, const QString &system32Name = QStringLiteral("System32"))
{
    if (!QDir().mkpath(windows + QLatin1Char('/') + system32Name + QStringLiteral("/config")))
        return false;
    for (const QString &name : system32)
        if (!touch(windows + QLatin1Char('/') + system32Name + QLatin1Char('/') + name))
            return false;
    for (const QString &name : drivers)
        if (!touch(windows + QLatin1Char('/') + system32Name + QStringLiteral("/drivers/") + name))
            return false;
    for (const QString &name : wow64)
        if (!touch(windows + QStringLiteral("/SysWOW64/") + name))
            return false;
    return true;
}

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runTool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("python3"), QStringList{kTool} + arguments);
    Run run;
    if (!process.waitForFinished(60000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace

class TestCheckListTool final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void listsWhatEveryInstallationHas();
    void refusesUnusableInput_data();
    void refusesUnusableInput();
};

void TestCheckListTool::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        QSKIP("python3 is not installed");
    QVERIFY(QFile::exists(kTool));
}

void TestCheckListTool::listsWhatEveryInstallationHas()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Two 64-bit reference machines: one given as the mounted drive (XP-style upper-case folder names), one as
    // its Windows folder. Names differ in case only where NTFS preserved what setup wrote. The boot files
    // (ntdll.dll, kernel32.dll, ntfs.sys, tcpip.sys) are on both and still stay out.
    const QString first = dir.filePath(QStringLiteral("first"));
    const QString second = dir.filePath(QStringLiteral("second/Windows"));
    QVERIFY(makeWindows(first + QStringLiteral("/WINDOWS"),
                        {QStringLiteral("kernel32.dll"), QStringLiteral("ntdll.dll"), QStringLiteral("wow64.dll"),
                         QStringLiteral("onlyfirst.dll"), QStringLiteral("notes.txt"), QStringLiteral("cmd.exe")},
                        {QStringLiteral("ntfs.sys"), QStringLiteral("tcpip.sys"), QStringLiteral("beep.sys")},
                        {QStringLiteral("kernel32.dll"), QStringLiteral("user32.dll")},
                        QStringLiteral("system32")));
    QVERIFY(makeWindows(second,
                        {QStringLiteral("KERNEL32.DLL"), QStringLiteral("ntdll.dll"), QStringLiteral("wow64.dll"),
                         QStringLiteral("cmd.exe"), QStringLiteral("notes.txt"), QStringLiteral("with space.dll")},
                        {QStringLiteral("NTFS.SYS"), QStringLiteral("tcpip.sys"), QStringLiteral("Beep.sys")},
                        {QStringLiteral("kernel32.dll"), QStringLiteral("user32.dll")}));
    // A link in a mounted image is no system file, even when it points at one.
    QVERIFY(QFile::link(first + QStringLiteral("/WINDOWS/system32/ntdll.dll"),
                        first + QStringLiteral("/WINDOWS/system32/linked.dll")));
    QVERIFY(QFile::link(second + QStringLiteral("/System32/ntdll.dll"), second + QStringLiteral("/System32/linked.dll")));

    const QString output = dir.filePath(QStringLiteral("list.txt"));
    const Run run = runTool({QStringLiteral("-o"), output, first, second});
    QVERIFY2(run.exitCode == 0, run.err.constData());

    QFile list(output);
    QVERIFY(list.open(QIODevice::ReadOnly));
    QCOMPARE(list.readAll(),
             QByteArray("[System32]\ncmd.exe\nwow64.dll\n"
                        "[System32\\drivers]\nbeep.sys\n"
                        "[SysWOW64]\nuser32.dll\n"));
    QVERIFY(run.err.contains("with space.dll"));
}

void TestCheckListTool::refusesUnusableInput_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("not an installation") << "none";
    QTest::newRow("32-bit and 64-bit mixed") << "mixed";
    QTest::newRow("no drivers folder") << "nodrivers";
    // Its SysWOW64 makes Windows on ARM look like x64; its files are not.
    QTest::newRow("windows on arm") << "arm64";
}

void TestCheckListTool::refusesUnusableInput()
{
    QFETCH(QString, layout);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString a = dir.filePath(QStringLiteral("a/Windows"));
    const QString b = dir.filePath(QStringLiteral("b/Windows"));
    const QStringList core{QStringLiteral("user32.dll")};
    const QStringList drivers{QStringLiteral("beep.sys")};
    if (layout == QLatin1String("none")) {
        QVERIFY(touch(a + QStringLiteral("/System32/user32.dll")));     // no config folder: not a Windows
        QVERIFY(makeWindows(b, core, drivers));
    } else if (layout == QLatin1String("mixed")) {
        QVERIFY(makeWindows(a, core, drivers));
        QVERIFY(makeWindows(b, core, drivers, core));
    } else if (layout == QLatin1String("arm64")) {
        QVERIFY(makeWindows(a, core, drivers, core));
        QVERIFY(makeWindows(b, core, drivers, core));
        // A file header whose machine is ARM64, behind the DOS header's pointer to it.
        QByteArray image(64, '\0');
        image[0] = 'M';
        image[1] = 'Z';
        image[60] = 64;
        image += QByteArray("PE\0\0", 4) + QByteArray("\x64\xAA", 2) + QByteArray(18, '\0');
        QVERIFY(touch(b + QStringLiteral("/System32/kernel32.dll"), image));
    } else {
        QVERIFY(makeWindows(a, core, {}));
        QVERIFY(makeWindows(b, core, drivers));
    }
    // An existing list stays as it was when the tool fails.
    const QString output = dir.filePath(QStringLiteral("list.txt"));
    QVERIFY(touch(output, QByteArray("[System32]\nold.dll\n")));

    const Run run = runTool({QStringLiteral("-o"), output, a, b});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(!run.err.isEmpty());
    QFile list(output);
    QVERIFY(list.open(QIODevice::ReadOnly));
    QCOMPARE(list.readAll(), QByteArray("[System32]\nold.dll\n"));
}

QTEST_GUILESS_MAIN(TestCheckListTool)
#include "tst_checklisttool.moc"

// Reduction of a stored command line to the file it starts, and the text lines of the .reg safety copy.
#include "registry/regbackup.h"
#include "registry/registerop.h"
#include "platform/registrydata.h"

#include <QtTest>

// Tests two registry helpers. commandLineToPath cuts a stored command line down to the file it
// starts, either by text rules alone or with an existence callback, in which case it picks the
// part Windows would start. RegBackup formats single value lines and whole .reg text and writes
// the result to a folder. Each data slot feeds rows to one checking slot, and resolvesAsWindows
// also records every candidate the callback is asked about and checks that each one comes from the
// input. The file test goes from addValue through text(), fileBytes() and writeToFolder().
class TestCommandLineToPath final : public QObject {
    Q_OBJECT
private slots:
    void reducesToPath_data();
    void reducesToPath();
    void resolvesAsWindows_data();
    void resolvesAsWindows();
    void backupValueLine_data();
    void backupValueLine();
    void backupFileIsUtf16WithBomAndCrlf();
};

void TestCommandLineToPath::reducesToPath_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("path");

    // A quoted program gives the text inside the quotes, and everything after the closing quote is
    // dropped.
    QTest::newRow("quoted exe with switch")
        << R"("C:\Program Files\App\app.exe" /silent)" << R"(C:\Program Files\App\app.exe)";
    // For a rundll32 line the result is the library argument, cut before the comma that starts the
    // entry point, whether or not it is quoted.
    QTest::newRow("tool, library, entry point")
        << R"(rundll32.exe C:\Windows\system32\shell32.dll,Control_RunDLL)" << R"(C:\Windows\system32\shell32.dll)";
    QTest::newRow("tool, quoted library with blank, entry point")
        << R"(rundll32.exe "C:\Program Files\x\y.dll",Entry)" << R"(C:\Program Files\x\y.dll)";
    QTest::newRow("unquoted exe with one switch")
        << R"(C:\Windows\system32\ctfmon.exe /n)" << R"(C:\Windows\system32\ctfmon.exe)";
    QTest::newRow("unquoted exe with two switches")
        << R"(C:\Tools\app.exe -min -tray)" << R"(C:\Tools\app.exe)";
    // Without quotes, blanks inside the path are kept up to the .exe, and the switch after it is
    // dropped.
    QTest::newRow("blanks before .exe and a switch")
        << R"(C:\Program Files\App\app.exe /s)" << R"(C:\Program Files\App\app.exe)";
    QTest::newRow("blanks before .exe, no switch")
        << R"(C:\Program Files\App\app.exe)" << R"(C:\Program Files\App\app.exe)";
    // When no program extension appears, the whole trimmed text is kept, blanks included.
    QTest::newRow("folder with blank, no exe")
        << R"(C:\Program Files\App\)" << R"(C:\Program Files\App\)";
    QTest::newRow("library with blank, no exe")
        << R"(C:\Program Files\App\lib x.dll)" << R"(C:\Program Files\App\lib x.dll)";
    QTest::newRow("upper-case EXE")
        << R"(C:\APP\RUN.EXE -x)" << R"(C:\APP\RUN.EXE)";
    // A trailing icon index after a comma is removed, including a negative one. Environment
    // variables are left unexpanded.
    QTest::newRow("icon index") << R"(C:\Windows\explorer.exe,0)" << R"(C:\Windows\explorer.exe)";
    QTest::newRow("negative icon index with variable")
        << R"(%SystemRoot%\system32\shell32.dll,-21)" << R"(%SystemRoot%\system32\shell32.dll)";
    QTest::newRow("variable path with switch")
        << R"(%ProgramFiles%\App\app.exe -s)" << R"(%ProgramFiles%\App\app.exe)";
    // Blanks and tabs around the text are trimmed, and the case of the rest is left as it is.
    QTest::newRow("surrounding white space, case kept")
        << "  C:\\Windows\\Notepad.EXE \t" << R"(C:\Windows\Notepad.EXE)";
    // A single character, alone or surrounded by blanks, gives an empty result.
    QTest::newRow("one character") << "x" << "";
    QTest::newRow("one character in blanks") << "   y  " << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("bare program name with switch") << "ctfmon.exe /n" << "ctfmon.exe";
}

void TestCommandLineToPath::reducesToPath()
{
    QFETCH(QString, commandLine);
    QFETCH(QString, path);
    QCOMPARE(commandLineToPath(commandLine), path);
}

// Unquoted command lines with the files that exist: the first part before a blank that names a file is
// the program, as Windows starts it; when none exists the text ends after a program's extension.
void TestCommandLineToPath::resolvesAsWindows_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("path");

    QTest::newRow("script with switch")
        << R"(C:\Scripts\start.cmd /q)" << QStringList{R"(C:\Scripts\start.cmd)"} << R"(C:\Scripts\start.cmd)";
    QTest::newRow("batch file in a folder with blanks")
        << R"(C:\My Scripts\run it.bat -x)" << QStringList{R"(C:\My Scripts\run it.bat)"}
        << R"(C:\My Scripts\run it.bat)";
    QTest::newRow("com program with argument")
        << R"(C:\Tools\tool.com -x)" << QStringList{R"(C:\Tools\tool.com)"} << R"(C:\Tools\tool.com)";
    QTest::newRow("exe in Program Files with switches")
        << R"(C:\Program Files\App\app.exe -min -tray)" << QStringList{R"(C:\Program Files\App\app.exe)"}
        << R"(C:\Program Files\App\app.exe)";
    // C:\Program exists, so the cut falls at the first blank even though the full .exe path exists
    // too.
    QTest::newRow("shortest existing part wins, as on Windows")
        << R"(C:\Program Files\App\app.exe -a)" << QStringList{R"(C:\Program)", R"(C:\Program Files\App\app.exe)"}
        << R"(C:\Program)";
    QTest::newRow("program without extension")
        << R"(C:\Tools\runner --now)" << QStringList{R"(C:\Tools\runner)"} << R"(C:\Tools\runner)";
    QTest::newRow("whole text is a file with blanks")
        << R"(C:\Data\my file.dat)" << QStringList{R"(C:\Data\my file.dat)"} << R"(C:\Data\my file.dat)";
    QTest::newRow("missing script: cut after .cmd")
        << R"(C:\Scripts\gone.cmd /q)" << QStringList() << R"(C:\Scripts\gone.cmd)";
    QTest::newRow("missing, upper-case .BAT")
        << R"(C:\Old Stuff\X.BAT a b)" << QStringList() << R"(C:\Old Stuff\X.BAT)";
    QTest::newRow("missing screen saver")
        << R"(C:\Windows\gone.scr /s)" << QStringList() << R"(C:\Windows\gone.scr)";
    // The cut comes after ".lnk" at the end of a name followed by a blank, not after the ".exe"
    // inside the folder name a.exe.d.
    QTest::newRow("missing, extension inside a folder name is no cut")
        << R"(C:\a.exe.d\b.lnk x)" << QStringList() << R"(C:\a.exe.d\b.lnk)";
    QTest::newRow("missing, no program extension: kept whole")
        << R"(C:\Program Files\Gone\)" << QStringList() << R"(C:\Program Files\Gone\)";
    // Quotes fix the program, so the existing C:\Program is never chosen.
    QTest::newRow("quoted path is not split")
        << R"("C:\Program Files\App\app.exe" /s)" << QStringList{R"(C:\Program)"} << R"(C:\Program Files\App\app.exe)";
    // A program named without extension is started with ".exe" appended, as Windows does.
    QTest::newRow("tool without extension, library argument")
        << R"(C:\Windows\system32\rundll32 C:\x.dll,E)" << QStringList{R"(C:\Windows\system32\rundll32.exe)"}
        << R"(C:\Windows\system32\rundll32.exe)";
    QTest::newRow("program without extension, no arguments")
        << R"(C:\Windows\notepad)" << QStringList{R"(C:\Windows\notepad.exe)"} << R"(C:\Windows\notepad.exe)";
    QTest::newRow("quoted program without extension")
        << R"("C:\Program Files\App\app" /s)" << QStringList{R"(C:\Program Files\App\app.exe)"}
        << R"(C:\Program Files\App\app.exe)";
    QTest::newRow("the .exe beside a file without extension wins, as on Windows")
        << R"(C:\Tools\runner --now)" << QStringList{R"(C:\Tools\runner)", R"(C:\Tools\runner.exe)"}
        << R"(C:\Tools\runner.exe)";
    QTest::newRow("unquoted blanks: the first part that exists with .exe")
        << R"(C:\Program Files\App\app -x)" << QStringList{R"(C:\Program Files\App\app.exe)"}
        << R"(C:\Program Files\App\app.exe)";
    // notes.txt already has an extension, so no .exe is tried. The name itself is not present and
    // .txt gives no cut, so the whole text is returned.
    QTest::newRow("a name with an extension gets no .exe")
        << R"(C:\Data\notes.txt -x)" << QStringList{R"(C:\Data\notes.txt.exe)"} << R"(C:\Data\notes.txt -x)";
    QTest::newRow("a folder gets no .exe")
        << R"(C:\Program Files\Gone\)" << QStringList{R"(C:\Program Files\Gone\.exe)"} << R"(C:\Program Files\Gone\)";
}

void TestCommandLineToPath::resolvesAsWindows()
{
    QFETCH(QString, commandLine);
    QFETCH(QStringList, present);
    QFETCH(QString, path);
    QStringList asked;
    // Records every candidate in asked and answers by exact, case-sensitive membership in present.
    const auto exists = [&](const QString &candidate) {
        asked << candidate;
        return present.contains(candidate);
    };
    // The rows are plain text: a control character is a mistyped escape, not the path part it stands for.
    for (const QChar c : commandLine + present.join(QString()) + path)
        QVERIFY2(c.unicode() >= 0x20, qPrintable(commandLine));
    QCOMPARE(commandLineToPath(commandLine, exists), path);
    // Only parts of the text are asked about, or such a part with the ".exe" Windows appends.
    for (const QString &candidate : qAsConst(asked)) {
        // A candidate counts as a part if it appears in the command line as it is, or if it ends
        // in .exe and appears once those four characters are removed. For example,
        // C:\Windows\notepad.exe is accepted for C:\Windows\notepad.
        const bool part = commandLine.contains(candidate)
                          || (candidate.endsWith(".exe") && commandLine.contains(candidate.chopped(4)));
        QVERIFY2(part, qPrintable(candidate));
    }
}

void TestCommandLineToPath::backupValueLine_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("line");

    // Backslashes and quotes are escaped in both the name and the string data, so C:\a "b".dll is
    // written as "C:\\a \"b\".dll".
    QTest::newRow("string with backslash and quote")
        << R"(C:\a "b".dll)" << uint(platform::RegSz) << platform::regStringToData(R"(x\"y")")
        << R"("C:\\a \"b\".dll"="x\\\"y\"")";
    // An empty value name is written as @.
    QTest::newRow("default value") << "" << uint(platform::RegSz) << platform::regStringToData("v")
                                   << R"(@="v")";
    // A dword is written as eight lowercase hex digits padded with zeros, so 10 becomes 0000000a.
    QTest::newRow("dword") << "n" << uint(platform::RegDword) << platform::regDwordToData(0xFFFFFFFFu)
                           << R"("n"=dword:ffffffff)";
    QTest::newRow("small dword") << "n" << uint(platform::RegDword) << platform::regDwordToData(10)
                                 << R"("n"=dword:0000000a)";
    // Binary data is written as two-digit hex bytes separated by commas.
    QTest::newRow("binary") << "b" << uint(platform::RegBinary) << QByteArray("\x01\xab", 2)
                            << R"("b"=hex:01,ab)";
    // An expandable string is written as hex(2) of its stored UTF-16LE bytes, terminator included:
    // "%A%" gives 25,00,41,00,25,00,00,00.
    QTest::newRow("expand string as hex(2)") << "e" << uint(platform::RegExpandSz)
                                             << platform::regStringToData("%A%")
                                             << R"("e"=hex(2):25,00,41,00,25,00,00,00)";
    QTest::newRow("qword") << "q" << uint(platform::RegQword) << QByteArray("\x01\0\0\0\0\0\0\0", 8)
                           << R"("q"=hex(b):01,00,00,00,00,00,00,00)";
    // A REG_SZ without its two-byte terminator, or one containing a line break, is written as
    // hex(1) with its bytes exactly as stored.
    QTest::newRow("string without terminator keeps its bytes")
        << "s" << uint(platform::RegSz) << QByteArray("a\0", 2) << R"("s"=hex(1):61,00)";
    QTest::newRow("string with line break goes as hex")
        << "s" << uint(platform::RegSz) << platform::regStringToData("a\nb")
        << R"("s"=hex(1):61,00,0a,00,62,00,00,00)";
    // Empty data of type none gives hex(0): with nothing after it.
    QTest::newRow("empty none") << "z" << uint(platform::RegNone) << QByteArray() << R"("z"=hex(0):)";
}

void TestCommandLineToPath::backupValueLine()
{
    QFETCH(QString, name);
    QFETCH(uint, type);
    QFETCH(QByteArray, data);
    QFETCH(QString, line);
    QCOMPARE(RegBackup::valueLine(name, type, data), line);
}

void TestCommandLineToPath::backupFileIsUtf16WithBomAndCrlf()
{
    RegBackup backup;
    backup.addValue(platform::RegRoot::LocalMachine, "SOFTWARE\\A", "x", platform::RegSz,
                    platform::regStringToData("1"));
    backup.addValue(platform::RegRoot::CurrentUser, "Software\\B", "y", platform::RegDword,
                    platform::regDwordToData(2));
    // The same value of the same key (key names ignore case) is written once.
    backup.addValue(platform::RegRoot::LocalMachine, "software\\a", "x", platform::RegSz,
                    platform::regStringToData("1"));

    // The text is a header, a blank line, and then for each key its name in brackets followed by
    // its values and a blank line. Keys appear in the order they were added, and every line ends
    // in CRLF.
    const QString expected = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n\"x\"=\"1\"\r\n\r\n"
                                            "[HKEY_CURRENT_USER\\Software\\B]\r\n\"y\"=dword:00000002\r\n\r\n");
    QCOMPARE(backup.text(), expected);
    const QByteArray bytes = backup.fileBytes();
    // The file bytes start with the little-endian byte order mark FF FE. The remaining bytes, read
    // as (size - 2) / 2 UTF-16 code units, must equal text().
    QVERIFY(bytes.startsWith(QByteArray("\xFF\xFE", 2)));
    QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2), (bytes.size() - 2) / 2),
             expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    const QString first = backup.writeToFolder(dir.path(), when);
    // The file is written into a RegBackup subfolder and named from the timestamp. A second write
    // with the same time gets a -2 suffix instead of overwriting the first file.
    const QString second = backup.writeToFolder(dir.path(), when);
    QCOMPARE(first, dir.filePath("RegBackup/2026-03-04_05-06-07.reg"));
    QCOMPARE(second, dir.filePath("RegBackup/2026-03-04_05-06-07-2.reg"));
    QFile file(first);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The written file holds exactly fileBytes(), byte order mark included.
    QCOMPARE(file.readAll(), bytes);

    // A program folder that cannot hold the folder: nothing is written and the failure is reported.
    QFile blocker(dir.filePath("blocked"));
    // A plain file stands where the folder would go, so writeToFolder must return an empty string.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QCOMPARE(backup.writeToFolder(dir.filePath("blocked"), when), QString());
}

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication.
QTEST_GUILESS_MAIN(TestCommandLineToPath)
#include "tst_commandlinetopath.moc"

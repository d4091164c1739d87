#pragma once
// The system scan's check list: the edition's list file under "os" in the program folder, read into full
// paths of the target ("C:\Windows\System32\kernel32.dll"), minus the names the user listed in the
// exclusion file "file.dat" of the shared data folder. Runs in the system scan worker's thread.

#include <QString>
#include <QStringList>

class SysCheckList final
{
public:
    SysCheckList() = delete;

    // Appends the check list's paths to *checkList, in file order, duplicates kept. The list is the one
    // start-up chose (engineEdition); a list file that cannot be read, or none chosen, adds nothing. On a
    // Windows the scan has no list for (ARM64) nothing is added and *skipReason, when given, says why, for
    // the user; it is left empty otherwise.
    static void LoadSysCheckDatFiles(QStringList *checkList, QString *skipReason = nullptr);
    // Why the system scan checks nothing on this Windows (engineEdition's reason); empty when it has a list.
    static QString skipReason();
    // True when a whole line of the exclusion file equals name (case-sensitive). Creates a missing
    // exclusion file, empty.
    static bool isFileNotCheck(const QString &name);

    // "<program folder>\<list path of the kept edition>", a program path.
    static QString listFilePath();
    // "<shared data folder>/fixwarden/file.dat" as the host opens it; empty while there is no data folder.
    static QString exclusionFilePath();

private:
    // Every line of the exclusion file, read once.
    static QStringList readExclusions();
};

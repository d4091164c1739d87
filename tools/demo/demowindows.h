#pragma once
// The demo Windows: a Windows 7 Professional SP1 x64 installation in a folder (or, when asked, a Windows 11
// Pro x64 one), with the kinds of trouble the program exists to find, and the file server folder that holds what a repair needs. Built from the
// program's own rules and check list, so whatever the shipped rules look at is what the demo plants:
//
//   DemoWindows demo(programFolder);          // the folder holding dedazada.db and os/
//   demo.buildTarget(targetDir);              // C:\ of the demo, every problem planted
//   demo.buildRepository(repositoryDir);      // edition folder + repair archives (unsigned)
//
// The same program folder gives the same bytes every time: fixed file times, no randomness, no clock.
// A problem can be left out (plant() false), which builds what the target looks like once it is fixed.

#include "platform/platform.h"
#include "rules/tscaninfo.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QString>
#include <QVector>

#include <functional>

class TargetBuilder;

class DemoWindows final {
public:
    struct Problem {
        enum Kind { MissingFile, StaleValue, StaleKey, Junk };
        Kind kind = MissingFile;
        QString path;        // MissingFile/Junk: target path; StaleValue/StaleKey: key below the root
        platform::RegRoot root = platform::RegRoot::LocalMachine;
        QString name;        // StaleValue: the value's name; StaleKey: the subkey's name
        int check = 0;       // the registry check (1-8) that finds it
    };

    // Which Windows the demo is.
    enum class Windows { Seven, Eleven };

    explicit DemoWindows(const QString &programFolder);
    DemoWindows(const DemoWindows &) = delete;
    DemoWindows &operator=(const DemoWindows &) = delete;

    // Decides, per problem, whether it is planted; the default plants all of them.
    void setPlant(std::function<bool(const Problem &)> plant) { m_plant = std::move(plant); }
    // Windows 7 unless told otherwise; takes effect at the next buildTarget().
    void setWindows(Windows windows) { m_windows = windows; }

    // Builds the target into the existing, empty folder targetDir. Leaves the target active (the program's
    // backend points at it), since reading the rules needs it.
    bool buildTarget(const QString &targetDir);
    // Writes the file server's folder for the target built last: the edition folder with the files the
    // demo lacks, and the file repair archives (made with 7-Zip). Needs buildTarget() first.
    bool buildRepository(const QString &repositoryDir);

    // Every problem of the last build, planted or not, in the order planted.
    const QVector<Problem> &problems() const { return m_problems; }
    // The edition folder on the server ("win7_x64_pro", "win11_x64_pro").
    QString serverFolder() const { return m_serverFolder; }
    QString errorText() const { return m_error; }

    // The bytes of a listed system file: a small PE image with a version resource of that Windows' build
    // (6.1.7601 or 10.0.22621), the same for a path every time.
    static QByteArray systemFileBytes(const QString &windowsPath, Windows windows = Windows::Seven);
    // The file time every file of the demo carries.
    static qint64 fileTimeSecs();
    // Names of the DLLs the repair archives are made for.
    static QStringList repairArchiveNames();

private:
    bool fail(const QString &reason);
    bool plantsIt(const Problem &problem) const { return !m_plant || m_plant(problem); }
    bool plantHardware(TargetBuilder &b);
    bool plantSystemFiles(TargetBuilder &b, const QStringList &checkList);
    bool plantRegistry(TargetBuilder &b);
    bool plantStartup(TargetBuilder &b);
    bool plantJunk(TargetBuilder &b);
    bool addJunk(TargetBuilder &b, const QString &path, int size);
    static bool setFileTimes(const QString &hostRoot);

    QString m_programFolder;
    std::function<bool(const Problem &)> m_plant;
    Windows m_windows = Windows::Seven;
    QVector<Problem> m_problems;
    QString m_serverFolder;
    QStringList m_missing;     // target paths of the missing system files
    QList<TRegScanInfo> m_regRules;
    QList<TDiskScanInfo> m_diskRules;
    QString m_error;
};

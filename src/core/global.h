#pragma once
// Values the whole process shares: working folders, the settings file with its two copies, and the flags
// that pages exchange.

#include "core/repairsummary.h"

#include <QDateTime>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>

namespace Global {

// A text several threads share: every read and write takes its lock, so a reader never sees half a write.
// Reads convert to QString; value() says so where a conversion cannot be implied.
class SharedText final {
public:
    SharedText() = default;
    explicit SharedText(const QString &value) : m_value(value) {}
    SharedText &operator=(const QString &value)
    {
        QMutexLocker lock(&m_mutex);
        m_value = value;
        return *this;
    }
    QString value() const
    {
        QMutexLocker lock(&m_mutex);
        return m_value;
    }
    operator QString() const { return value(); }
    bool isEmpty() const { return value().isEmpty(); }
    void clear() { *this = QString(); }

    SharedText(const SharedText &) = delete;
    SharedText &operator=(const SharedText &) = delete;

private:
    mutable QMutex m_mutex;
    QString m_value;
};

// ---- constants -------------------------------------------------------------------------------------------
extern const QString strAppName;        // "fixwarden": title of the program's message boxes
extern const QString strVersionText;    // "Version:2.6.20": the title bar's version text

// ---- working folders and files ------------------------------------------------------------------------
// Each is read and written under its own lock. What follows from the target's edition (check list, server
// folder, shared data folder, width) is the kept edition's: core/engine.h.
extern SharedText strCurrentPath;  // folder of the shipped files (rules, check lists), '/' separators (startEngine)
extern SharedText strDownloadPath; // <data folder>/FileDownload (initEnvironment)
extern SharedText strServerUrl;         // file server base URL (FIXWARDEN_SERVER_URL, else the build's default)

// ---- the data folder -------------------------------------------------------------------------------------
// The per-machine folder that everything the program writes goes to (settings, registry backups, fetched and
// restored files, dumps, the os.dll copy, reports), '/' separators. Writers name their files below it. Start-up
// chooses it (core/datafolder.h) and makes it the current folder; before that, the one the environment names.
QString dataFolder();
// Start-up; tests, for a fixture's own folder. An empty path goes back to the one the environment names.
void setDataFolder(const QString &path);

// ---- settings: group "Option" of option.ini, local copy first, shared copy second ----------------------
QString readIniData(const QString &key);
void writeIniData(const QString &key, const QString &value);
// The shared copy's path: "<dataPath()>\\fixwarden\\option.ini" in the form the host opens.
QString sharedIniPath();

// ---- start-up (startEngine in core/engine.h runs these in order) -------------------------------------------
// The download folder below the data folder; looks up the platform's redirection switch.
void initEnvironment();
// Turns file-system redirection off for the calling thread (no-op where there is none). Never turns it back on.
void disableWow64Redirection();

// ---- the monthly automatic repair --------------------------------------------------------------------------
// What the user chose for it (setting "MonthlyRepair": "off", "ask", "automatic"). Without a choice it runs
// automatically, as it always has; a value this program does not know asks first.
enum class MonthlyRepairMode { Off, Ask, Automatic };
MonthlyRepairMode monthlyRepairMode();
void setMonthlyRepairMode(MonthlyRepairMode mode);
QString monthlyRepairModeName(MonthlyRepairMode mode);
// Whether the monthly repair is due now (30 days since the last period began); a due repair starts a new
// period. Never due while the choice is off.
bool checkMonthlyAutoRepair();
// Tests: the clock the monthly check reads; an empty function restores the real local clock.
void setClockForTests(std::function<QDateTime()> clock);

// ---- flags pages exchange ---------------------------------------------------------------------------------
void setHomeStatus(int status);         // 0 not scanned in this run, 1 scanned, 2 repaired
int homeStatus();
// What the last repair of this run did (status 2): the home page tells it as it was.
void setLastRepair(const RepairTally &tally);
RepairTally lastRepair();
void setRepairRunning(bool running);
bool isRepairRunning();
bool isMonthlyRepairDue();
void clearMonthlyRepairDue();
// The user agreed to a monthly repair that asked first: it runs as if it had been automatic.
void markMonthlyRepairDue();
extern std::atomic<bool> bScanRequested;

// The shared data folder: the kept edition's, or while it has none (engine not started, no desktop family)
// the folder the platform keeps for it (offline the host's, never the root of its file system).
QString dataPath();

// Tests: back to the values of a fresh process (flags cleared, derived paths emptied, engine not started).
void resetForTests();

} // namespace Global

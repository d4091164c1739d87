#pragma once
// Values the whole process shares: working folders, the settings file with its two copies, and the flags
// that pages exchange.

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
// Each is read and written under its own lock; edition detection writes the last four while a worker may
// be reading them.
extern SharedText strCurrentPath;       // program folder, '/' separators (set by main)
extern SharedText strDownloadPath;      // <program folder>/FileDownload (initEnvironment)
extern SharedText strServerUrl;         // file server base URL (FIXWARDEN_SERVER_URL, else the build's default)
extern SharedText strServerOsUrl;       // base URL + the per-edition folder (edition detection)
extern SharedText strSystemDrive;       // "C:\\" (edition detection)
extern SharedText strDataPath;          // shared data folder (edition detection; offline: the host's)
extern SharedText strOsListFile;        // "os\\win7\\win7_x64_pro.txt" (edition detection)
extern std::atomic<bool> bIs64Bit;      // native 64-bit Windows

// ---- settings: group "Option" of option.ini, local copy first, shared copy second ----------------------
QString readIniData(const QString &key);
void writeIniData(const QString &key, const QString &value);
// The shared copy's path: "<strDataPath>\\fixwarden\\option.ini" in the form the host opens.
QString sharedIniPath();

// ---- start-up --------------------------------------------------------------------------------------------
void initEnvironment();
// Turns file-system redirection off for the calling thread (no-op where there is none). Never turns it back on.
void disableWow64Redirection();

// ---- the monthly automatic repair --------------------------------------------------------------------------
bool checkMonthlyAutoRepair();
// Tests: the clock the monthly check reads; an empty function restores the real local clock.
void setClockForTests(std::function<QDateTime()> clock);

// ---- flags pages exchange ---------------------------------------------------------------------------------
void setHomeStatus(int status);         // 0 not scanned in this run, 1 scanned, 2 repaired
int homeStatus();
void setRepairRunning(bool running);
bool isRepairRunning();
bool isMonthlyRepairDue();
void clearMonthlyRepairDue();
extern std::atomic<bool> bScanRequested;

// ---- Windows edition detection (editiondetection.cpp) ---------------------------------------------------
// Recognises the target's Windows, sets strSystemDrive, strDataPath, strServerOsUrl, strOsListFile and
// bIs64Bit, and returns the display text ("Windows 7 Professional Service Pack 1 64Bit").
QString getSysInfo();
// major * 100 + minor * 10 + (1 on 64-bit): the rule database's version code (Windows 10 from os.dll).
int getVersionCode();
// True when the native processor is not x64; sets bIs64Bit to the opposite.
bool isX86();
// The exact major.minor test.
bool isWindowsVersion(int major, int minor);
// " Service Pack N", or "" without a service pack.
QString servicePackText();
// The shared data folder: strDataPath, or before anything is recognised the folder the platform keeps
// for it (offline the host's, never the root of its file system).
QString dataPath();

// Tests: back to the values of a fresh process (flags cleared, derived paths emptied).
void resetForTests();

} // namespace Global

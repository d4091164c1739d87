#include "core/global.h"

#include "core/datafolder.h"
#include "core/engine.h"
#include "platform/platform.h"
#include "util/logcategories.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>

namespace Global {

const QString strAppName = QStringLiteral("fixwarden");
const QString strVersionText = QStringLiteral("Version:" FIXWARDEN_VERSION);

namespace {

QString serverUrlSetting()
{
    // An administrator chooses the file server through the environment of the program; the build
    // supplies the default. Never from a settings file an ordinary user could write.
    const QString fromEnv = qEnvironmentVariable("FIXWARDEN_SERVER_URL");
    return fromEnv.isEmpty() ? QStringLiteral(FIXWARDEN_SERVER_URL_DEFAULT) : fromEnv;
}

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");
QString localIni()
{
    return dataFolder() + QStringLiteral("/option.ini");
}

std::atomic<int> g_homeStatus{0};
std::atomic<bool> g_repairRunning{false};
std::atomic<bool> g_monthlyDue{false};
QMutex g_lastRepairMutex;
RepairTally g_lastRepair;

QMutex g_clockMutex;
std::function<QDateTime()> g_clock;

QDateTime now()
{
    QMutexLocker lock(&g_clockMutex);
    return g_clock ? g_clock() : QDateTime::currentDateTime();
}

QString readFrom(const QString &file, const QString &key)
{
    QSettings settings(file, QSettings::IniFormat);
    return settings.value(QStringLiteral("Option/") + key).toString();
}

void writeTo(const QString &file, const QString &key, const QString &value)
{
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(QStringLiteral("Option/") + key, value);
    settings.sync();
}

} // namespace

SharedText strCurrentPath;
static SharedText g_dataFolder; // chosen by start-up or a test; empty: the environment's
SharedText strDownloadPath;
SharedText strServerUrl{serverUrlSetting()};
std::atomic<bool> bScanRequested{false};

QString dataFolder()
{
    const QString chosen = g_dataFolder.value();
    return chosen.isEmpty() ? DataFolder::locate() : chosen;
}

void setDataFolder(const QString &path)
{
    g_dataFolder = path.isEmpty() ? QString() : QDir::cleanPath(QDir::fromNativeSeparators(path));
}

QString dataPath()
{
    const QString path = engineEdition().dataPath;
    // Nothing recognised yet: the running Windows keeps the empty folder (its settings copy then sits at the
    // root of the current drive); offline the program's data still belongs on this machine, never at the
    // root of the host's file system.
    return path.isEmpty() ? platform::current().sharedDataFolder(QString()) : path;
}

QString sharedIniPath()
{
    return QStringLiteral("%1\\fixwarden\\option.ini").arg(dataPath()).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString readIniData(const QString &key)
{
    const QString local = readFrom(localIni(), key);
    if (!local.isEmpty())
        return local;
    const QString shared = sharedIniPath();
    qCDebug(lcPlatform) << "shared settings copy:" << shared;
    const QString value = readFrom(shared, key);
    if (!value.isEmpty())
        writeTo(localIni(), key, value); // repair the local copy for the next read
    return value;
}

void writeIniData(const QString &key, const QString &value)
{
    writeTo(localIni(), key, value);
    const QString shared = sharedIniPath();
    if (!QFileInfo::exists(shared))
        QDir().mkpath(QFileInfo(shared).absolutePath());
    writeTo(shared, key, value);
}

void initEnvironment()
{
    strDownloadPath = dataFolder() + QStringLiteral("/FileDownload");
    // The redirection switch is looked up by the platform layer when it is first used.
    platform::current().redirection().available();
}

void disableWow64Redirection()
{
    // Redirection stays off for the rest of the thread's life, so once per thread is enough; the token
    // the platform hands back is kept rather than dropped with every scan.
    thread_local void *token = nullptr;
    if (!token)
        token = platform::current().redirection().disable();
}

namespace {
const QString kMonthlyModeKey = QStringLiteral("MonthlyRepair");
} // namespace

QString monthlyRepairModeName(MonthlyRepairMode mode)
{
    switch (mode) {
    case MonthlyRepairMode::Off:
        return QStringLiteral("off");
    case MonthlyRepairMode::Ask:
        return QStringLiteral("ask");
    case MonthlyRepairMode::Automatic:
        break;
    }
    return QStringLiteral("automatic");
}

MonthlyRepairMode monthlyRepairMode()
{
    const QString stored = readIniData(kMonthlyModeKey).trimmed().toLower();
    if (stored.isEmpty() || stored == QLatin1String("automatic"))
        return MonthlyRepairMode::Automatic;
    if (stored == QLatin1String("off"))
        return MonthlyRepairMode::Off;
    static std::atomic<bool> warned{false};
    if (stored != QLatin1String("ask") && !warned.exchange(true))
        qCWarning(lcPlatform) << "unknown monthly repair setting" << stored << "- asking before each monthly repair";
    return MonthlyRepairMode::Ask;
}

void setMonthlyRepairMode(MonthlyRepairMode mode)
{
    writeIniData(kMonthlyModeKey, monthlyRepairModeName(mode));
}

bool checkMonthlyAutoRepair()
{
    if (monthlyRepairMode() == MonthlyRepairMode::Off)
        return false;
    const QString stored = readIniData(QStringLiteral("LastMonthAutoRepair"));
    const QDateTime current = now();
    if (stored.isEmpty()) {
        writeIniData(QStringLiteral("LastMonthAutoRepair"), current.toString(kTimeFormat));
        return false;
    }
    if (g_monthlyDue.load())
        return true;
    const QDateTime last = QDateTime::fromString(stored, kTimeFormat);
    if (!last.isValid()) {
        // A value that is no time at all would count as 0 days forever and the repair would never fire
        // again: start a new period from now, as on a first run.
        writeIniData(QStringLiteral("LastMonthAutoRepair"), current.toString(kTimeFormat));
        return false;
    }
    if (last.daysTo(current) < 30)
        return false;
    writeIniData(QStringLiteral("LastMonthAutoRepair"), current.toString(kTimeFormat));
    g_monthlyDue.store(true);
    return true;
}

void setClockForTests(std::function<QDateTime()> clock)
{
    QMutexLocker lock(&g_clockMutex);
    g_clock = std::move(clock);
}

void setHomeStatus(int status) { g_homeStatus.store(status); }

void setLastRepair(const RepairTally &tally)
{
    QMutexLocker lock(&g_lastRepairMutex);
    g_lastRepair = tally;
}

RepairTally lastRepair()
{
    QMutexLocker lock(&g_lastRepairMutex);
    return g_lastRepair;
}
int homeStatus() { return g_homeStatus.load(); }
void setRepairRunning(bool running) { g_repairRunning.store(running); }
bool isRepairRunning() { return g_repairRunning.load(); }
bool isMonthlyRepairDue() { return g_monthlyDue.load(); }
void clearMonthlyRepairDue() { g_monthlyDue.store(false); }
void markMonthlyRepairDue()
{
    g_monthlyDue.store(true);
}

void resetForTests()
{
    g_homeStatus.store(0);
    setLastRepair(RepairTally());
    g_repairRunning.store(false);
    g_monthlyDue.store(false);
    bScanRequested.store(false);
    strDownloadPath.clear();
    setDataFolder(QString());
    strServerUrl = serverUrlSetting();
    resetEngineForTests();
    setClockForTests({});
}

} // namespace Global

#include "workers/objregrepair.h"

#include "core/envexpand.h"
#include "core/filelogger.h"
#include "core/global.h"
#include "core/logcategories.h"
#include "core/timing.h"
#include "platform/platform.h"
#include "registry/regbackup.h"
#include "registry/registerop.h"
#include "rules/cdiskscanconfig.h"
#include "rules/cscanresultitem.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QTextStream>
#include <QThread>
#include <QVector>

namespace {

Q_LOGGING_CATEGORY(lcRegRepair, "fixwarden.regrepair")

const char kDumpFileName[] = "dumpReg.txt";

// The checks whose findings are subkey names (empty subkeys, subkeys pointing at a program, leftover
// software keys). The clean deletes values only, so such a finding is never passed to a value deletion:
// a value that happens to share the subkey's name has nothing to do with it.
bool findsSubKeys(int errType)
{
    return errType == 4 || errType == 7 || errType == 8;
}

QString withoutQuotes(QString text)
{
    text.remove(QLatin1Char('"'));
    return text;
}

} // namespace

ObjRegRepair::ObjRegRepair()
    : SingleScanWorker(QStringLiteral("ObjRegRepair"))
    , m_rxPath(QStringLiteral("(^[a-zA-Z]:\\\\)|(^%[a-zA-Z]+%\\\\)"))
    , m_rxExecutable(QStringLiteral("[^\\\\]+\\.[eE][xX][eE]$"))
{
}

ObjRegRepair::~ObjRegRepair()
{
    shutdown();
}

QList<TRegScanInfo *> ObjRegRepair::rules() const
{
    if (const QList<TRegScanInfo *> *testRules = TestRuleHook<TRegScanInfo>::get())
        return *testRules;
    return *CDiskScanConfig::instance()->regScanInfoList();
}

QString ObjRegRepair::lastBackupPath() const
{
    QMutexLocker lock(&m_backupMutex);
    return m_strLastBackup;
}

QString ObjRegRepair::lastCleanError() const
{
    QMutexLocker lock(&m_backupMutex);
    return m_strLastError;
}

void ObjRegRepair::StopWorking()
{
    requestStop();
}

// ---- scan ---------------------------------------------------------------------------------------------------

void ObjRegRepair::ReStartRegScanWork()
{
    if (!beginWork())
        return;
    Global::disableWow64Redirection();
    qCDebug(lcRegRepair) << "StartRegScanWork()";
    FileLogger::instance()->debug("......ObjRegRepair::StartRegScanWork()......");
    Global::writeIniData(QStringLiteral("LastRegScanTime"),
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));

    m_nErrorCount.store(0);
    m_nExistNanos.store(0);
    results().clear();

    const QList<TRegScanInfo *> list = rules();
    emit sig_RegWork_Status(statusCode(WorkStatus::ScanStarted), list.size());
    for (TRegScanInfo *info : list) {
        emit sig_RegWork_Status(statusCode(WorkStatus::ScanStep), nextStep());
        info->lstErrors.clear();
        scanRegInPath(info);
        if (!pace())
            break;
    }
    dumpScanResult();
    endWork();
    emit sig_RegWork_Status(statusCode(WorkStatus::ScanFinished), stepNo());
}

void ObjRegRepair::scanRegInPath(TRegScanInfo *info)
{
    qCDebug(lcRegRepair) << QStringLiteral("扫描指定的注册表路径:scanRegInPath()");
    qCDebug(lcRegRepair) << QStringLiteral("正在扫描") << info->desc_cn << info->reg_path;
    FileLogger::instance()->debug(info->reg_path.toStdString().c_str());
    info->lstErrors.clear();

    switch (info->err_type) {
    case 1: scanRegByDllErrors(info); break;
    case 2: scanRegByPathNames(info); break;
    case 3: scanRegByCommandData(info); break;
    case 4: scanRegByEmptySubKeys(info); break;
    case 5: scanRegByFolderAndName(info); break;
    case 6: scanRegByFolderNames(info); break;
    case 7: scanRegByExecutableSubKeys(info); break;
    case 8: scanRegByResidualInstall(info); break;
    default: break;
    }
}

void ObjRegRepair::recordError(TRegScanInfo *info, const QString &name)
{
    info->lstErrors.append(name);
    emit sig_RegScan_FindError(name);
    m_nErrorCount.fetch_add(1);
    auto *item = new CScanResultItem;
    item->nType = 1;
    item->strName = name;
    item->strKey = name;
    results().append(item);
}

bool ObjRegRepair::qualifiesAsPath(const QString &path) const
{
    return m_rxPath.match(path).hasMatch();
}

ObjRegRepair::Existence ObjRegRepair::existence(const QString &path, bool folder)
{
    QElapsedTimer timer;
    timer.start();
    Existence result = Existence::Unsettled;
    switch (platform::files().state(path)) {
    case platform::PathState::Present:
        result = (!folder || QFileInfo(platform::hostPath(path)).isDir()) ? Existence::Present
                                                                          : Existence::Missing;
        break;
    case platform::PathState::Missing:
        result = Existence::Missing;
        break;
    case platform::PathState::Unknown:
        break;
    }
    m_nExistNanos.fetch_add(timer.nsecsElapsed());
    return result;
}

bool ObjRegRepair::testPathEntry(TRegScanInfo *info, const QString &name, const QString &path, bool folder)
{
    if (!qualifiesAsPath(path))
        return true;
    // A path the door cannot settle (another drive, a short name through a mount) is neither present nor
    // missing: it is left alone and costs no pacing, like a path that does not qualify.
    const Existence state = existence(path, folder);
    if (state == Existence::Unsettled)
        return true;
    if (state == Existence::Missing)
        recordError(info, name);
    return pace();
}

// Check 1: shared-library reference counts. The value name is the file, the DWORD its use count.
void ObjRegRepair::scanRegByDllErrors(TRegScanInfo *info)
{
    CRegisterOP key(info->reg_path);
    for (int i = 0; i < key.GetValueCount(); ++i) {
        const QString name = key.GetValueName(i);
        qCDebug(lcRegRepair) << name;
        if (key.GetValueType(i) != platform::RegDword)
            continue;
        const Existence state = existence(name, false);
        if (state == Existence::Unsettled)
            continue;
        if (key.GetValueNumber(i) == 0 || state == Existence::Missing)
            recordError(info, name);
        if (!pace())
            return;
    }
}

// Check 2: value names that are file paths (MUI cache, compatibility flags).
void ObjRegRepair::scanRegByPathNames(TRegScanInfo *info)
{
    CRegisterOP key(info->reg_path);
    for (int i = 0; i < key.GetValueCount(); ++i) {
        const QString name = key.GetValueName(i);
        QString path = withoutQuotes(name);
        // An unset variable leaves the path unexpanded: it names no place on the target, so it is skipped.
        const bool expanded = expandEnvVariable(path);
        emit sig_RegScan_ProcItem(info->desc_en, name);
        if (expanded && !testPathEntry(info, name, path, false))
            return;
    }
}

// Check 3: value data that are command lines (Run keys).
void ObjRegRepair::scanRegByCommandData(TRegScanInfo *info)
{
    CRegisterOP key(info->reg_path);
    for (int i = 0; i < key.GetValueCount(); ++i) {
        const QString name = key.GetValueName(i);
        QString path = commandLineToPath(key.GetValueString(i));
        const bool expanded = expandEnvVariable(path);
        emit sig_RegScan_ProcItem(info->desc_en, name);
        if (expanded && !testPathEntry(info, name, path, false))
            return;
    }
}

// Check 4: subkeys without values. Only values count: a subkey holding only subkeys is empty.
void ObjRegRepair::scanRegByEmptySubKeys(TRegScanInfo *info)
{
    CRegisterOP key(info->reg_path);
    for (int i = 0; i < key.GetSubKeyCount(); ++i) {
        const QString sub = key.GetSubKeyName(i);
        emit sig_RegScan_ProcItem(info->desc_en, sub);
        CRegisterOP subKey(info->reg_path + QLatin1Char('\\') + sub);
        if (subKey.GetValueCount() == 0)
            recordError(info, sub);
        else if (!pace())
            return;
    }
}

// Check 5: the folder in the data, the file name in the value name.
void ObjRegRepair::scanRegByFolderAndName(TRegScanInfo *info)
{
    CRegisterOP key(info->reg_path);
    for (int i = 0; i < key.GetValueCount(); ++i) {
        const QString name = key.GetValueName(i);
        emit sig_RegScan_ProcItem(info->desc_en, name);
        QString path = commandLineToPath(key.GetValueString(i));
        if (!expandEnvVariable(path))
            continue;
        path += QLatin1Char('\\') + name;
        if (!testPathEntry(info, name, path, false))
            return;
    }
}

// Check 6: value names that are folders (installer folders).
void ObjRegRepair::scanRegByFolderNames(TRegScanInfo *info)
{
    CRegisterOP key(info->reg_path);
    for (int i = 0; i < key.GetValueCount(); ++i) {
        const QString name = key.GetValueName(i);
        emit sig_RegScan_ProcItem(info->desc_en, name);
        QString path = commandLineToPath(name);
        if (expandEnvVariable(path) && !testPathEntry(info, name, path, true))
            return;
    }
}

// Check 7: subkeys whose first value names a program (App Paths).
void ObjRegRepair::scanRegByExecutableSubKeys(TRegScanInfo *info)
{
    CRegisterOP key(info->reg_path);
    for (int i = 0; i < key.GetSubKeyCount(); ++i) {
        const QString sub = key.GetSubKeyName(i);
        emit sig_RegScan_ProcItem(info->desc_en, sub);
        CRegisterOP subKey(info->reg_path + QLatin1Char('\\') + sub);
        QString path = commandLineToPath(subKey.GetValueString(0));
        if (!expandEnvVariable(path) || !m_rxExecutable.match(path).hasMatch())
            continue;
        if (!testPathEntry(info, sub, path, false))
            return;
    }
}

// Check 8: vendor keys left behind by uninstalled software. The SOFTWARE roots themselves are never
// judged, and keys of the system (Microsoft, Policies) are never touched.
void ObjRegRepair::scanRegByResidualInstall(TRegScanInfo *info)
{
    qCDebug(lcRegRepair) << info->reg_path;
    if (info->reg_path.compare(QLatin1String("HKEY_LOCAL_MACHINE\\SOFTWARE"), Qt::CaseInsensitive) == 0
        || info->reg_path.compare(QLatin1String("HKEY_CURRENT_USER\\SOFTWARE"), Qt::CaseInsensitive) == 0)
        return;

    CRegisterOP key(info->reg_path);
    for (int i = 0; i < key.GetSubKeyCount(); ++i) {
        const QString sub = key.GetSubKeyName(i);
        emit sig_RegScan_ProcItem(info->desc_en, sub);
        if (sub.contains(QLatin1String("Policies"), Qt::CaseInsensitive)
            || sub.contains(QLatin1String("Microsoft"), Qt::CaseInsensitive))
            continue;
        CRegisterOP subKey(info->reg_path + QLatin1Char('\\') + sub);
        if (subKey.GetValueCount() == 0)
            recordError(info, sub);
        if (!pace())
            return;
    }
}

void ObjRegRepair::dumpScanResult()
{
    const QList<TRegScanInfo *> list = rules();
    writeDump(QString::fromLatin1(kDumpFileName), [&list](QTextStream &out) {
        const QString rule(28, QLatin1Char('='));
        for (const TRegScanInfo *info : list) {
            out << rule << '\n';
            out << "====" << info->desc_cn << "====" << '\n';
            for (const QString &name : info->lstErrors)
                out << name << '\n';
            out << rule << '\n';
        }
    });
}

// ---- clean --------------------------------------------------------------------------------------------------

void ObjRegRepair::ContinueRegCleanWork()
{
    if (!beginWork())
        return;
    Global::disableWow64Redirection();
    FileLogger::instance()->debug("......ObjRegRepair::ContinueRegCleanWork()......");

    {
        QMutexLocker lock(&m_backupMutex);
        m_strLastBackup.clear();
        m_strLastError.clear();
    }

    const QList<TRegScanInfo *> list = rules();
    emit sig_RegWork_Status(statusCode(WorkStatus::RepairStarted), list.size());

    // Nothing is deleted before every value about to go is saved where the user can import it again.
    RegBackup backup;
    for (const TRegScanInfo *info : list) {
        if (info->lstErrors.isEmpty() || findsSubKeys(info->err_type))
            continue;
        CRegisterOP key(info->reg_path);
        for (const QString &name : info->lstErrors) {
            const int index = key.FindValue(name);
            // FindValue ignores case; the deletion does not, so only an exact name will go.
            for (int i = index; i >= 0 && i < key.GetValueCount(); ++i) {
                if (key.GetValueName(i) == name) {
                    backup.addValue(key.GetRoot(), key.GetSubKeyPath(), name,
                                    static_cast<quint32>(key.GetValueType(i)), key.GetValueData(i));
                    break;
                }
            }
        }
    }
    bool backupWritten = true;
    if (!backup.isEmpty()) {
        const QString folder = Global::strCurrentPath.isEmpty() ? QDir::currentPath() : Global::strCurrentPath;
        const QString path = backup.writeToFolder(folder, QDateTime::currentDateTime());
        backupWritten = !path.isEmpty();
        if (backupWritten) {
            QMutexLocker lock(&m_backupMutex);
            m_strLastBackup = path;
        } else {
            FileLogger::instance()->debug("......ObjRegRepair: registry backup not written, nothing deleted......");
        }
    }

    // Outcomes are handed over once the deletions are durable: a failed commit turns them into failures.
    struct Outcome {
        CScanResultItem *item;
        bool deleted;
    };
    QVector<Outcome> outcomes;
    bool anyDeleted = false;
    for (TRegScanInfo *info : list) {
        emit sig_RegWork_Status(statusCode(WorkStatus::RepairStep), nextStep());
        CRegisterOP key(info->reg_path);
        const QStringList names = info->lstErrors;
        for (const QString &name : names) {
            const bool deleted = backupWritten && !findsSubKeys(info->err_type) && key.DeleteValue(name) == 1;
            anyDeleted = anyDeleted || deleted;
            if (CScanResultItem *item = results().findFirst(name))
                outcomes.append(Outcome{item, deleted});
        }
        info->lstErrors.clear();
    }

    QString reason;
    const bool committed = !anyDeleted || platform::registry().commit(&reason);
    if (!committed) {
        FileLogger::instance()->debug("......ObjRegRepair: registry commit failed......");
        qCWarning(lcWorkers).noquote() << "registry clean not written:" << reason;
        QMutexLocker lock(&m_backupMutex);
        m_strLastError = reason;
    }
    for (const Outcome &outcome : qAsConst(outcomes)) {
        outcome.item->nStatus = (outcome.deleted && committed) ? 1 : 2;
        emit sig_RegClean_ProcItem(outcome.item);
    }

    endWork();
    emit sig_RegWork_Status(statusCode(WorkStatus::RepairFinished), stepNo());
}

#include "workers/objregrepair.h"

#include "core/envexpand.h"
#include "core/global.h"
#include "core/ignorelist.h"
#include "platform/platform.h"
#include "registry/regbackup.h"
#include "registry/registerop.h"
#include "registry/registrywritelock.h"
#include "rules/cdiskscanconfig.h"
#include "util/logcategories.h"
#include "util/timing.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSet>
#include <QTextStream>
#include <QThread>
#include <QVector>

namespace {

const char kDumpFileName[] = "dumpReg.txt";

// The checks whose findings are subkey names (empty subkeys, subkeys pointing at a program, leftover
// software keys). The clean deletes such a finding as a whole key, never as a value: a value that happens
// to share the subkey's name has nothing to do with it.
bool findsSubKeys(int errType)
{
    return errType == 4 || errType == 7 || errType == 8;
}

QString withoutQuotes(QString text)
{
    text.remove(QLatin1Char('"'));
    return text;
}

// A value name as Windows programs read it: up to its first NUL. The registry keeps a name with a NUL
// inside (a known way to hide an entry from the registry editor), but the text functions every program
// names values with end there, so the path such a name stands for is the part before the NUL. The
// finding keeps the whole name: that is the value the clean has to find.
QString nameAsRead(const QString &name)
{
    const int nul = name.indexOf(QChar(0));
    return nul < 0 ? name : name.left(nul);
}

// Windows' own component registrations under Uninstall. Setup and the Internet Explorer, DirectX and
// Media Player installs of XP to 10 leave these keys on every installation, most of them without any
// value (and the same again under Wow6432Node on 64-bit Windows): they are no program's leftovers, and
// the leftover check passes them by whole name, in any letter case.
const char *const kWindowsComponentKeys[] = {
    "AddressBook",
    "Branding",
    "Connection Manager",
    "DirectAnimation",
    "DirectDrawEx",
    "DXM_Runtime",
    "Fontcore",
    "ICW",
    "IE40",
    "IE4Data",
    "IE5BAKEX",
    "IEData",
    "MobileOptionPack",
    "MPlayer2",
    "NetMeeting",
    "OutlookExpress",
    "PCHealth",
    "SchedulingAgent",
    "WIC",
};

bool isWindowsComponentKey(const QString &name)
{
    for (const char *own : kWindowsComponentKeys) {
        if (name.compare(QLatin1String(own), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

ObjRegRepair::ObjRegRepair()
    : ScanWorker(QStringLiteral("ObjRegRepair"), ScanCategory::Registry)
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
    return TestRuleHook<TRegScanInfo>::rulesOr([] { return CDiskScanConfig::instance()->regScanInfoList(); });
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

QString ObjRegRepair::cleanFailureReason(const ScanFinding *item) const
{
    QMutexLocker lock(&m_backupMutex);
    return m_failureReasons.value(item);
}

QStringList ObjRegRepair::unreadKeys() const
{
    QMutexLocker lock(&m_backupMutex);
    return m_unreadKeys;
}

bool ObjRegRepair::noteUnread(const QString &keyPath, const QString &why)
{
    if (why.isEmpty())
        return false;
    qCWarning(lcWorkers).noquote() << "registry key not read whole, its entries are not all checked:" << keyPath << '('
                                   << why << ')';
    QMutexLocker lock(&m_backupMutex);
    m_unreadKeys.append(keyPath + QStringLiteral(": ") + why);
    return true;
}

void ObjRegRepair::setFailureReason(const ScanFinding *item, const QString &reason)
{
    QMutexLocker lock(&m_backupMutex);
    m_failureReasons.insert(item, reason);
}

// ---- scan ---------------------------------------------------------------------------------------------------

void ObjRegRepair::startScan()
{
    if (!beginScan(QStringLiteral("LastRegScanTime")))
        return;
    Global::disableWow64Redirection();
    qCDebug(lcWorkers) << "......ObjRegRepair::StartRegScanWork()......";

    m_nExistNanos.store(0);
    m_findingsByRule.clear();
    {
        QMutexLocker lock(&m_backupMutex);
        m_failureReasons.clear();      // the records they belong to are gone with the last scan
        m_unreadKeys.clear();
    }
    m_strSystem32.clear();
    m_strSysWow64.clear();
    platform::SystemInfo &system = platform::current().system();
    if (system.isNative64()) {
        const QString sys32 = system.systemDirectory();
        const int slash = sys32.lastIndexOf(QLatin1Char('\\'));
        if (slash > 0) {
            m_strSystem32 = sys32 + QLatin1Char('\\');
            m_strSysWow64 = sys32.left(slash) + QStringLiteral("\\SysWOW64\\");
        }
    }

    runSteps(WorkStatus::ScanStarted, rules(),
             [this](TRegScanInfo *info) { scanRegInPath(info); },
             [this] { dumpScanResult(); });
}

void ObjRegRepair::scanRegInPath(TRegScanInfo *info)
{
    qCDebug(lcWorkers) << QStringLiteral("扫描指定的注册表路径:scanRegInPath()");
    qCDebug(lcWorkers) << QStringLiteral("正在扫描") << info->desc_cn << info->reg_path;
    info->lstErrors.clear();
    // The rule's root and key path, split once and shared by each of its findings.
    const int slash = info->reg_path.indexOf(QLatin1Char('\\'));
    platform::RegRoot root;
    if (slash > 0 && CRegisterOP::rootFromName(info->reg_path.left(slash), &root)) {
        m_ruleRoot = CRegisterOP::rootShortName(root);
        m_ruleKey = info->reg_path.mid(slash + 1);
    } else {
        m_ruleRoot.clear();
        m_ruleKey = info->reg_path;
    }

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

QString ObjRegRepair::checkName(int check)
{
    switch (check) {
    case 1:
        return QStringLiteral("shared library use count");
    case 2:
        return QStringLiteral("file path in the value name");
    case 3:
        return QStringLiteral("program of a command line");
    case 4:
        return QStringLiteral("empty key");
    case 5:
        return QStringLiteral("folder in the data, file in the value name");
    case 6:
        return QStringLiteral("folder in the value name");
    case 7:
        return QStringLiteral("program path of a subkey");
    case 8:
        return QStringLiteral("leftover key of removed software");
    default:
        return QString();
    }
}

void ObjRegRepair::recordError(TRegScanInfo *info, const QString &name, const QString &missingPath, const QString &data)
{
    FindingDetails details;
    details.check = info->err_type;
    details.data = data;
    details.missingPath = missingPath;
    details.root = m_ruleRoot;
    details.key = m_ruleKey;
    // A subkey finding is a key of its own; a value finding keeps its key and names the value.
    if (findsSubKeys(info->err_type))
        details.key += QLatin1Char('\\') + name;
    else
        details.value = name;

    // A missing path is its own reason, which the finding words when asked (ScanFinding::reason).
    QString reason;
    if (missingPath.isEmpty()) {
        if (info->err_type == 1)
            reason = QStringLiteral("its use count is 0");
        else if (info->err_type == 4)
            reason = QStringLiteral("the key holds no values");
        else if (info->err_type == 8)
            reason = QStringLiteral("the key holds no values: software that is gone left it behind");
    }
    // An entry the user chose to keep is neither listed, counted nor cleaned.
    if (!IgnoreList::isEmpty()
        && IgnoreList::isIgnored(
            IgnoreList::registryIdentity(details.root, details.key, details.value, !findsSubKeys(info->err_type))))
        return;
    info->lstErrors.append(name);
    m_findingsByRule[info].append(
        recordFinding(FindingKind::StaleEntry, name, info->desc_en, info->reg_path, reason, details));
}

bool ObjRegRepair::qualifiesAsPath(const QString &path) const
{
    return m_rxPath.match(path).hasMatch();
}

ObjRegRepair::Existence ObjRegRepair::stateOf(const QString &path, bool folder) const
{
    switch (platform::files().state(path)) {
    case platform::PathState::Present:
        return (!folder || QFileInfo(platform::hostPath(path)).isDir()) ? Existence::Present : Existence::Missing;
    case platform::PathState::Missing:
        return Existence::Missing;
    case platform::PathState::Unknown:
        break;
    }
    return Existence::Unsettled;
}

QString ObjRegRepair::wow64Twin(const QString &path) const
{
    if (m_strSystem32.isEmpty() || !path.startsWith(m_strSystem32, Qt::CaseInsensitive))
        return QString();
    return m_strSysWow64 + path.mid(m_strSystem32.size());
}

ObjRegRepair::Existence ObjRegRepair::existence(const QString &path, bool folder)
{
    QElapsedTimer timer;
    timer.start();
    Existence result = stateOf(path, folder);
    // Keys both views share hold system32 paths written by 32-bit programs, which Windows redirects to
    // SysWOW64 for them: the file is there, only not where a 64-bit program looks.
    if (result == Existence::Missing) {
        const QString twin = wow64Twin(path);
        if (!twin.isEmpty() && stateOf(twin, folder) == Existence::Present)
            result = Existence::Present;
    }
    m_nExistNanos.fetch_add(timer.nsecsElapsed());
    return result;
}

QString ObjRegRepair::commandPath(const QString &text)
{
    // Windows starts files only: a folder that happens to match the first words (C:\Users\Bob of
    // C:\Users\Bob Smith\app.exe) is no program.
    return commandLineToPath(text, [this](const QString &candidate) {
        QString path = candidate;
        return expandEnvVariable(path) && qualifiesAsPath(path) && existence(path, false) == Existence::Present
               && !QFileInfo(platform::hostPath(path)).isDir();
    });
}

bool ObjRegRepair::testPathEntry(TRegScanInfo *info, const QString &name, const QString &path, bool folder,
                                 const QString &data)
{
    if (!qualifiesAsPath(path))
        return true;
    // A path the door cannot settle (another drive, a short name through a mount) is neither present nor
    // missing: it is left alone and costs no pacing, like a path that does not qualify.
    const Existence state = existence(path, folder);
    if (state == Existence::Unsettled)
        return true;
    if (state == Existence::Missing)
        recordError(info, name, path, data);
    return pace();
}

// Check 1: shared-library reference counts. The value name is the file, the DWORD its use count.
void ObjRegRepair::scanRegByDllErrors(TRegScanInfo *info)
{
    CRegisterOP key(info->reg_path);
    noteUnread(info->reg_path, key.GetIncomplete());
    for (int i = 0; i < key.GetValueCount(); ++i) {
        const QString name = key.GetValueName(i);
        qCDebug(lcRegistry) << name;
        if (key.GetValueType(i) != platform::RegDword)
            continue;
        const QString path = nameAsRead(name);
        const Existence state = existence(path, false);
        if (state == Existence::Unsettled)
            continue;
        if (key.GetValueNumber(i) == 0 || state == Existence::Missing)
            recordError(info, name, state == Existence::Missing ? path : QString(), key.valueText(i));
        if (!pace())
            return;
    }
}

// Check 2: value names that are file paths (MUI cache, compatibility flags).
void ObjRegRepair::scanRegByPathNames(TRegScanInfo *info)
{
    CRegisterOP key(info->reg_path);
    noteUnread(info->reg_path, key.GetIncomplete());
    for (int i = 0; i < key.GetValueCount(); ++i) {
        const QString name = key.GetValueName(i);
        QString path = withoutQuotes(nameAsRead(name));
        // An unset variable leaves the path unexpanded: it names no place on the target, so it is skipped.
        const bool expanded = expandEnvVariable(path);
        emit itemScanned(info->desc_en, name);
        if (expanded && !testPathEntry(info, name, path, false, key.valueText(i)))
            return;
    }
}

// Check 3: value data that are command lines (Run keys).
void ObjRegRepair::scanRegByCommandData(TRegScanInfo *info)
{
    CRegisterOP key(info->reg_path);
    noteUnread(info->reg_path, key.GetIncomplete());
    for (int i = 0; i < key.GetValueCount(); ++i) {
        const QString name = key.GetValueName(i);
        QString path = commandPath(key.GetValueString(i));
        const bool expanded = expandEnvVariable(path);
        emit itemScanned(info->desc_en, name);
        if (expanded && !testPathEntry(info, name, path, false, key.valueText(i)))
            return;
    }
}

// Check 4: subkeys without values. Only values count: a subkey holding only subkeys is empty.
void ObjRegRepair::scanRegByEmptySubKeys(TRegScanInfo *info)
{
    CRegisterOP key(info->reg_path);
    noteUnread(info->reg_path, key.GetIncomplete());
    for (int i = 0; i < key.GetSubKeyCount(); ++i) {
        const QString sub = key.GetSubKeyName(i);
        emit itemScanned(info->desc_en, sub);
        CRegisterOP subKey(info->reg_path + QLatin1Char('\\') + sub);
        if (noteUnread(info->reg_path + QLatin1Char('\\') + sub, subKey.GetIncomplete()))
            continue; // values it may hold are not known: it is not called empty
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
    noteUnread(info->reg_path, key.GetIncomplete());
    for (int i = 0; i < key.GetValueCount(); ++i) {
        const QString name = key.GetValueName(i);
        emit itemScanned(info->desc_en, name);
        QString path = commandPath(key.GetValueString(i));
        if (!expandEnvVariable(path))
            continue;
        path += QLatin1Char('\\') + nameAsRead(name);
        if (!testPathEntry(info, name, path, false, key.valueText(i)))
            return;
    }
}

// Check 6: value names that are folders (installer folders).
void ObjRegRepair::scanRegByFolderNames(TRegScanInfo *info)
{
    CRegisterOP key(info->reg_path);
    noteUnread(info->reg_path, key.GetIncomplete());
    for (int i = 0; i < key.GetValueCount(); ++i) {
        const QString name = key.GetValueName(i);
        emit itemScanned(info->desc_en, name);
        QString path = commandPath(nameAsRead(name));
        if (expandEnvVariable(path) && !testPathEntry(info, name, path, true, key.valueText(i)))
            return;
    }
}

// Check 7: subkeys whose first value names a program (App Paths).
void ObjRegRepair::scanRegByExecutableSubKeys(TRegScanInfo *info)
{
    CRegisterOP key(info->reg_path);
    noteUnread(info->reg_path, key.GetIncomplete());
    for (int i = 0; i < key.GetSubKeyCount(); ++i) {
        const QString sub = key.GetSubKeyName(i);
        emit itemScanned(info->desc_en, sub);
        CRegisterOP subKey(info->reg_path + QLatin1Char('\\') + sub);
        if (noteUnread(info->reg_path + QLatin1Char('\\') + sub, subKey.GetIncomplete()))
            continue;
        QString path = commandPath(subKey.GetValueString(0));
        if (!expandEnvVariable(path) || !m_rxExecutable.match(path).hasMatch())
            continue;
        if (!testPathEntry(info, sub, path, false, subKey.valueText(0)))
            return;
    }
}

// Check 8: vendor keys left behind by uninstalled software. The SOFTWARE roots themselves are never
// judged, and keys of the system (Microsoft, Policies, Windows' own components) are never touched.
void ObjRegRepair::scanRegByResidualInstall(TRegScanInfo *info)
{
    qCDebug(lcWorkers) << info->reg_path;
    if (info->reg_path.compare(QLatin1String("HKEY_LOCAL_MACHINE\\SOFTWARE"), Qt::CaseInsensitive) == 0
        || info->reg_path.compare(QLatin1String("HKEY_CURRENT_USER\\SOFTWARE"), Qt::CaseInsensitive) == 0)
        return;

    CRegisterOP key(info->reg_path);
    noteUnread(info->reg_path, key.GetIncomplete());
    for (int i = 0; i < key.GetSubKeyCount(); ++i) {
        const QString sub = key.GetSubKeyName(i);
        emit itemScanned(info->desc_en, sub);
        if (sub.contains(QLatin1String("Policies"), Qt::CaseInsensitive)
            || sub.contains(QLatin1String("Microsoft"), Qt::CaseInsensitive) || isWindowsComponentKey(sub))
            continue;
        CRegisterOP subKey(info->reg_path + QLatin1Char('\\') + sub);
        if (noteUnread(info->reg_path + QLatin1Char('\\') + sub, subKey.GetIncomplete()))
            continue;
        if (subKey.GetValueCount() == 0)
            recordError(info, sub);
        if (!pace())
            return;
    }
}

void ObjRegRepair::dumpScanResult()
{
    QVector<DumpSection> sections;
    for (const TRegScanInfo *info : rules())
        sections.append({QStringLiteral("====") + info->desc_cn + QStringLiteral("===="), info->lstErrors});
    writeDump(QString::fromLatin1(kDumpFileName), 28, sections);
}

// ---- clean --------------------------------------------------------------------------------------------------

QVector<ObjRegRepair::PlannedDeletion> ObjRegRepair::planRule(const TRegScanInfo *info, RegBackup *backup)
{
    QVector<PlannedDeletion> plan;
    const QVector<ScanFinding *> findings = m_findingsByRule.value(info);
    if (findings.isEmpty())
        return plan;
    CRegisterOP key(info->reg_path);
    for (ScanFinding *finding : findings) {
        if (!finding->isSelected())
            continue;
        const QString &name = finding->name();
        PlannedDeletion step{finding, name, QString()};
        if (!RegBackup::canHoldName(name)) {
            step.refused = name.contains(QChar(0))
                               ? QStringLiteral("the name holds a NUL, which the .reg backup cannot hold")
                               : QStringLiteral("the name holds a line break, which the .reg backup cannot hold");
        } else if (!key.IsLoaded()) {
            step.refused = QStringLiteral("the key cannot be read");
        } else if (findsSubKeys(info->err_type)) {
            // A subkey goes whole, so the whole of it goes into the backup first.
            backup->addKeyTree(key.GetRoot(), key.GetSubKeyPath() + QLatin1Char('\\') + name, &step.refused);
        } else {
            // Only the exact name is deleted, so only the exact name is saved.
            int index = -1;
            for (int i = 0; i < key.GetValueCount() && index < 0; ++i) {
                if (key.GetValueName(i) == name)
                    index = i;
            }
            if (index < 0)
                step.refused = QStringLiteral("the value is not there");
            else
                backup->addValue(key.GetRoot(), key.GetSubKeyPath(), name, static_cast<quint32>(key.GetValueType(index)),
                                 key.GetValueData(index));
        }
        plan.append(step);
    }
    return plan;
}

void ObjRegRepair::startRepair()
{
    if (!beginWork())
        return;
    // No startup Save may commit or drop this clean's deletions half-way.
    const RegistryWriteLock writing;
    Global::disableWow64Redirection();
    qCDebug(lcWorkers) << "......ObjRegRepair::ContinueRegCleanWork()......";

    {
        QMutexLocker lock(&m_backupMutex);
        m_strLastBackup.clear();
        m_strLastError.clear();
        m_failureReasons.clear();
    }

    const QList<TRegScanInfo *> list = rules();
    emit statusChanged(WorkStatus::RepairStarted, list.size());

    // Nothing is deleted before everything about to go is saved where the user can import it again.
    RegBackup backup;
    backup.setTargetLine(RegBackup::currentTargetLine());
    QVector<QVector<PlannedDeletion>> plans;
    plans.reserve(list.size());
    for (const TRegScanInfo *info : list)
        plans.append(planRule(info, &backup));
    // A registry that cannot be written at all: nothing is saved for a clean that cannot run.
    QString backupRefusal = platform::registry().writeRefusal();
    if (!backupRefusal.isEmpty())
        qCWarning(lcWorkers).noquote() << "registry clean not started:" << backupRefusal;
    if (!backup.isEmpty() && backupRefusal.isEmpty()) {
        const QString folder = Global::dataFolder();
        const QString path = backup.writeToFolder(folder, QDateTime::currentDateTime());
        if (!path.isEmpty()) {
            QMutexLocker lock(&m_backupMutex);
            m_strLastBackup = path;
        } else {
            backupRefusal = QStringLiteral("the .reg backup cannot be written");
            qCWarning(lcWorkers) << "registry backup cannot be written in" << folder << "- nothing is deleted";
        }
    }

    // Each rule's outcomes follow its step status. They hold once the single write at the end goes
    // through; the records sent as deleted are kept to be sent again as failed when it does not.
    QVector<ScanFinding *> staged;
    platform::Registry &registry = platform::registry();
    for (int r = 0; r < list.size(); ++r) {
        // A stop ends the clean between two rules: what was deleted so far is written below, as one; the
        // findings of the rules not reached stay as they are.
        if (stopRequested())
            break;
        TRegScanInfo *info = list.at(r);
        emit statusChanged(WorkStatus::RepairStep, nextStep());
        CRegisterOP key(info->reg_path);
        const QVector<PlannedDeletion> &plan = plans.at(r);
        const auto remove = [&](const PlannedDeletion &step, QString *why) {
            why->clear();
            if (!findsSubKeys(info->err_type))
                return key.DeleteValue(step.name, why) == 1;
            const QString path = key.GetSubKeyPath() + QLatin1Char('\\') + step.name;
            platform::RegKeyData gone;
            if (registry.deleteKey(key.GetRoot(), path, why) && !registry.readKey(key.GetRoot(), path, &gone))
                return true;
            if (why->isEmpty())
                *why = QStringLiteral("the key is still there");
            return false;
        };
        QVector<QString> why(plan.size());
        QVector<bool> deleted(plan.size(), false);
        QVector<int> open;
        for (int i = 0; i < plan.size(); ++i) {
            why[i] = backupRefusal.isEmpty() ? plan.at(i).refused : backupRefusal;
            if (why.at(i).isEmpty())
                open.append(i);
        }
        // A key may refuse a deletion because of another of its entries (a name the hive cannot write
        // back) and take it once that entry is gone: what was refused is tried again while a pass still
        // deletes something, so no entry is left with "the key is left unchanged" in a key this clean did
        // change, whatever order the entries come in.
        for (bool progress = true; progress && !open.isEmpty();) {
            progress = false;
            QVector<int> refused;
            for (int i : qAsConst(open)) {
                deleted[i] = remove(plan.at(i), &why[i]);
                if (deleted.at(i))
                    progress = true;
                else
                    refused.append(i);
            }
            open = refused;
        }
        for (int i = 0; i < plan.size(); ++i) {
            const PlannedDeletion &step = plan.at(i);
            if (deleted.at(i)) {
                staged.append(step.finding);
            } else {
                qCWarning(lcWorkers).noquote()
                    << "registry entry left in place:" << info->reg_path << step.name << '-' << why.at(i);
                setFailureReason(step.finding, why.at(i));
            }
            resolve(step.finding, deleted.at(i) ? FindingOutcome::Fixed : FindingOutcome::Failed, why.at(i));
        }
        info->lstErrors.clear();
        m_findingsByRule.remove(info);
    }

    QString reason;
    if (!staged.isEmpty() && !registry.commit(&reason)) {
        qCWarning(lcWorkers).noquote() << "registry clean not written:" << reason;
        {
            QMutexLocker lock(&m_backupMutex);
            m_strLastError = reason;
        }
        for (ScanFinding *finding : qAsConst(staged)) {
            setFailureReason(finding, reason);
            resolve(finding, FindingOutcome::Failed, reason);
        }
    }

    endWork();
    emit statusChanged(WorkStatus::RepairFinished, stepNo());
}

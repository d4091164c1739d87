#include "workers/objsystemscan.h"

#include "core/engine.h"
#include "core/global.h"
#include "core/ignorelist.h"
#include "util/logcategories.h"
#include "core/tool.h"
#include "net/systemfiledownload.h"
#include "net/manifest.h"
#include "net/manifestdownload.h"
#include "platform/platform.h"
#include "workers/syschecklist.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QMetaType>
#include <QThread>

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

// A 32-bit build on 64-bit Windows is sent to SysWOW64 when it names system32; the files of the check list
// belong to the real folder. Offline there is nothing to switch.
bool needsRealSystemFolder(const QString &path)
{
    return engineEdition().is64Bit && path.contains(QLatin1String("\\system32\\"), Qt::CaseInsensitive);
}

class RedirectionOff final {
public:
    explicit RedirectionOff(const QString &path)
        : m_active(needsRealSystemFolder(path))
    {
        if (m_active)
            m_token = platform::current().redirection().disable();
    }
    ~RedirectionOff()
    {
        if (m_active)
            platform::current().redirection().revert(m_token);
    }
    RedirectionOff(const RedirectionOff &) = delete;
    RedirectionOff &operator=(const RedirectionOff &) = delete;

private:
    bool m_active;
    void *m_token = nullptr;
};

// Download failures after which no later file can be fetched either: the run ends at once.
bool endsTheRun(const QString &errorText)
{
    // A server too slow for one file's whole-time bound is as slow for the next: the run ends too.
    return errorText.contains(QLatin1String("Connection timed out"))
           || errorText.contains(QLatin1String("took longer than its size allows"))
           || errorText.startsWith(QLatin1String("Cannot reach the file server"));
}

} // namespace

ObjSystemScan::ObjSystemScan()
    : ScanWorker(QStringLiteral("ObjSystemScan"), ScanCategory::SystemFiles)
{
    qRegisterMetaType<SystemFileDownload *>("SystemFileDownload*");
}

ObjSystemScan::~ObjSystemScan()
{
    shutdown();
    // Whatever the thread did not take with it (it never ran a scan) goes here.
    releaseThreadObjects();
}

void ObjSystemScan::releaseWithThread()
{
    if (m_bReleaseConnected)
        return;
    m_bReleaseConnected = true;
    // finished() is emitted in the ending thread itself; the worker's own signals are cut by then, but not
    // this connection, whose sender is the thread.
    connect(QThread::currentThread(), &QThread::finished, this, [this] { releaseThreadObjects(); },
            Qt::DirectConnection);
}

void ObjSystemScan::releaseEntries()
{
    qDeleteAll(m_downloads);
    m_downloads.clear();
}

void ObjSystemScan::releaseThreadObjects()
{
    releaseEntries();
    delete m_manifestDownload;
    m_manifestDownload = nullptr;
}

int ObjSystemScan::getWorkState() const
{
    if (m_nScanning.load() != 0)
        return 1;
    if (m_nRepairing.load() != 0)
        return 2;
    return 0;
}

void ObjSystemScan::loadCheckList()
{
    SysCheckList::LoadSysCheckDatFiles(&m_checkList);
}

void ObjSystemScan::clearResults()
{
    releaseEntries();
    results().clear();
}

void ObjSystemScan::recordMissingFile(const QString &path)
{
    // A file the user chose to keep is neither listed nor restored.
    if (IgnoreList::isIgnored(IgnoreList::systemIdentity(path)))
        return;
    releaseWithThread();
    auto *item = new SystemFileDownload;
    item->setFileName(Tool::getFileName(path));
    item->setFilePath(path);
    item->setIndex(m_downloads.size());
    m_downloads.append(item);
    connect(item, &SystemFileDownload::progressChanged, this, &ObjSystemScan::onDownloadProgress);
    connect(item, &SystemFileDownload::finished, this, &ObjSystemScan::onDownloadFinished);
    recordFinding(FindingKind::MissingFile, path, QString(), path, QStringLiteral("missing"));
}

ScanFinding *ObjSystemScan::findingOf(const SystemFileDownload *item) const
{
    const int index = m_downloads.indexOf(const_cast<SystemFileDownload *>(item));
    return index < 0 ? nullptr : results().at(index);
}

void ObjSystemScan::startScan()
{
    if (!beginWork())
        return;
    Tool::removeLeftoverPart(restoreJournal());
    m_nScanning.store(1);
    if (m_checkList.isEmpty())
        loadCheckList();
    qCDebug(lcWorkers) << "system scan thread:" << QThread::currentThreadId();

    clearResults();
    m_nUnchecked.store(0);
    m_nRepairing.store(0);
    m_nFixedCount = 0;
    m_nRepairIndex = 0;

    Global::writeIniData(QStringLiteral("LastFixErrorCount"), QStringLiteral("0"));
    Global::writeIniData(QStringLiteral("LastScanTime"), QDateTime::currentDateTime().toString(kTimeFormat));

    const int total = m_checkList.size();
    emit statusChanged(WorkStatus::ScanStarted, total);
    for (int i = 0; i < total; ++i) {
        const QString &path = m_checkList.at(i);
        emit statusChanged(WorkStatus::ScanStep, i);
        emit itemScanned(QString(), path);
        // Only a real "missing" is recorded: a path the door cannot settle is neither there nor missing.
        const platform::PathState state = Tool::pathState(path);
        if (state == platform::PathState::Missing)
            recordMissingFile(path);
        else if (state == platform::PathState::Unknown) {
            m_nUnchecked.fetch_add(1);
            qCDebug(lcWorkers) << "system scan: cannot tell whether this file is there:" << path;
        }
        if (!pace())
            break;
    }

    m_nScanning.store(0);
    endWork();
    emit statusChanged(WorkStatus::ScanFinished, total);
    Global::writeIniData(QStringLiteral("LastScanErrorCount"), QString::number(results().size()));
}

void ObjSystemScan::startRepair()
{
    if (!beginWork())
        return;
    Tool::removeLeftoverPart(restoreJournal());
    m_nScanning.store(0);
    m_nRepairing.store(1);
    m_nRepairIndex = 0;
    m_nFixedCount = 0;

    const int count = results().size();
    emit statusChanged(WorkStatus::RepairStarted, count);
    if (count == 0) {
        endRepair();
        return;
    }
    beginDownloads();
}

void ObjSystemScan::beginDownloads()
{
    // Fixed for the whole repair: the list is fetched once, and a run is either checked or not.
    m_bVerify = Manifest::verificationRequired();
    if (!m_bVerify) {
        qCWarning(lcWorkers) << "system files are restored without checking them against the file server's"
                             << "list of files:" << Manifest::kUnverifiedVariable << "is set";
        downloadFirst();
        return;
    }
    if (!m_manifestDownload) {
        releaseWithThread();
        m_manifestDownload = new ManifestDownload;
        connect(m_manifestDownload, &ManifestDownload::finished, this, &ObjSystemScan::onManifestReady);
    }
    m_manifestDownload->start(Global::strServerUrl, SystemFileDownload::downloadFolder());
}

void ObjSystemScan::onManifestReady(bool valid)
{
    if (m_nRepairing.load() == 0 || stopRequested()) {
        if (m_nRepairing.load() != 0)
            endRepair();
        return;
    }
    if (!valid) {
        refuseAll(m_manifestDownload->errorText());
        return;
    }
    downloadFirst();
}

void ObjSystemScan::refuseAll(const QString &reason)
{
    // Each file says why, with the list's own reason: missing, not signed, too large, or older than one
    // accepted before.
    const QString text = reason.isEmpty()
                             ? QStringLiteral("The file server's list of files is missing or not signed")
                             : QStringLiteral("The file server's list of files is missing or not signed: %1").arg(reason);
    qCWarning(lcWorkers).noquote() << text << "- no system file is restored";
    for (int i = 0; ScanFinding *finding = results().at(i); ++i) {
        if (!finding->isSelected())
            continue;
        if (SystemFileDownload *item = m_downloads.value(i))
            item->setErrorText(text);
        report(finding, false, text);
    }
    Global::writeIniData(QStringLiteral("LastFixErrorCount"), QString::number(m_nFixedCount));
    endRepair();
}

void ObjSystemScan::downloadFirst()
{
    m_nRepairIndex = 1;
    emit statusChanged(WorkStatus::RepairStep, 1);
    startDownload(0);
}

void ObjSystemScan::startDownload(int index)
{
    if (m_nRepairing.load() == 0)
        return;
    // A stop (or the worker's end) that came after this download was queued: it is not started.
    if (index > 0 && stopRequested()) {
        m_nRepairIndex = index;
        endRepair();
        return;
    }
    SystemFileDownload *item = m_downloads.value(index);
    if (!item) {
        endRepair();
        return;
    }
    // A finding the user keeps is passed over; the next one is queued, never called, as after a download.
    if (!results().at(index)->isSelected()) {
        downloadNext();
        return;
    }
    if (m_bVerify && m_manifestDownload)
        item->expectSizeFrom(m_manifestDownload->manifest(), Global::strServerUrl);
    // The entry may finish (and the next one start) inside this call; nothing here touches it afterwards.
    item->downloadFile();
}

void ObjSystemScan::downloadNext()
{
    if (m_nRepairIndex < results().size() && !stopRequested()) {
        emit statusChanged(WorkStatus::RepairStep, m_nRepairIndex + 1);
        const int index = m_nRepairIndex++;
        // Queued rather than called: a download that fails at once (a file the server does not have) would
        // otherwise start the next one from inside its own handling, one stack level per file.
        QMetaObject::invokeMethod(this, [this, index] { startDownload(index); }, Qt::QueuedConnection);
        return;
    }
    endRepair();
}

void ObjSystemScan::endRepair()
{
    m_nRepairing.store(0);
    endWork();
    emit statusChanged(WorkStatus::RepairFinished, m_nRepairIndex);
}

void ObjSystemScan::report(ScanFinding *finding, bool restored, const QString &reason)
{
    resolve(finding, restored ? FindingOutcome::Fixed : FindingOutcome::Failed, reason);
}

void ObjSystemScan::onDownloadProgress(SystemFileDownload *item, int percent)
{
    if (ScanFinding *finding = findingOf(item))
        emit downloadProgressed(finding, percent);
}

void ObjSystemScan::onDownloadFinished(SystemFileDownload *pItem, bool success)
{
    ScanFinding *record = findingOf(pItem);
    if (!record || m_nRepairing.load() == 0)
        return;
    const QString path = record->name();

    if (success) {
        QByteArray bytes;
        QString reason = checkDownload(pItem, &bytes);
        const bool placed = reason.isEmpty() && placeFile(path, bytes, &reason);
        if (placed) {
            pItem->setState(SystemFileDownload::Downloaded);
            ++m_nFixedCount;
            if (!m_bVerify)
                qCWarning(lcWorkers) << "system file restored without verification:" << path;
        } else {
            pItem->setErrorText(reason);
            qCWarning(lcWorkers) << "system file not restored:" << path << reason;
        }
        report(record, placed, reason);
    } else {
        const QString text = pItem->errorText();
        qCWarning(lcWorkers) << "system file not downloaded:" << path << text;
        report(record, false, text);
        if (text.contains(QLatin1String("Not Found"))) {
            pItem->setState(SystemFileDownload::Downloaded);   // given up: the server does not have it
        } else if (endsTheRun(text)) {
            endRepair();
            return;
        }
    }

    Global::writeIniData(QStringLiteral("LastFixErrorCount"), QString::number(m_nFixedCount));
    downloadNext();
}

QString ObjSystemScan::checkDownload(SystemFileDownload *item, QByteArray *bytes) const
{
    // The entry's own local path, which it computed only after refusing paths that leave their folder.
    const QString local = item->localPath();
    const QString host = local.isEmpty() ? QString() : platform::hostPath(local);
    QFile file(host);
    if (host.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot read the downloaded file: %1").arg(file.errorString());
    // Read once: the bytes that are checked are the bytes that are written, whatever happens to the
    // downloaded file meanwhile.
    *bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("Cannot read the downloaded file: %1").arg(file.errorString());
    file.close();
    if (!m_bVerify)
        return QString();

    const QString served = Manifest::pathBelowBase(item->url(), Global::strServerUrl);
    QString reason = served.isEmpty() || !m_manifestDownload
                         ? QStringLiteral("The file does not come from the file server's folders")
                         : m_manifestDownload->manifest().check(served, *bytes);
    if (!reason.isEmpty()) {
        // What does not match the list is not kept either, not even in the program's own folder.
        bytes->clear();
        item->setState(SystemFileDownload::NotDownloaded);
        Tool::removeFile(local);
    }
    return reason;
}

bool ObjSystemScan::placeFile(const QString &path, const QByteArray &bytes, QString *reason)
{
    RedirectionOff realSystemFolder(path);
    platform::Files &files = platform::files();
    const platform::PathState state = files.state(path);
    if (state != platform::PathState::Missing) {
        *reason = state == platform::PathState::Present
                      ? QStringLiteral("A file is already in its place")
                      : QStringLiteral("Its place cannot be reached");
        return false;
    }
    Tool::makePath(path, true);
    const QString host = files.hostPath(path);
    if (host.isEmpty()) {
        *reason = QStringLiteral("Its place cannot be reached");
        return false;
    }
    // Whole or not at all: an interruption leaves a part file beside it, never a stub under the real name,
    // which a later scan would count as present.
    const bool written = Tool::writeNewFileWhole(host, bytes, restoreJournal(), reason);
    files.forget(path);
    return written;
}

QString ObjSystemScan::restoreJournal()
{
    return platform::hostPath(SystemFileDownload::downloadFolder() + QStringLiteral("restoring.txt"));
}

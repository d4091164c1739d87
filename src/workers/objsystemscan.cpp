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
#include "platform/sha256.h"
#include "restore/restorechain.h"
#include "restore/restoresettings.h"
#include "workers/damagedfiles.h"
#include "workers/syschecklist.h"
#include "workers/redirectionoff.h"
#include "workers/systemfilecheck.h"

#include <QDateTime>
#include <QDir>
#include <QDebug>
#include <QFile>
#include <QMetaType>
#include <QThread>

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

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

void ObjSystemScan::recordSystemFile(const QString &path, const SystemFileVerdict &verdict)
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
    FindingDetails details;
    details.state = verdict.state;
    // A missing file's reason stays the word it always was; a damaged one says what is wrong with it.
    const QString reason = verdict.state == SystemFileState::Missing ? QStringLiteral("missing") : verdict.reason;
    recordFinding(FindingKind::MissingFile, path, QString(), path, reason, details);
}

void ObjSystemScan::setTrustedCopies(const TrustedCopyLookup &lookup)
{
    QMutexLocker lock(&m_trustedMutex);
    m_trusted = lookup;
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

    const int targetBuild = SystemFileCheck::readTargetBuild();
    SystemFileCheck check(targetBuild);
    // The user's local sources (install images, media, a healthy installation) give the trusted copies a
    // file in place is compared with; the chain answers only with files of the target's build.
    std::unique_ptr<RestoreChain> localSources;
    {
        QMutexLocker lock(&m_trustedMutex);
        if (m_trusted) {
            check.setTrustedCopies(m_trusted);
        } else {
            localSources = RestoreChain::fromSettings();
            if (localSources && !localSources->isEmpty()) {
                const QString workFolder = restoreWorkFolder();
                RestoreChain *chain = localSources.get();
                check.setTrustedCopies([chain, workFolder, targetBuild](const QString &path, TrustedCopy *copy) {
                    const RestoreChain::Result got = chain->restore(path, workFolder);
                    if (!got.restored)
                        return false;
                    platform::Sha256 hash;
                    hash.addData(got.bytes.constData(), got.bytes.size());
                    copy->sha256 = hash.result();
                    copy->version = SystemFileCheck::checkContent(path, got.bytes, targetBuild).version;
                    return true;
                });
            }
        }
    }
    m_unchecked.clear();
    const int total = m_checkList.size();
    emit statusChanged(WorkStatus::ScanStarted, total);
    for (int i = 0; i < total; ++i) {
        const QString &path = m_checkList.at(i);
        emit statusChanged(WorkStatus::ScanStep, i);
        emit itemScanned(QString(), path);
        // A file the check cannot judge (a path the door cannot settle, an unreadable file) is neither
        // sound nor damaged: it is listed with the reason, never recorded or repaired.
        const SystemFileVerdict verdict = check.check(path);
        if (!verdict.sound && verdict.state == SystemFileState::NotChecked) {
            m_unchecked.append({path, verdict.reason});
            m_nUnchecked.fetch_add(1);
            qCDebug(lcWorkers) << "system scan: cannot check" << path << "-" << verdict.reason;
        } else if (!verdict.sound) {
            recordSystemFile(path, verdict);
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
    prepareSources();
    m_pass.clear();
    for (int i = 0; i < count; ++i)
        m_pass.append(i);
    m_passPosition = 0;
    m_stepsInPass = true;
    m_handedOn.clear();
    m_sourceReasons.clear();
    m_serverIndex = 0;
    if (m_restoreChain && !m_restoreChain->isEmpty()) {
        // The files of a solid image come out far faster in one pass than one by one.
        QStringList paths;
        for (int i = 0; ScanFinding *finding = results().at(i); ++i) {
            if (finding->isSelected())
                paths << finding->name();
        }
        if (paths.size() > 1)
            m_restoreChain->prefetch(paths, restoreWorkFolder(), [this] { return stopRequested(); });
        restoreLocalNext();
        return;
    }
    startServerPass();
}

void ObjSystemScan::prepareSources()
{
    // What a run that was killed left in the sources' work folder goes first.
    QDir(restoreWorkFolder()).removeRecursively();
    m_restoreChain = RestoreChain::fromSettings();
    m_restoreTarget = m_restoreChain->target();
    m_servers = RestoreSettings::serversInUse();
}

QString ObjSystemScan::serverLabel() const
{
    return QStringLiteral("file server %1").arg(m_servers.value(m_serverIndex));
}

void ObjSystemScan::restoreLocalNext()
{
    if (m_nRepairing.load() == 0)
        return;
    if (m_passPosition > 0 && stopRequested()) {
        endRepair();
        return;
    }
    if (m_passPosition >= m_pass.size()) {
        // What no local source gave goes to the servers, without steps of its own: every finding had its step.
        m_pass = m_handedOn;
        m_handedOn.clear();
        m_stepsInPass = false;
        if (m_pass.isEmpty() || m_servers.isEmpty()) {
            endRepair();
            return;
        }
        startServerPass();
        return;
    }
    const int index = m_pass.at(m_passPosition++);
    m_nRepairIndex = m_passPosition;
    emit statusChanged(WorkStatus::RepairStep, m_passPosition);
    ScanFinding *finding = results().at(index);
    if (finding && finding->isSelected()) {
        const QString path = finding->name();
        const RestoreChain::Result got = m_restoreChain->restore(path, restoreWorkFolder());
        if (got.restored) {
            QString reason;
            const bool placed = putInPlace(finding, got.bytes, got.source, &reason);
            if (placed) {
                ++m_nFixedCount;
                qCInfo(lcWorkers).noquote() << "system file restored from" << got.source << ":" << path;
            } else {
                qCWarning(lcWorkers) << "system file not restored:" << path << reason;
            }
            report(finding, placed, reason);
        } else if (m_servers.isEmpty()) {
            qCWarning(lcWorkers).noquote() << "system file not restored:" << path << got.reason;
            report(finding, false, got.reason);
        } else {
            m_sourceReasons[index] << got.reason;
            m_handedOn.append(index);
        }
        Global::writeIniData(QStringLiteral("LastFixErrorCount"), QString::number(m_nFixedCount));
    }
    // Queued: the thread's events (a stop, the end) are seen between two files.
    QMetaObject::invokeMethod(this, [this] { restoreLocalNext(); }, Qt::QueuedConnection);
}

void ObjSystemScan::startServerPass()
{
    if (m_servers.isEmpty()) {
        endRepair();
        return;
    }
    beginDownloads();
}

void ObjSystemScan::endPass()
{
    if (m_nRepairing.load() == 0)
        return;
    if (!m_handedOn.isEmpty() && m_serverIndex + 1 < m_servers.size() && !stopRequested()) {
        ++m_serverIndex;
        m_pass = m_handedOn;
        m_handedOn.clear();
        m_stepsInPass = false;
        qCInfo(lcWorkers) << m_pass.size()
                          << "system files are asked of the next file server:" << m_servers.at(m_serverIndex);
        startServerPass();
        return;
    }
    endRepair();
}

void ObjSystemScan::failOrHandOn(int index, const QString &reason)
{
    ScanFinding *finding = results().at(index);
    if (!finding)
        return;
    if (m_serverIndex + 1 < m_servers.size()) {
        m_sourceReasons[index] << QStringLiteral("%1: %2").arg(serverLabel(), reason);
        m_handedOn.append(index);
        return;
    }
    QStringList reasons = m_sourceReasons.value(index);
    reasons << reason;
    report(finding, false, reasons.join(QStringLiteral("; ")));
}

void ObjSystemScan::beginDownloads()
{
    // Fixed for the whole repair: the list is fetched once per server, and a run is either checked or not.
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
    m_manifestDownload->start(m_servers.value(m_serverIndex), SystemFileDownload::downloadFolder());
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
    qCWarning(lcWorkers).noquote() << text << "-" << serverLabel() << "restores no system file";
    for (const int i : qAsConst(m_pass)) {
        ScanFinding *finding = results().at(i);
        if (!finding || !finding->isSelected())
            continue;
        if (SystemFileDownload *item = m_downloads.value(i))
            item->setErrorText(text);
        failOrHandOn(i, text);
    }
    if (m_stepsInPass)
        m_nRepairIndex = 0;
    Global::writeIniData(QStringLiteral("LastFixErrorCount"), QString::number(m_nFixedCount));
    endPass();
}

void ObjSystemScan::downloadFirst()
{
    m_passPosition = 1;
    if (m_stepsInPass) {
        m_nRepairIndex = 1;
        emit statusChanged(WorkStatus::RepairStep, 1);
    }
    startDownload(0);
}

void ObjSystemScan::startDownload(int position)
{
    if (m_nRepairing.load() == 0)
        return;
    // A stop (or the worker's end) that came after this download was queued: it is not started.
    if (position > 0 && stopRequested()) {
        if (m_stepsInPass)
            m_nRepairIndex = position;
        endRepair();
        return;
    }
    const int index = m_pass.value(position, -1);
    SystemFileDownload *item = m_downloads.value(index);
    if (!item) {
        endPass();
        return;
    }
    // A finding the user keeps is passed over; the next one is queued, never called, as after a download.
    if (!results().at(index)->isSelected()) {
        downloadNext();
        return;
    }
    const QString base = m_servers.value(m_serverIndex);
    item->setServerBase(base == Global::strServerUrl.value() ? QString() : base);
    if (m_bVerify && m_manifestDownload)
        item->expectSizeFrom(m_manifestDownload->manifest(), base);
    // The entry may finish (and the next one start) inside this call; nothing here touches it afterwards.
    item->downloadFile();
}

void ObjSystemScan::downloadNext()
{
    if (m_passPosition < m_pass.size() && !stopRequested()) {
        const int position = m_passPosition++;
        if (m_stepsInPass) {
            emit statusChanged(WorkStatus::RepairStep, position + 1);
            m_nRepairIndex = position + 1;
        }
        // Queued rather than called: a download that fails at once (a file the server does not have) would
        // otherwise start the next one from inside its own handling, one stack level per file.
        QMetaObject::invokeMethod(this, [this, position] { startDownload(position); }, Qt::QueuedConnection);
        return;
    }
    endPass();
}

void ObjSystemScan::stopping()
{
    // The download in hand may take minutes: it is dropped, and its finding stays as it was.
    QMetaObject::invokeMethod(this, [this] {
        if (m_nRepairing.load() != 0 && m_nRepairIndex > 0) {
            if (SystemFileDownload *item = m_downloads.value(m_nRepairIndex - 1))
                item->cancel();
        }
    }, Qt::QueuedConnection);
}

void ObjSystemScan::endRepair()
{
    // The sources' files and what they extracted ahead are let go with the repair.
    m_restoreChain.reset();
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
    const int index = m_downloads.indexOf(pItem);

    // Stopped by the user: not tried to the end, so neither fixed nor failed.
    if (!success && pItem->errorKind() == DownloadError::Stopped) {
        qCInfo(lcWorkers) << "system file not restored, the repair was stopped:" << path;
        endRepair();
        return;
    }
    if (success) {
        QByteArray bytes;
        QString reason = checkDownload(pItem, &bytes);
        if (reason.isEmpty()) {
            reason = RestoreChain::checkBuild(bytes, m_restoreTarget, serverLabel(), Tool::getFileName(path));
            if (!reason.isEmpty()) {
                // A file of another build is not kept either.
                pItem->setState(SystemFileDownload::NotDownloaded);
                Tool::removeFile(pItem->localPath());
            }
        }
        if (reason.isEmpty()) {
            QString placeReason;
            if (putInPlace(record, bytes, serverLabel(), &placeReason)) {
                pItem->setState(SystemFileDownload::Downloaded);
                ++m_nFixedCount;
                if (!m_bVerify)
                    qCWarning(lcWorkers) << "system file restored without verification:" << path;
                report(record, true, QString());
            } else {
                // Its place is taken or out of reach: no other server changes that.
                pItem->setErrorText(placeReason);
                qCWarning(lcWorkers) << "system file not restored:" << path << placeReason;
                report(record, false, placeReason);
            }
        } else {
            pItem->setErrorText(reason);
            qCWarning(lcWorkers) << "system file not restored:" << path << reason;
            failOrHandOn(index, reason);
        }
    } else {
        const QString text = pItem->errorText();
        qCWarning(lcWorkers) << "system file not downloaded:" << path << text;
        if (text.contains(QLatin1String("Not Found")))
            pItem->setState(SystemFileDownload::Downloaded);   // given up: the server does not have it
        if (endsTheRun(text)) {
            // This server gives no more files: what is left of its pass goes on to the next one, if any.
            if (m_serverIndex + 1 < m_servers.size()) {
                failOrHandOn(index, text);
                for (int position = m_passPosition; position < m_pass.size(); ++position) {
                    ScanFinding *left = results().at(m_pass.at(position));
                    if (left && left->isSelected())
                        failOrHandOn(m_pass.at(position), text);
                }
                m_passPosition = m_pass.size();
                endPass();
                return;
            }
            report(record, false, text);
            endRepair();
            return;
        }
        failOrHandOn(index, text);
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

    const QString served = Manifest::pathBelowBase(item->url(), m_servers.value(m_serverIndex));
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

bool ObjSystemScan::putInPlace(ScanFinding *finding, const QByteArray &bytes, const QString &source,
                               QString *reason)
{
    const QString path = finding->name();
    bool deferred = false;
    const bool placed = finding->details().state == SystemFileState::Missing
                            ? placeFile(path, bytes, reason)
                            : DamagedFiles::replace(path, bytes, restoreJournal(), reason, &deferred);
    if (placed && deferred) {
        finding->setRestoredFrom(QStringLiteral("%1; it replaces the damaged file at the next restart").arg(source));
        qCWarning(lcWorkers) << "system file is held open; replaced at the next restart:" << path;
    } else if (placed) {
        finding->setRestoredFrom(source);
    }
    return placed;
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

QString ObjSystemScan::restoreWorkFolder()
{
    return platform::hostPath(SystemFileDownload::downloadFolder() + QStringLiteral("restore"));
}

QString ObjSystemScan::restoreJournal()
{
    return platform::hostPath(SystemFileDownload::downloadFolder() + QStringLiteral("restoring.txt"));
}

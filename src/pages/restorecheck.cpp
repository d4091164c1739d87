/*
 * start() resets the findings and bumps m_generation. It then either goes straight to the servers
 * or runs lookAtLocalSources(), which describes sources on a QThread into a shared Look. When that
 * thread finishes, localSourcesLooked() runs on the GUI thread, records the first fitting source
 * and the reasons the others do not fit, and hands on to checkNextServer(). The servers are tried
 * one ManifestDownload at a time, with serverChecked() moving to the next on failure. conclude()
 * turns the findings into one sentence and emits checked(). At most one look thread exists: a
 * start() during a look sets m_lookAgain instead of starting a second.
 */
#include "pages/restorecheck.h"

#include "net/manifest.h"
#include "net/manifestdownload.h"
#include "restore/restorechain.h"
#include "restore/restoresettings.h"
#include "util/logcategories.h"

#include <QDebug>
#include <QTemporaryDir>
#include <QThread>

// What the thread that opens the local sources hands back.
struct RestoreCheck::Look {
    // Copied from m_generation when the look starts; localSourcesLooked() drops the look if a
    // later start() changed it.
    int generation = 0;
    QStringList paths;
    QString targetText;
    QVector<RestoreChain::Description> sources;
};

RestoreCheck::RestoreCheck(QObject *parent) : QObject(parent) {}

RestoreCheck::~RestoreCheck()
{
    // The look reads the target through the engine, which must outlive it.
    if (m_lookThread) {
        m_lookThread->wait();
        delete m_lookThread;
    }
}

void RestoreCheck::startWithSettings()
{
    start(RestoreSettings::sources(), RestoreSettings::serversInUse());
}

void RestoreCheck::start(const QStringList &localSources, const QStringList &servers)
{
    ++m_generation;
    m_localSources = localSources;
    m_servers = servers;
    m_serverIndex = 0;
    m_localUsed.clear();
    m_targetText.clear();
    m_localUnfit.clear();
    m_serverUsed.clear();
    m_serverUnverified = false;
    m_serverFailures.clear();
    // A new downloader for every check: the answer of one dropped earlier cannot be taken for this one's.
    delete m_download;
    m_download = nullptr;
    m_running = true;
    if (m_localSources.isEmpty()) {
        checkNextServer();
        return;
    }
    if (m_lookThread) {
        m_lookAgain = true;
        return;
    }
    lookAtLocalSources();
}

void RestoreCheck::lookAtLocalSources()
{
    // Shared between the thread, which fills it, and the finished handler, which reads it. The
    // thread touches only this struct, never the check's members.
    auto look = std::make_shared<Look>();
    look->generation = m_generation;
    look->paths = m_localSources;
    // Each source says itself whether it fits this Windows; the first that does is the one a repair takes
    // files from first, so the others need not be opened.
    m_lookThread = QThread::create([look] {
        const RestoreTarget target = RestoreTarget::ofEngine();
        look->targetText = target.describe();
        for (const QString &path : qAsConst(look->paths)) {
            look->sources.append(RestoreChain::describe(path, target));
            if (look->sources.last().reason.isEmpty())
                break;
        }
    });
    m_lookThread->setObjectName(QStringLiteral("restore source check"));
    // finished comes from the worker thread; with this as context the lambda is queued to the GUI
    // thread, where the members may be touched.
    connect(m_lookThread, &QThread::finished, this, [this, look] { localSourcesLooked(look); });
    m_lookThread->start();
}

void RestoreCheck::localSourcesLooked(const std::shared_ptr<Look> &look)
{
    // wait() makes sure the thread's function has fully returned before the QThread is deleted.
    m_lookThread->wait();
    delete m_lookThread;
    m_lookThread = nullptr;
    // A stale look is thrown away. If the check still runs with local sources, the current
    // m_localSources are looked at afresh. A start() without local sources already went to the
    // servers itself.
    if (m_lookAgain || look->generation != m_generation) {
        m_lookAgain = false;
        if (m_running && !m_localSources.isEmpty())
            lookAtLocalSources();
        return;
    }
    m_targetText = look->targetText;
    for (const RestoreChain::Description &source : qAsConst(look->sources)) {
        if (source.reason.isEmpty()) {
            m_localUsed = source.label;
            break;
        }
        m_localUnfit << source.reason;
        qCWarning(lcGui).noquote() << "restore source check:" << source.reason;
    }
    checkNextServer();
}

void RestoreCheck::checkNextServer()
{
    // No servers left (or none given): conclude with whatever the local sources gave.
    if (m_serverIndex >= m_servers.size()) {
        conclude();
        return;
    }
    const QString url = m_servers.at(m_serverIndex);
    // With verification not required, the first server is taken unchecked and no later server is
    // asked.
    if (!Manifest::verificationRequired()) {
        m_serverUsed = url;
        m_serverUnverified = true;
        conclude();
        return;
    }
    // Each server gets a fresh downloader and a fresh temporary folder; the previous QTemporaryDir
    // is destroyed by the assignment.
    delete m_download;
    m_folder = std::make_unique<QTemporaryDir>();
    m_download = new ManifestDownload(this);
    connect(m_download, &ManifestDownload::finished, this, &RestoreCheck::serverChecked);
    m_download->start(url, m_folder->path() + QLatin1Char('/'));
}

void RestoreCheck::serverChecked(bool valid)
{
    // Drops answers that arrive after the check ended or from a downloader that is no longer the
    // current one.
    if (!m_running || sender() != m_download)
        return;
    const QString url = m_servers.at(m_serverIndex);
    if (valid) {
        m_serverUsed = url;
        conclude();
        return;
    }
    const QString reason = m_download->errorText();
    qCWarning(lcGui).noquote() << "restore source check:" << url << reason;
    m_serverFailures << QStringLiteral("%1 (%2)").arg(
        reason.isEmpty() ? tr("the file server's list of files is missing or not signed") : reason, url);
    ++m_serverIndex;
    checkNextServer();
}

void RestoreCheck::conclude()
{
    m_running = false;
    QString server;
    if (!m_serverUsed.isEmpty())
        server = m_serverUnverified ? tr("%1 without checking its list of files (%2 is set)")
                                          .arg(m_serverUsed, QLatin1String(Manifest::kUnverifiedVariable))
                                    : tr("%1 answers and its list of files is signed").arg(m_serverUsed);
    // What this Windows is, unless every reason says it already.
    bool targetSaid = true;
    // Stays true on an empty list, so thisWindows is then empty; one reason lacking the phrase
    // brings the "This Windows is" sentence back.
    for (const QString &reason : qAsConst(m_localUnfit))
        targetSaid = targetSaid && reason.contains(QLatin1String("this Windows is"));
    const QString thisWindows = targetSaid ? QString() : tr("This Windows is %1.").arg(m_targetText);
    const QString unfit = m_localUnfit.isEmpty()
                              ? QString()
                              : QLatin1Char(' ') + tr("Not used: %1.").arg(m_localUnfit.join(QStringLiteral("; ")))
                                    + (thisWindows.isEmpty() ? QString() : QLatin1Char(' ') + thisWindows);

    // Three outcomes: a fitting local source (ok, with the server only for what it lacks), a
    // server alone (ok), or neither (not ok, listing every reason).
    if (!m_localUsed.isEmpty()) {
        QString text = tr("System files will be restored from %1, which fits this Windows (%2)")
                           .arg(m_localUsed, m_targetText);
        if (!server.isEmpty())
            text += tr("; what it lacks, from %1").arg(server);
        else if (!m_serverFailures.isEmpty())
            text += tr("; what it lacks cannot come from a file server now: %1")
                        .arg(m_serverFailures.join(QStringLiteral("; ")));
        emit checked(true, text + QLatin1Char('.') + unfit);
        return;
    }
    if (!server.isEmpty()) {
        const QString text = m_serverUnverified ? tr("System files will be restored from %1.").arg(server)
                                                : tr("System files can be restored: %1.").arg(server);
        emit checked(true, text + unfit);
        return;
    }
    QStringList reasons = m_localUnfit;
    reasons << m_serverFailures;
    QString text = tr("Missing system files cannot be restored now: %1.")
                       .arg(reasons.isEmpty() ? tr("no restore source is set") : reasons.join(QStringLiteral("; ")));
    if (!m_localUnfit.isEmpty() && !thisWindows.isEmpty())
        text += QLatin1Char(' ') + thisWindows;
    emit checked(false, text + QLatin1Char(' ') + tr("The registry and junk can still be repaired."));
}

#include "core/engine.h"

#include "core/datafolder.h"
#include "core/global.h"
#include "core/targetstate.h"
#include "core/trust.h"

#include "platform/filetrust.h"
#include "util/logcategories.h"

#include <QDir>
#include <QMutex>

#include <atomic>
#include <deque>

namespace {

// Every kept edition stays alive to the end of the process, so a reference handed out before a re-start never
// dangles; the process keeps one, a test program one per test.
QMutex g_startMutex;
std::deque<Edition> g_kept;   // a deque: appending never moves the editions already kept
std::atomic<const Edition *> g_current{nullptr};
QStringList g_refusal; // main thread only, as start-up

void refuse(const QStringList &problems)
{
    for (const QString &problem : problems) {
        if (g_refusal.contains(problem))
            continue;
        g_refusal.append(problem);
        qCCritical(lcPlatform).noquote() << "not trusted:" << problem;
    }
}

// Steps 1 and 2; false when the program must not go on (g_refusal says why).
bool setFolders(const QString &programFolder, const std::function<void()> &installLog)
{
    g_refusal.clear();
    const QString program = QDir::fromNativeSeparators(programFolder);
    Global::strCurrentPath = DataFolder::shippedFolder(program);
    // The data folder is made, and checked, before the log file opens in it: a folder others can write could
    // hold a link in the log's place, which the program would follow as root. A start that refuses it logs
    // to the terminal only.
    const QString data = Global::dataFolder();
    Global::setDataFolder(data);
    QString dataProblem;
    if (platform::makePrivateFolder(data, &dataProblem))
        dataProblem = Trust::pathProblem(data);
    const bool current = dataProblem.isEmpty() && QDir::setCurrent(data);
    if (installLog && dataProblem.isEmpty())
        installLog();
    qCDebug(lcPlatform) << "program folder:" << program << "shipped files:" << Global::strCurrentPath;
    qCInfo(lcPlatform) << "data folder:" << data;
    // Nothing is moved into, or read from, a folder others could change.
    if (!dataProblem.isEmpty()) {
        refuse({dataProblem});
        return false;
    }
    if (!current)
        qCWarning(lcPlatform) << "cannot make the data folder the current folder:" << data;
    DataFolder::moveFromProgramFolder(program, data);
    refuse(Trust::installationProblems(Global::strCurrentPath, data));
    Global::initEnvironment();
    return g_refusal.isEmpty();
}

const Edition &keep(const Edition &edition)
{
    QMutexLocker lock(&g_startMutex);
    g_kept.push_back(edition);
    const Edition *kept = &g_kept.back();
    g_current.store(kept, std::memory_order_release);
    return *kept;
}

} // namespace

const Edition &startEngine(const QString &programFolder, const std::function<void()> &installLog)
{
    if (!setFolders(programFolder, installLog))
        return keep(Edition());
    const Edition &edition = keep(detectEdition());
    // The settings copy and the exclusion list in the shared folder the edition names.
    refuse(Trust::fileProblems({Global::sharedIniPath(), Global::dataPath() + QStringLiteral("/fixwarden/file.dat")}));
    // Whether the target may be written is a fact of the start, like its edition.
    TargetState::refresh();
    return edition;
}

void startEngineWithoutTarget(const QString &programFolder, const std::function<void()> &installLog)
{
    setFolders(programFolder, installLog);
}

QString engineRefusal()
{
    return g_refusal.join(QLatin1Char('\n'));
}

const Edition &engineEdition()
{
    static const Edition notStarted;
    const Edition *current = g_current.load(std::memory_order_acquire);
    return current ? *current : notStarted;
}

const Edition &useEditionForTests(const Edition &edition)
{
    return keep(edition);
}

void resetEngineForTests()
{
    g_refusal.clear();
    g_current.store(nullptr, std::memory_order_release);
    TargetState::reset();
}

#include "core/engine.h"

#include "core/global.h"
#include "core/targetstate.h"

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

void setProgramFolder(const QString &programFolder, const std::function<void()> &installLog)
{
    Global::strCurrentPath = QDir::fromNativeSeparators(programFolder);
    const bool current = QDir::setCurrent(Global::strCurrentPath);
    if (installLog)
        installLog();
    qCDebug(lcPlatform) << "program folder:" << Global::strCurrentPath;
    if (!current)
        qCWarning(lcPlatform) << "cannot make the program folder the current folder:" << Global::strCurrentPath;
    qCDebug(lcPlatform) << "current folder:" << QDir::currentPath();
    Global::initEnvironment();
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
    setProgramFolder(programFolder, installLog);
    const Edition &edition = keep(detectEdition());
    // Whether the target may be written is a fact of the start, like its edition.
    TargetState::refresh();
    return edition;
}

void startEngineWithoutTarget(const QString &programFolder, const std::function<void()> &installLog)
{
    setProgramFolder(programFolder, installLog);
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
    g_current.store(nullptr, std::memory_order_release);
    TargetState::reset();
}

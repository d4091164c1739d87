#include "core/engine.h"

#include "core/global.h"

#include <QDebug>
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

void setProgramFolder(const QString &programFolder)
{
    Global::strCurrentPath = QDir::fromNativeSeparators(programFolder);
    qDebug() << "program folder:" << Global::strCurrentPath;
    if (!QDir::setCurrent(Global::strCurrentPath))
        qWarning() << "cannot make the program folder the current folder:" << Global::strCurrentPath;
    qDebug() << "current folder:" << QDir::currentPath();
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

const Edition &startEngine(const QString &programFolder)
{
    setProgramFolder(programFolder);
    return keep(detectEdition());
}

void startEngineWithoutTarget(const QString &programFolder)
{
    setProgramFolder(programFolder);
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
}

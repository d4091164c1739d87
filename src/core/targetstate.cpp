/*
 * Keeps the target's write refusal, fetched once from the platform, behind a mutex so any thread
 * can read it.
 */
#include "core/targetstate.h"

#include "platform/platform.h"
#include "util/logcategories.h"

#include <QMutex>

namespace {

QMutex g_mutex;
QString g_refusal;

} // namespace

namespace TargetState {

QString refresh()
{
    const QString refusal = platform::registry().writeRefusal();
    if (!refusal.isEmpty())
        qCWarning(lcPlatform).noquote() << "the target cannot be repaired:" << refusal;
    // The platform is asked before locking, so readers never wait on that query.
    QMutexLocker lock(&g_mutex);
    g_refusal = refusal;
    return refusal;
}

QString writeRefusal()
{
    QMutexLocker lock(&g_mutex);
    return g_refusal;
}

void reset()
{
    QMutexLocker lock(&g_mutex);
    g_refusal.clear();
}

} // namespace TargetState

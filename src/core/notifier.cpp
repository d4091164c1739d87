/*
 * Keeps one process-wide handler behind a mutex; warn always logs, then passes title and text to
 * it.
 */
#include "core/notifier.h"

#include "util/logcategories.h"

#include <QMutex>
#include <QMutexLocker>

namespace Notifier {

namespace {

QMutex g_mutex;
Handler g_handler;

} // namespace

void install(Handler handler)
{
    QMutexLocker lock(&g_mutex);
    g_handler = std::move(handler);
}

void warn(const QString &title, const QString &text)
{
    qCWarning(lcWorkers).noquote() << title << ':' << text;
    // Copied under the lock and called outside it, so a handler may itself call install.
    Handler handler;
    {
        QMutexLocker lock(&g_mutex);
        handler = g_handler;
    }
    if (handler)
        handler(title, text);
}

} // namespace Notifier

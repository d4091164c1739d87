#include "core/envexpand.h"

#include "platform/platform.h"

#include <QStringList>

bool lookupEnvVariable(const QProcessEnvironment &environment, const QString &name, QString *value)
{
    if (name.isEmpty())
        return false;
    if (environment.contains(name)) {
        *value = environment.value(name);
        return true;
    }
    // Windows names are case-insensitive, but a QProcessEnvironment built on Linux is not.
    const QStringList keys = environment.keys();
    for (const QString &key : keys) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            *value = environment.value(key);
            return true;
        }
    }
    return false;
}

bool expandEnvVariable(QString &path, const QProcessEnvironment &environment)
{
    const int first = path.indexOf(QLatin1Char('%'));
    if (first < 0)
        return true;
    const int last = path.lastIndexOf(QLatin1Char('%'));
    // A lone '%' encloses no name: the text after it is not a variable's name ("C:\App%Path" would
    // otherwise take PATH's value).
    if (last == first)
        return false;
    QString value;
    // Windows holds no variable with an empty value (setting one to nothing removes it), so an empty value
    // counts as not set here too.
    if (!lookupEnvVariable(environment, path.mid(first + 1, last - first - 1), &value) || value.isEmpty())
        return false;
    path.replace(first, last - first + 1, value);
    return true;
}

bool expandEnvVariable(QString &path)
{
    if (!path.contains(QLatin1Char('%')))
        return true;
    return expandEnvVariable(path, platform::current().environment());
}

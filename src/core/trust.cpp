/*
 * Judges whether another user could change a path by walking from it up to the root and asking
 * platform::writableByOthers about each level that exists: the path itself is judged whole, every
 * folder above it only as a folder above. installationProblems gathers the shipped folder, its
 * database, every entry below os/ and the data folder, then adds what fileProblems finds for the
 * data folder's settings and os.dll copies. Each reason is reported once, however many paths give
 * it.
 */
#include "core/trust.h"

#include "platform/filetrust.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace Trust {

QString pathProblem(const QString &path)
{
    // Cleaned, absolute and with forward slashes, so QFileInfo::path() takes one level off at each
    // step: "C:\prog\os" walks "C:/prog/os", "C:/prog", "C:/".
    QString current = QDir::cleanPath(QDir(QDir::fromNativeSeparators(path)).absolutePath());
    bool first = true;
    while (!current.isEmpty()) {
        const QFileInfo info(current);
        // A dangling link is still judged, as whoever can change it can point it elsewhere.
        if (info.exists() || info.isSymLink()) {
            const QString problem = platform::writableByOthers(current, first ? platform::TrustScope::Whole
                                                                              : platform::TrustScope::FolderAbove);
            if (!problem.isEmpty())
                return problem;
        }
        // Set even when the path is missing, so the nearest folder that exists is judged only as a
        // folder above.
        first = false;
        const QString parent = QFileInfo(current).path();
        // At the root path() returns the root itself ("/" or "C:/"), which ends the walk.
        if (parent == current || parent == QLatin1String("."))
            break;
        current = parent;
    }
    return QString();
}

QStringList installationProblems(const QString &shippedFolder, const QString &dataFolder)
{
    QStringList paths{shippedFolder, shippedFolder + QStringLiteral("/dedazada.db")};
    const QString lists = shippedFolder + QStringLiteral("/os");
    if (QFileInfo(lists).isDir()) {
        paths.append(lists);
        QDirIterator it(lists, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(it.next());
    }
    paths.append(dataFolder);
    QStringList problems;
    for (const QString &path : qAsConst(paths)) {
        // QFileInfo::exists follows links, so here a dangling link is skipped.
        if (!QFileInfo::exists(path))
            continue; // a missing file is reported where it is read
        const QString problem = pathProblem(path);
        if (!problem.isEmpty() && !problems.contains(problem))
            problems.append(problem);
    }
    for (const QString &problem :
         fileProblems({dataFolder + QStringLiteral("/option.ini"), dataFolder + QStringLiteral("/os.dll")}))
        if (!problems.contains(problem))
            problems.append(problem);
    return problems;
}

QStringList fileProblems(const QStringList &paths)
{
    QStringList problems;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            continue;
        const QString problem = pathProblem(path);
        if (!problem.isEmpty() && !problems.contains(problem))
            problems.append(problem);
    }
    return problems;
}

} // namespace Trust

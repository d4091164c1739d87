/*
 * Compares a file's last write time with the file clock's own now, both in file-system time, so no
 * local-time conversion is made.
 */
#include "core/fileage.h"

#include <QFile>

#include <chrono>
#include <filesystem>
#include <system_error>

bool changedWithin(const QString &hostPath, qint64 milliseconds)
{
#ifdef Q_OS_WIN
    const std::filesystem::path path(hostPath.toStdWString());
#else
    // The bytes Qt itself opens the file by.
    const std::filesystem::path path(QFile::encodeName(hostPath).toStdString());
#endif
    std::error_code error;
    const std::filesystem::file_time_type changed = std::filesystem::last_write_time(path, error);
    if (error)
        return true;
    const auto now = std::filesystem::file_time_type::clock::now();
    // The cutoff is strict: with 60000 ms, a file written exactly one minute ago counts as old.
    return changed > now - std::chrono::milliseconds(milliseconds);
}

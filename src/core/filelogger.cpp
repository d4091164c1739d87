#include "core/filelogger.h"

#include <QDateTime>

#include <cstdio>

namespace {
const char kLogName[] = "dedazada-log.txt";
}

FileLogger *FileLogger::instance()
{
    static FileLogger *logger = new FileLogger;   // never deleted: lines are flushed as they are written
    return logger;
}

FileLogger::FileLogger()
{
    // Text mode: on Windows a line end reaches the file as CR LF.
    m_file = std::fopen(kLogName, "w");
}

void FileLogger::reopenForTests()
{
    QMutexLocker lock(&m_mutex);
    if (m_file)
        std::fclose(m_file);
    m_file = std::fopen(kLogName, "w");
}

void FileLogger::debug(const char *text) { write(3, "[DEBUG]", text); }
void FileLogger::info(const char *text) { write(2, "[INFO]", text); }
void FileLogger::warn(const char *text) { write(1, "[WARN]", text); }
void FileLogger::error(const char *text) { write(0, "[ERROR]", text); }

void FileLogger::write(int needLevel, const char *tag, const char *text)
{
    if (m_nLevel < needLevel)
        return;
    QMutexLocker lock(&m_mutex);
    if (!m_file || std::ferror(m_file))
        return;
    // Local time through Qt: the C runtime's thread-safe localtime differs between platforms, and Windows
    // XP's runtime has none.
    const QByteArray stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("[yyyy-MM-dd HH:mm:ss]")).toLatin1();
    std::fprintf(m_file, "%s%s%s\n", tag, stamp.constData(), text ? text : "");
    std::fflush(m_file);
}

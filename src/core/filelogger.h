#pragma once
// The levelled log file "dedazada-log.txt" in the data folder, emptied at every start. Nothing calls it
// but the log handler (core/loghandler.h), which hands it every message the category rules let through;
// written from any thread, one whole line per call.

#include <QMutex>

#include <atomic>
#include <cstdio>

class FileLogger final {
public:
    static FileLogger *instance();

    void debug(const char *text);
    void info(const char *text);
    void warn(const char *text);
    void error(const char *text);

    // 0 errors, 1 and warnings, 2 and info (the level a new logger starts at), 3 and debug. The log
    // handler raises it to 3: the category rules decide then.
    int level() const { return m_nLevel; }
    void setLevel(int level) { m_nLevel = level; }
    // Tests only: close the file and open (and truncate) it again, as a new process would.
    void reopenForTests();

    FileLogger(const FileLogger &) = delete;
    FileLogger &operator=(const FileLogger &) = delete;

private:
    FileLogger();
    void write(int needLevel, const char *tag, const char *text);

    std::FILE *m_file = nullptr;
    std::atomic<int> m_nLevel{2};   // read by every writing thread
    QMutex m_mutex;
};

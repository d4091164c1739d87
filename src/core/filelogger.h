#pragma once
// The levelled log file "dedazada-log.txt" in the program folder, emptied at every start.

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

    int level() const { return m_nLevel; }
    // Tests only: the level is 2 for the whole life of the program.
    void setLevelForTests(int level) { m_nLevel = level; }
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

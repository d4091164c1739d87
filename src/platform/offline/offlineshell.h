#pragma once
// The Linux desktop around the program.

#include "platform/platform.h"

namespace platform {
namespace offline {

class OfflineShell final : public Shell {
public:
    bool openFolderAndSelect(const QString &hostFilePath) override;
    QString archiverProgram() override;
    IconImage executableIcon(const QString &path) override;
    void hideWindowOf(QProcess &) override {}
    // A library call, not a child process: it reads RAR (v4 and v5), which the system's 7-Zip cannot.
    bool unpackArchive(const QString &archiveHost, const QString &folderHost, QString *reason) override;
    bool canUnpackArchives() override { return true; }
};

class NoRedirection final : public Redirection {
public:
    bool available() override { return false; }
    void *disable() override { return nullptr; }
    void revert(void *) override {}
};

} // namespace offline
} // namespace platform

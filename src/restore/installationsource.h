#pragma once
// A healthy installation of the same Windows as a restore source: a folder standing for its C:\ (a mounted
// disk, a network share of another PC's drive). Its edition and build are detected as the target's are and
// must be the target's; the target itself is refused. One thread at a time (see restore/restoresource.h).

#include "restore/restoresource.h"

#include <QString>

#include <memory>

namespace platform {
class Backend;
}

class InstallationSource final : public RestoreSource {
public:
    // root: the host folder standing for the installation's C:\.
    explicit InstallationSource(const QString &root);
    ~InstallationSource() override;

    // True when root holds a Windows folder with its registry (Windows\System32\config, in any case).
    static bool looksLikeInstallation(const QString &root);

    QString label() const override;
    QString open(const RestoreTarget &target) override;
    QString holds() const override;
    Fetch fetch(const QString &windowsPath, const QString &hostFile) override;

private:
    QString failure(const QString &what) const;

    QString m_root;
    std::unique_ptr<platform::Backend> m_backend;
    RestoreTarget m_installation; // what it holds, after open
    QString m_targetWindows;      // the target's Windows folder ("C:\\Windows")
    bool m_fits = false;
};

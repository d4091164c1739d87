#pragma once
// Facts about a mounted installation, read from its hives, as a program without a compatibility manifest
// would be told them on that Windows.

#include "platform/platform.h"

#include <QMutex>

namespace platform {
namespace offline {

class HiveRegistry;
struct TargetLayout;

class OfflineSystem final : public SystemInfo {
public:
    OfflineSystem(HiveRegistry &registry, const TargetLayout &layout, const QString &targetRoot,
                  const QProcessEnvironment &environment);
    OfflineSystem(const OfflineSystem &) = delete;
    OfflineSystem &operator=(const OfflineSystem &) = delete;

    bool version(VersionFacts *out) override;
    quint32 productInfo(quint32 major, quint32 minor, quint32 spMajor, quint32 spMinor) override;
    bool isVersion(quint32 major, quint32 minor) override;
    bool isNative64() override;
    bool isServerR2() override;
    QString systemDirectory() override;
    MemoryFacts memory() override;
    bool diskSpace(const QString &root, quint64 *freeBytes, quint64 *totalBytes) override;
    QString computerName() override;
    QString userName() override;
    bool serviceMayBeRunning(const QString &) override { return false; }

    // GetProductInfo's number for an EditionID value; 0 (undefined) for names it does not know.
    static quint32 editionNumber(const QString &editionId);
    // VER_SUITE_* bits for the names of ProductOptions\ProductSuite.
    static quint16 suiteMask(const QStringList &suites, bool workstation);

private:
    struct Facts {
        bool windows = false;
        VersionFacts reported;
        QString editionId;
        QString productName;
        bool native64 = false;
        QString computerName;
    };
    const Facts &facts();

    HiveRegistry &m_registry;
    const QString m_windowsFolder;
    const QString m_userName;
    const QString m_root;
    const QString m_architecture;
    QMutex m_mutex;
    bool m_read = false;
    Facts m_facts;
};

} // namespace offline
} // namespace platform

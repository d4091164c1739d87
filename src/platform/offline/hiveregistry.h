#pragma once
// The registry of a mounted installation, over its own hive files. Roots map as Windows maps them:
// HKLM\SOFTWARE and HKLM\SYSTEM are the files under the Windows folder's system32\config (CurrentControlSet
// follows Select\Current), HKCU is the selected profile's NTUSER.DAT with Software\Classes in its UsrClass.dat,
// HKCR is the user's classes over HKLM\SOFTWARE\Classes, HKU holds .DEFAULT and the selected user.
// HKLM\HARDWARE is built by a running Windows at boot and does not exist here.

#include "platform/platform.h"

#include <QMutex>
#include <memory>

namespace platform {
namespace offline {

class Hive;

class HiveRegistry final : public Registry {
public:
    // configFolder: host path of the Windows folder's system32\config (empty: no installation).
    explicit HiveRegistry(const QString &configFolder);
    ~HiveRegistry() override;
    HiveRegistry(const HiveRegistry &) = delete;
    HiveRegistry &operator=(const HiveRegistry &) = delete;

    // The user behind HKCU: host paths of NTUSER.DAT and UsrClass.dat (either may be empty) and the SID.
    void setUser(const QString &ntuserHost, const QString &usrClassHost, const QString &sid);
    QString userSid() const { return m_sid; }
    // The host folder that stands for C:\, where writeRefusal looks for a hibernated Windows's resume image.
    void setTargetRoot(const QString &targetRoot);
    // "ControlSet001" (from Select\Current), empty when the SYSTEM hive cannot tell.
    QString controlSet();

    bool readKey(RegRoot root, const QString &path, RegKeyData *out) override;
    bool deleteValue(RegRoot root, const QString &path, const QString &name, QString *reason = nullptr) override;
    bool setValue(RegRoot root, const QString &path, const QString &name, quint32 type,
                  const QByteArray &data) override;
    bool createKey(RegRoot root, const QString &path) override;
    bool deleteKey(RegRoot root, const QString &path, QString *reason = nullptr) override;
    bool commit(QString *reason = nullptr) override;
    bool discardChanges() override;
    // Beyond a read-only mount of a hive folder: a hibernated or Fast Startup Windows at the target's root,
    // and a hive present in two spellings (targetwritability.h).
    QString writeRefusal() const override;

private:
    enum class Intent { Read, Write };
    struct Place {
        Hive *hive = nullptr;
        QStringList path;
        QStringList extraSubkeys;   // names a live registry shows there that no hive holds (links)
    };
    // Where a key lives; for the root listings (HKLM, HKU) a null hive with extraSubkeys.
    bool place(RegRoot root, const QStringList &path, Intent intent, Place *out);
    bool readRootListing(RegRoot root, RegKeyData *out);
    QString controlSetLocked();
    QString writeRefusalLocked() const;

    mutable QMutex m_mutex;
    bool m_unresolved = false;    // a commit record could not be put right: nothing is written
    QString m_ambiguity;          // two hive files differ only in case: why nothing is written
    const QString m_configFolder; // first: an interrupted commit is put right before any hive is looked for
    std::unique_ptr<Hive> m_software, m_system, m_sam, m_security, m_default, m_user, m_classes;
    QString m_sid;
    QString m_targetRoot;
    QString m_controlSet;
    bool m_controlSetRead = false;
};

} // namespace offline
} // namespace platform

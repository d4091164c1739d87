#pragma once
// Windows XP install media as a restore source: a folder holding I386 (a mounted or copied CD). A file is
// there plain, as its one-file cabinet (USER32.DL_), or inside DRIVER.CAB or a service pack's SPn.CAB; when
// more than one holds it, the newest file version wins, as Setup takes the service pack's copy over the
// base one. One thread at a time (see restore/restoresource.h).

#include "restore/restoresource.h"

#include <QHash>
#include <QString>
#include <QStringList>

class XpMediaSource final : public RestoreSource {
public:
    // root: the media's root folder (host path), or its I386 folder itself.
    explicit XpMediaSource(const QString &root);

    // The I386 folder of root (matched in any case), root itself when it is one; empty when there is none.
    static QString i386Folder(const QString &root);
    // The name of a file's one-file cabinet: the last letter of its extension turned into '_' ("USER32.DL_",
    // "README.TX_"), '_' added to a shorter extension, "._" for a name without one.
    static QString compressedName(const QString &name);

    QString label() const override;
    QString open(const RestoreTarget &target) override;
    QString holds() const override;
    Fetch fetch(const QString &windowsPath, const QString &hostFile) override;

    // The largest file taken from a cabinet: no system file of XP comes near it; a cabinet that claims more
    // is refused.
    static constexpr qint64 kMaxFileSize = 256LL * 1024 * 1024;

private:
    QString failure(const QString &what) const;

    QString m_root;
    QString m_i386;
    QStringList m_cabinets;                  // SPn.CAB newest first, then DRIVER.CAB
    QHash<QString, QStringList> m_inCabinet; // lower-case file name -> cabinets holding it, in that order
    QStringList m_damaged;                   // cabinets that could not be listed, with the reason
};

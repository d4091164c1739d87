#pragma once
// Windows XP install media as a restore source: a folder holding I386 (a mounted or copied CD), or the CD's
// ISO file itself, read in place (ISO 9660 with Joliet, as XP's CDs are). A file is there plain, as its
// one-file cabinet (USER32.DL_), or inside DRIVER.CAB or a service pack's SPn.CAB; when more than one holds
// it, the newest file version wins, as Setup takes the service pack's copy over the base one. A cabinet in
// an ISO is streamed out of it: nothing of the ISO is unpacked to disk but the file asked for. One thread at
// a time (see restore/restoresource.h).

#include "restore/restoresource.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

class XpMediaSource final : public RestoreSource {
public:
    // root: the media's root folder (host path), its I386 folder itself, or an ISO file.
    explicit XpMediaSource(const QString &root);
    ~XpMediaSource() override;

    // Whether a file is to be read as an ISO image: named .iso (in any case), or holding an ISO 9660 volume
    // whatever its name. Such a file is XP media or nothing: an install image inside one is not read from it.
    static bool isIsoFile(const QString &path);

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

    struct Cabinet;

private:
    QString failure(const QString &what) const;
    QString openIso();
    // A cabinet of m_cabinets (or a one-file cabinet's name in I386) opened for reading; null with *reason.
    std::unique_ptr<Cabinet> openCabinet(const QString &cabinet, QString *reason) const;
    QString shownCabinet(const QString &cabinet) const;
    Fetch extractFromCabinet(const QString &cabinet, const QString &name, const QString &hostFile) const;
    Fetch copyPlain(const QString &name, const QString &hostFile) const;
    // The name of the file in I386 (as the media spell it) matching name in any case; empty when there is none.
    QString i386Entry(const QString &name) const;

    QString m_root;
    QString m_i386;                          // the I386 folder; for an ISO, the folder's path inside it
    bool m_iso = false;                      // m_root is an ISO file
    QHash<QString, QString> m_isoFiles;      // an ISO's I386 files: lower-case name -> path inside the ISO
    QStringList m_cabinets;                  // SPn.CAB newest first, then DRIVER.CAB (paths, or paths in the ISO)
    QHash<QString, QStringList> m_inCabinet; // lower-case file name -> cabinets holding it, in that order
    QStringList m_damaged;                   // cabinets that could not be listed, with the reason
};

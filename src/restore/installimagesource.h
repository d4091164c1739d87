#pragma once
// An install image as a restore source: a WIM or ESD file (LZX, XPRESS, LZMS and solid), or a folder
// holding sources\install.wim or install.esd (a mounted or copied install DVD). The image inside is chosen by
// the target's edition, architecture and build as the image's XML gives them, never by its index; files are
// taken from its Windows folder, each stream checked against its SHA-1 as it is extracted. One thread at a
// time (see restore/restoresource.h).

#include "restore/restoresource.h"

#include <QHash>
#include <QString>
#include <QVector>

struct WIMStruct;

class InstallImageSource final : public RestoreSource {
public:
    // One image of the file as its XML describes it.
    struct Image {
        int index = 0;
        QString name;
        QString editionId;
        QString arch; // "x86", "x64", "arm64", "arm", or the number the XML gives
        int build = 0;
        int spBuild = 0;
        QString describe() const; // "Professional x64 build 19041.1"
    };

    // path: the image file, or a folder holding sources/install.wim|esd (host path).
    explicit InstallImageSource(const QString &path);
    ~InstallImageSource() override;
    InstallImageSource(const InstallImageSource &) = delete;
    InstallImageSource &operator=(const InstallImageSource &) = delete;

    // The image file a folder holds (sources/install.wim, else install.esd, names matched in any case); empty
    // when it holds neither.
    static QString imageInFolder(const QString &folder);

    // Whether open() checks the image's integrity table, which reads the whole file (on by default; a look
    // at what an image holds turns it off).
    void setCheckIntegrity(bool check) { m_checkIntegrity = check; }

    QString label() const override;
    QString open(const RestoreTarget &target) override;
    QString holds() const override;
    Fetch fetch(const QString &windowsPath, const QString &hostFile) override;
    QStringList prefetch(const QStringList &windowsPaths, const QString &cacheFolder,
                         const std::function<bool()> &stopRequested) override;

    // After open: every image of the file, and the one chosen (0: none).
    const QVector<Image> &images() const { return m_images; }
    int chosenImage() const { return m_chosen; }

private:
    QString failure(const QString &what) const;
    // "/Windows/System32/x.dll" for "C:\\Windows\\System32\\x.dll"; empty with *reason for anything else.
    QString pathInImage(const QString &windowsPath, QString *reason) const;
    void dropCache();

    QString m_givenPath;
    QString m_file;
    WIMStruct *m_wim = nullptr;
    QVector<Image> m_images;
    int m_chosen = 0;
    bool m_checkIntegrity = true;
    QString m_windowsFolder;          // the target's, to map its paths into the image
    QString m_cacheFolder;            // what prefetch extracted, until fetch takes it; removed with the source
    QHash<QString, QString> m_cached; // lower-case path in the image -> its extracted host file
};

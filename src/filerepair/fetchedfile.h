#pragma once
// One file that file repair fetched: its name, its folder under the program's FileRepair folder, and its
// variants sorted into 32-bit and 64-bit lists newest first, each copied as
// <folder>/x86|x64/v_<version>|s_<size>/<name>; or, for a fetch that failed, the name and why. A plain value:
// the file repair worker hands it by queued signal to the page or the command line.

#include "filerepair/filevariant.h"

#include <QMetaType>
#include <QString>
#include <QVector>

class FetchedFile {
public:
    QString name;                   // the requested name
    QString folder;                 // "<program folder>/FileRepair/kernel32.dll"
    QString error;                  // why the fetch failed; empty for a file that is there
    // The archive was unpacked without being checked against the server's signed list of files (the check
    // was turned off): its variants are shown as not verified.
    bool unverified = false;
    QVector<FileVariant> x86;       // newest first
    QVector<FileVariant> x64;

    bool ok() const { return error.isEmpty(); }

    // Sorts the regular files found below unpackFolder into the two lists and copies each into place. A
    // tool the archives carry, files under 1 KiB, links and anything that resolves outside the folder are
    // left out, and so is a file that is the same variant (same width, version or size) as one already
    // copied. A variant whose copy fails (a full disk) is not listed, and its partial copy is removed; false
    // then, with *failure saying how many could not be copied and why.
    bool copyVariantsFrom(const QString &unpackFolder, QString *failure = nullptr);
    // Rebuilds the lists from the copies already below folder; true when it found a file.
    bool loadVariants();

    // The path a variant gets below folder.
    QString variantPath(const FileVariant &variant) const;

private:
    // The variant for the file at path, put into its list; false when its size is 0 and skipEmpty is set.
    bool addVariant(const QString &path, bool skipEmpty, FileVariant *added);
    // The variant for the file at path, not yet in a list.
    FileVariant variantOf(const QString &path, int sizeKB) const;
};
Q_DECLARE_METATYPE(FetchedFile)

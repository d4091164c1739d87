#pragma once
// The findings the user chose to keep ("always ignore"): a list of identities kept with the settings
// (option.ini through core/global), plus the entries a command-line run adds for itself from a file. Scans
// leave an ignored finding out: it is neither listed, counted nor repaired.
//
// An identity is a category and the finding's place, as the user reads it:
//   system:C:\Windows\System32\x.dll      a system file
//   disk:C:\Windows\Temp\setup.tmp        a junk file
//   registry:HKLM\SOFTWARE\Foo\Bar        a registry key (the checks that find keys)
//   registry:HKLM\SOFTWARE\Foo\\Value     a value of a key: key and value name part at the first "\\", which
//                                         no key path holds
// Identities compare as Windows compares names, without regard to letter case; '/' in a path is '\'.
//
// Threads: every function may be called from any thread; the process-wide list is read and written under
// one lock. The settings list is read on first use; a damaged one is reported (warning, problem()), set
// aside under the settings key IgnoreListDamaged and replaced by what of it could be read.

#include <QString>
#include <QStringList>

namespace IgnoreList {

// The identity of a finding of each category. registryIdentity: value says whether the finding is a
// value (its name in valueName, empty for the key's default value) or a key.
QString systemIdentity(const QString &path);
QString diskIdentity(const QString &path);
QString registryIdentity(const QString &root, const QString &key, const QString &valueName, bool value);

// Whether a text is an identity the list can hold: a known category, a place after it, no control
// characters (they could not be kept in the settings file). False with why in *why.
bool isValidIdentity(const QString &identity, QString *why = nullptr);

// Whether scans leave this finding out: on the settings list or added for this run.
bool isIgnored(const QString &identity);
// Whether the list leaves nothing out, so that a scan of a million files need not ask about each.
bool isEmpty();

// The settings list, in the order it was added to.
QStringList entries();
// Adds to (removes from) the settings list and writes it; false (with why) for an identity the list cannot
// hold. Adding one already there, or removing one that is not, changes nothing and is true.
bool add(const QString &identity, QString *why = nullptr);
bool remove(const QString &identity);
// Adds many at once with one write of the settings; returns how many the list holds of them afterwards, the
// ones it cannot hold in *refused as "identity: why".
int add(const QStringList &identities, QStringList *refused = nullptr);
// What was wrong with the settings list when it was read (it was set aside); empty when it was sound.
QString problem();
// Reads the settings list again (the program folder changed; tests).
void reload();

// A command-line run's own entries, kept for this process only; extra() lists them.
void addExtra(const QStringList &identities);
QStringList extra();
void clearExtra();

// A file of identities, one per line (UTF-8; blank lines and lines starting with '#' are skipped). False
// when it cannot be read or a line is no identity, with why (naming the line) in *error.
bool readFile(const QString &path, QStringList *identities, QString *error);

} // namespace IgnoreList

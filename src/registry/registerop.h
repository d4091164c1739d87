#pragma once
// A snapshot of one registry key: the key is read once, whole, and then answered by index. Used by the
// registry cleaner and the startup items page, which both walk a key while deciding what to change.

#include "platform/platform.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

class CRegisterOP final {
public:
    explicit CRegisterOP(const QString &strPath = QString());
    ~CRegisterOP();

    CRegisterOP(const CRegisterOP &) = delete;
    CRegisterOP &operator=(const CRegisterOP &) = delete;

    // 1 when the key was opened and read, 0 otherwise (the snapshot is then empty).
    int ReloadPath(const QString &strPath);
    void Clear();

    int GetSubKeyCount() const;
    QString GetSubKeyName(int nIndex) const;

    int GetValueCount() const;
    QString GetValueName(int nIndex) const;
    int GetValueType(int nIndex) const;
    qint64 GetValueNumber(int nIndex) const;
    QString GetValueString(int nIndex) const;
    // The value's data as stored, for writing it back exactly (the backup before a clean).
    QByteArray GetValueData(int nIndex) const;
    // The value's data as a person reads it: a string as it is, a number in decimal, a multi-string's
    // parts joined by "; ", anything else as hex bytes (the first 64, then "..."). Empty outside the list.
    QString valueText(int index) const;

    // First value whose name equals strName ignoring case; -1 when there is none.
    int FindValue(const QString &strName) const;
    // Deletes the value of exactly this name from the registry: 1 when deleted, else 0 (why in *reason).
    int DeleteValue(const QString &strName, QString *reason = nullptr);
    // Why some values or subkeys of the key could not be read or named exactly; empty when the snapshot
    // is whole.
    QString GetIncomplete() const { return m_strIncomplete; }

    bool IsLoaded() const { return m_bLoaded; }
    platform::RegRoot GetRoot() const { return m_hRoot; }
    QString GetSubKeyPath() const { return m_strSubKey; }

    // The root table of key paths: exact, case-sensitive names ("HKLM", never "hklm" or "HKU").
    static bool rootFromName(const QString &strName, platform::RegRoot *root);
    // The long name of a root, as the registry editor writes it ("HKEY_LOCAL_MACHINE").
    static QString rootLongName(platform::RegRoot root);
    // The short name of a root where it has one ("HKLM", "HKCU", "HKCR"), else its long name.
    static QString rootShortName(platform::RegRoot root);

private:
    platform::RegRoot m_hRoot = platform::RegRoot::LocalMachine;
    bool m_bLoaded = false;                 // stands for a non-null root handle
    QString m_strSubKey;
    QVector<QString> m_vecSubKeyNames;
    QVector<QString> m_vecValueNames;
    QVector<int> m_vecValueTypes;
    QVector<qint64> m_vecValueNumbers;
    QVector<QString> m_vecValueStrings;
    QVector<QByteArray> m_vecValueData;
    QString m_strIncomplete;
};

// Whether a file exists at a path as the reduction found it (environment references not expanded yet).
using PathExists = std::function<bool(const QString &)>;

// The path of the file a command line or registry text names: quotes, a leading tool name, ",n" icon
// indexes and entry points, and the arguments after the program are taken off. Letter case is kept.
// An unquoted text is resolved as Windows starts it: when the whole text names no file, each part that
// ends before a blank is tried, shortest first, and the first that exists is the path. When none exists
// (or no test is given), the text ends at the first blank after an executable's extension. A program
// named without extension ("C:\Windows\system32\rundll32 x.dll,E") is looked for with ".exe" appended
// first, as Windows does, quoted or not; the path is then the one with ".exe".
QString commandLineToPath(const QString &strCmdLine, const PathExists &exists = PathExists());

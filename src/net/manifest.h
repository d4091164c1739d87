#pragma once
// The file server's signed list of the files it serves: for each, its path below the server's base URL, its
// size and its SHA-256. A downloaded system file enters the Windows folder only when it matches its line,
// so a server (or anything between it and us) cannot put other code there. The format is described in
// docs/file-server.md; tools/make-repository writes it.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

class Manifest final {
public:
    struct Entry {
        qint64 size = 0;
        QByteArray sha256;   // 32 raw bytes
    };

    // Where the list and its signature lie below the server's base URL.
    static const QString kFileName;        // "fixwarden-manifest.txt"
    static const QString kSignatureName;   // "fixwarden-manifest.sig"
    // The environment variable that, set to 1, lets restores go on without a valid list. Deliberately not a
    // setting: the settings file can be written by users who must not be able to turn the check off.
    static const char kUnverifiedVariable[];   // "FIXWARDEN_UNVERIFIED_RESTORES"

    // Reads the list's text. False, with the reason, for anything that is not exactly the format: a list
    // that was signed but cannot be read whole is not trusted in part.
    bool parse(const QByteArray &text, QString *error = nullptr);
    bool isEmpty() const { return m_entries.isEmpty(); }
    // The list's serial number, higher for every list the server publishes (0 for a list of the first
    // format, which has none), and the time it was made (invalid for the first format). A list older than
    // one already accepted from the same server is refused (net/manifestdownload.h).
    quint64 serial() const { return m_serial; }
    QDateTime date() const { return m_date; }
    int size() const { return m_entries.size(); }
    // The line of a path below the base URL ("win7_x64_pro/System32/kernel32.dll"), or null.
    const Entry *find(const QString &path) const;
    // Empty when the bytes are what the list says for path; else the reason they are not.
    QString check(const QString &path, const QByteArray &bytes) const;

    // The path of a URL below the base URL, as the list names it; empty when the URL is not below the base.
    static QString pathBelowBase(const QString &url, const QString &baseUrl);

    // Checks the list's signature with the public key this program trusts.
    static bool verifySignature(const QByteArray &text, const QByteArray &signature, QString *error = nullptr);
    // The trusted public key (PEM): the one the build embedded, unless a test set another.
    static QByteArray trustedKey();
    // Tests: trust this key instead of the embedded one; an empty key goes back to the embedded one.
    static void setTrustedKeyForTests(const QByteArray &pem);
    // False only when the program was started with the check explicitly turned off.
    static bool verificationRequired();

private:
    QHash<QString, Entry> m_entries;
    quint64 m_serial = 0;
    QDateTime m_date;
};

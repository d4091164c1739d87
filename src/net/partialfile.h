#pragma once
// The temporary file one download writes into ("<target>.tmp" on the host) and the bookkeeping that keeps
// anything but the announced file out of it: which answers may add to it (a 200 from an empty file, a 206
// whose Content-Range starts exactly at the bytes held and names the announced length), how much it holds,
// that nothing is written past the announced length (or past a cap when none was announced), and its move
// into place once whole. Owned by its FileDownload and used only from that object's thread.

#include <QByteArray>
#include <QString>

class QFile;
class QNetworkReply;

class PartialFile final
{
    Q_DISABLE_COPY(PartialFile)

public:
    // What one answer of the server is for this file, decided once its status is known.
    enum class Answer {
        Unchecked,  // no status yet
        Body,       // bytes of the file that continue what is held
        Refused,    // an error status, a success without a file, or a part that does not continue the file
        Redirect,   // a 3xx: the file is elsewhere
    };
    // How copying what a reply holds went.
    enum class Drained { Ok, TooLong, WriteFailed };

    PartialFile();
    // An unfinished file is removed.
    ~PartialFile();

    // Starts an empty temporary file beside targetHost, its folder made as needed: a leftover of an earlier
    // run must not lend its bytes to the offset a ranged retry resumes from. length is what the server
    // announced (lengthKnown false: nothing, and a body is then capped at cap bytes). False, with the
    // reason, when the file cannot be written.
    bool open(const QString &targetHost, qint64 length, bool lengthKnown, qint64 cap, QString *reason);
    bool isOpen() const { return m_file != nullptr; }

    qint64 held() const { return m_held; }
    // The announced length (0 when none was announced); a partial answer may announce it later.
    qint64 length() const { return m_length; }
    bool lengthKnown() const { return m_lengthKnown; }
    // The most the file may hold: the announced length, or the cap.
    qint64 limit() const { return m_lengthKnown ? m_length : m_cap; }
    // The whole announced length has arrived in checked bodies.
    bool complete() const { return m_complete; }
    QString errorString() const;

    // What the reply is for this file. A 200 drops what is held: the answer replaces it. Unchecked while an
    // HTTP reply has no status yet; a reply of another scheme is a body as it stands.
    Answer judge(const QNetworkReply *reply);
    // Reads everything the reply holds now; appends it when write is set (a checked body), else drops it.
    // *read grows by the bytes taken from the reply, written or not.
    Drained append(QNetworkReply *reply, bool write, qint64 *read);
    // Moves the finished file to the target, replacing an older file there. False, with a text for the user
    // that names the file as fileName, when it stays where it is.
    bool commit(const QString &fileName, QString *failure);
    // Closes and removes the temporary file; back to nothing held.
    void discard();

private:
    QFile *m_file = nullptr;
    QString m_tmpPath;      // host path of the temporary file; empty when there is none
    qint64 m_held = 0;
    qint64 m_length = 0;
    bool m_lengthKnown = false;
    qint64 m_cap = 0;
    bool m_complete = false;
    QByteArray m_buffer;    // reused for every read: a fresh block per signal costs a page fault per page
};

#pragma once
// The check the PC scan page makes once a scan found missing system files, before any repair: can they be
// restored, and from where? Each of the user's local sources (install image, XP media, healthy installation;
// restore/restoresettings.h) is opened and asked whether it fits this Windows, on a thread of the check's
// own since opening an image may take a while; then the file servers are asked in order for their list of
// files, signed by the trusted key. The answer is one text the page shows up front: the source a repair will
// take files from, or why none fits, so a repair that cannot restore system files says so before it starts
// rather than failing file by file. A server's list is fetched into a folder of the check's own, never the
// repair's.
//
// Owned by the page; GUI thread. One check at a time: a new start() drops the answer of the one before. The
// destructor waits for a look at the local sources still under way.

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class ManifestDownload;
class QTemporaryDir;
class QThread;

class RestoreCheck final : public QObject {
    Q_OBJECT
public:
    explicit RestoreCheck(QObject *parent = nullptr);
    ~RestoreCheck() override;

    // Checks the local sources (host paths, in the user's order), then the file servers (base URLs, in
    // order); checked() follows, possibly before this returns. A check still running is dropped.
    void start(const QStringList &localSources, const QStringList &servers);
    // The file server at serverUrl alone.
    void start(const QString &serverUrl) { start(QStringList(), QStringList{serverUrl}); }
    // The user's sources and servers as the repair will take them (RestoreSettings).
    void startWithSettings();
    bool isRunning() const { return m_running; }

signals:
    // ok: missing system files can be restored (from a local source or a server). text: what the user is
    // told either way.
    void checked(bool ok, const QString &text);

private:
    struct Look;
    void lookAtLocalSources();
    void localSourcesLooked(const std::shared_ptr<Look> &look);
    void checkNextServer();
    void serverChecked(bool valid);
    void conclude();

    int m_generation = 0; // bumped by every start(); a look of an older one is dropped
    QStringList m_localSources;
    QStringList m_servers;
    int m_serverIndex = 0;
    QThread *m_lookThread = nullptr;
    bool m_lookAgain = false; // a start() came while a look was under way: look once more when it ends

    // What the check found so far.
    QString m_localUsed;      // the local source that fits, as the user is told it
    QString m_targetText;     // this Windows, as the user is told it
    QStringList m_localUnfit; // each local source that does not fit, with why
    QString m_serverUsed;     // the server whose list is signed (or unchecked by the administrator's choice)
    bool m_serverUnverified = false;
    QStringList m_serverFailures;

    std::unique_ptr<QTemporaryDir> m_folder;
    ManifestDownload *m_download = nullptr;
    bool m_running = false;
};

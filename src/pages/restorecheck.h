#pragma once
// The check the PC scan page makes once a scan found missing system files, before any repair: is the file
// server reachable, and is its list of files there and signed by the trusted key? The answer is one sentence
// the page shows up front, so a repair that cannot restore system files says so before it starts rather
// than failing file by file. The list is fetched into a folder of the check's own, never the repair's.
// GUI thread; one check at a time.

#include <QObject>
#include <QString>

#include <memory>

class ManifestDownload;
class QTemporaryDir;

class RestoreCheck final : public QObject {
    Q_OBJECT
public:
    explicit RestoreCheck(QObject *parent = nullptr);
    ~RestoreCheck() override;

    // Fetches and checks the list at serverUrl; checked() follows, possibly before this returns. A check
    // still running is dropped.
    void start(const QString &serverUrl);
    bool isRunning() const { return m_running; }

signals:
    // ok: system files can be restored from the server. text: what the user is told either way.
    void checked(bool ok, const QString &text);

private:
    void finish(bool valid);

    std::unique_ptr<QTemporaryDir> m_folder;
    ManifestDownload *m_download = nullptr;
    QString m_url;
    bool m_running = false;
};

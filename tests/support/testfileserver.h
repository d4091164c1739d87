#pragma once
// A small HTTP/1.1 file server on 127.0.0.1 for tests and benchmarks: it serves one folder to HEAD, GET and
// ranged GET, and each path can be scripted to misbehave the way real servers and networks do.
//
// Usage:
//     QTemporaryDir root;                       // put the files to serve below root.path()
//     TestFileServer server(root.path());
//     QVERIFY(server.start());                  // ephemeral port, own thread: the test's loop may block
//     TestFileServer::Rule stall;
//     stall.stallAfter = 1000;                  // the first GET sends 1000 body bytes, then goes silent
//     server.setRule("/win7/System32/a.dll", stall);
//     http.downloadFile(server.url("/win7/System32/a.dll"), localPath);
//     ... server.requests() lists method, path and Range header of every request seen.
//
// Paths in rules and requests are the URL's path, decoded ("/dll/m/msvcr100.rar").
//
// LoopbackNginx (below) runs a real nginx on 127.0.0.1 over a folder, for end-to-end tests and benchmarks:
//     LoopbackNginx nginx(root.path());
//     if (!LoopbackNginx::available()) QSKIP("nginx is not installed");
//     QVERIFY2(nginx.start(), qPrintable(nginx.errorText()));
//     nginx.url("/win7/System32/a.dll") ...

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>

class TestFileServerCore;

// Files to serve and files a download produced.
namespace ServedFiles {
// Writes bytes to a host path, creating its folders.
bool write(const QString &path, const QByteArray &bytes);
// The file's bytes, or "<missing>" when it cannot be read.
QByteArray read(const QString &path);
// size bytes of a pattern that does not repeat at short periods, so misplaced ranges show.
QByteArray patterned(qint64 size);
} // namespace ServedFiles

class TestFileServer final
{
public:
    struct Rule {
        int status = 0;             // every request answered with this status and no body (404, 403, 500)
        int headStatus = 0;         // the same for HEAD only
        int getStatus = 0;          // the same for GET only
        int getStatusTimes = -1;    // how many GETs get getStatus before the path is served normally (-1: all)
        QByteArray errorBody;       // body of a scripted error answer to GET, as busy servers send a page
        qint64 stallAfter = -1;     // GET: send this many body bytes, then nothing more (connection kept)
        int stallTimes = 1;         // how many GETs stall before the path is served normally (-1: all)
        qint64 closeAfter = -1;     // GET: send this many body bytes, then close the connection
        int closeTimes = 1;         // how many GETs are cut (-1: all)
        bool ignoreRange = false;   // answer a ranged GET with the whole file (200)
        qint64 headLength = -1;     // Content-Length announced by HEAD instead of the true length
        bool noContentLength = false; // no Content-Length (but headLength's, if set); GET bodies are sent chunked
        int headDelayMs = 0;        // HEAD answered only after this delay
        bool headNever = false;     // HEAD never answered (the connection stays open and silent)
        int redirectStatus = 0;     // HEAD and GET answered with this 3xx and a Location of redirectTo
        QString redirectTo;         // "{port}" stands for this server's port
        qint64 rangeStartAt = -1;   // a ranged GET gets the asked length from this offset (Content-Range says so)
        bool endless = false;       // GET: a chunked body that never ends (HEAD still announces the length)
        bool endlessPage = false;   // GET: the page of a status or redirect answer never ends
        bool redirectGetOnly = false; // redirectStatus for GET only; HEAD is answered as the file's
        int dripMs = 0;             // GET: the body dripBytes bytes every dripMs milliseconds
        int dripBytes = 1;
        bool endWithheld = false;   // GET with noContentLength: the whole body, but not the chunk that ends it
    };

    struct Request {
        QByteArray method;
        QString path;
        QByteArray range;           // the Range header as sent, empty when none
    };

    explicit TestFileServer(const QString &rootFolder);
    ~TestFileServer();
    TestFileServer(const TestFileServer &) = delete;
    TestFileServer &operator=(const TestFileServer &) = delete;

    bool start();
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>" + path.
    QString url(const QString &path) const;
    // A loopback URL where nothing listens, so the connection is refused.
    static QString refusedUrl(const QString &path);

    void setRule(const QString &path, const Rule &rule);
    void clearRules();

    QVector<Request> requests() const;
    // Requests for one path, in order.
    QVector<Request> requests(const QString &path) const;
    void clearRequests();
    // Every byte written to clients (status lines, headers and bodies) since start or the last reset.
    qint64 bytesSent() const { return m_bytesSent.load(); }
    void resetBytesSent() { m_bytesSent.store(0); }

private:
    friend class TestFileServerCore;
    friend class TestFileServerConnection;

    // Called in the server thread.
    Rule takeRule(const QString &path, const QByteArray &method);
    void record(const Request &request);
    void addSent(qint64 bytes) { m_bytesSent.fetch_add(bytes); }

    QString m_root;
    QThread m_thread;
    TestFileServerCore *m_core = nullptr;
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    QHash<QString, Rule> m_rules;
    QVector<Request> m_requests;
    std::atomic<qint64> m_bytesSent{0};
};

// A real static web server on 127.0.0.1 serving one folder (HEAD, GET, Range), started with a temporary
// configuration and stopped with the object. "/forbidden/..." answers 403, "/redirect/<path>" redirects (302)
// to "<path>" on the same server, "/elsewhere/..." redirects (301) to another host.
class LoopbackNginx final
{
public:
    explicit LoopbackNginx(const QString &rootFolder);
    ~LoopbackNginx();
    LoopbackNginx(const LoopbackNginx &) = delete;
    LoopbackNginx &operator=(const LoopbackNginx &) = delete;

    // The nginx program, or empty when it is not installed.
    static QString program();
    static bool available() { return !program().isEmpty(); }

    // Serve HTTPS with this certificate and key (PEM files) instead of HTTP; call before start().
    void setTls(const QString &certificateFile, const QString &keyFile);
    bool start();
    QString errorText() const { return m_error; }
    quint16 port() const { return m_port; }
    QString url(const QString &path) const;

private:
    QString m_root;
    QString m_certificate;
    QString m_key;
    QTemporaryDir m_work;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

/*
 * An HTTP/1.1 file server on the loopback address for tests, with per-path rules that force
 * statuses or redirects, shift or ignore ranges, stall, cut, drip, withhold the end of an answer
 * or send an endless body. TestFileServer owns a thread; start moves a TestFileServerCore onto it,
 * and the core makes one TestFileServerConnection per accepted socket. Connections call back into
 * the owner's takeRule, record and addSent, while the test thread sets rules and reads recorded
 * requests under the same mutex. On one connection, requests are answered strictly one after
 * another. LoopbackNginx instead writes a config into its work folder and runs a real nginx on a
 * free loopback port, optionally with TLS.
 */
#include "support/testfileserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

// kChunk caps each file read in pump; kHighWater is the unsent backlog above which pump and the
// endless drip stop writing until bytesWritten or the timer comes back.
const qint64 kChunk = 256 * 1024;
const qint64 kHighWater = 1024 * 1024;

// Any status without a phrase here still gets a well-formed status line, so a rule may force any
// code.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Requested Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

// Missing parent folders are created first; true only if the file opened and every byte was
// written.
bool ServedFiles::write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A marker instead of an empty array, so comparing a missing file against expected bytes fails
// rather than matching an empty file.
QByteArray ServedFiles::read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Byte i is (i*131 + i/251) & 0xff, so the pattern shifts every 251 bytes and a misplaced slice is
// noticed: i=1 gives 131, i=251 gives (32881+1)&0xff = 114.
QByteArray ServedFiles::patterned(qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131 + i / 251) & 0xff);
    return bytes;
}

// One client connection: parses requests one after the other and streams file bodies in chunks, so a
// 200 MB file never sits in memory.
class TestFileServerConnection final : public QObject
{
public:
    // The socket becomes a child, so deleteLater on disconnect removes both together.
    TestFileServerConnection(TestFileServer *owner, QTcpSocket *socket, QObject *parent)
        : QObject(parent), m_owner(owner), m_socket(socket)
    {
        m_socket->setParent(this);
        connect(m_socket, &QTcpSocket::readyRead, this, &TestFileServerConnection::processInput);
        connect(m_socket, &QTcpSocket::bytesWritten, this, &TestFileServerConnection::pump);
        connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        connect(&m_drip, &QTimer::timeout, this, &TestFileServerConnection::dripOne);
    }

private:
    // Only header blocks ended by a blank line are taken; request bodies are never read. While
    // m_busy is set a pipelined request waits in m_input, and the end of the current answer calls
    // back in here.
    void processInput()
    {
        m_input += m_socket->readAll();
        while (!m_busy) {
            const int end = m_input.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = m_input.left(end);
            m_input.remove(0, end + 4);
            handle(head);
        }
    }

    // Every write is added to the owner's sent total, counted as what the socket accepted.
    void write(const QByteArray &bytes)
    {
        m_owner->addSent(m_socket->write(bytes));
    }

    // A HEAD answer announces the body's Content-Length but leaves the body out.
    void sendStatus(int status, bool head, const QByteArray &extra = QByteArray(), const QByteArray &body = QByteArray())
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
        out += extra;
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: keep-alive\r\n\r\n";
        if (!head)
            out += body;
        write(out);
    }

    // Only the request line and a Range header are used. The query is cut off before
    // percent-decoding, so "/a%20b?x=1" is recorded and matched as "/a b". Recording comes before
    // the method check, so rejected requests show up too.
    void handle(const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        TestFileServer::Request request;
        request.method = requestLine.value(0);
        QByteArray target = requestLine.value(1);
        const int query = target.indexOf('?');
        if (query >= 0)
            target.truncate(query);
        request.path = QUrl::fromPercentEncoding(target);
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "range")
                request.range = line.mid(colon + 1).trimmed();
        }
        m_owner->record(request);

        const bool isHead = request.method == "HEAD";
        const bool isGet = request.method == "GET";
        // Any other method gets 400 and the connection stays open for the next request.
        if (!isHead && !isGet) {
            sendStatus(400, false);
            return;
        }
        // Taking the rule uses up one GET's worth of its stalls, cuts and forced GET status.
        const TestFileServer::Rule rule = m_owner->takeRule(request.path, request.method);
        // rule.status applies to both methods and wins; 0 means no forced status.
        const int forced = rule.status ? rule.status : (isHead ? rule.headStatus : rule.getStatus);

        if (isHead && rule.headNever) {
            m_busy = true;   // never answered; the client gives up and closes
            return;
        }
        // The lambda holds copies of request and rule because handle has returned by then; after
        // answering it resumes parsing whatever arrived meanwhile.
        if (isHead && rule.headDelayMs > 0) {
            m_busy = true;
            QTimer::singleShot(rule.headDelayMs, this, [this, request, rule, forced] {
                m_busy = false;
                answer(request, rule, forced, true);
                processInput();
            });
            return;
        }
        answer(request, rule, forced, isHead);
    }

    // Cases in order: endless status page, forced status, redirect, then the file itself.
    void answer(const TestFileServer::Request &request, const TestFileServer::Rule &rule, int forced, bool isHead)
    {
        // With redirectGetOnly, HEAD sees the file while GET is redirected.
        const bool redirect = rule.redirectStatus && !(isHead && rule.redirectGetOnly);
        if ((forced || redirect) && rule.endlessPage && !isHead) {
            // The status says "not the file", and the page that goes with it never ends.
            const int status = forced ? forced : rule.redirectStatus;
            QString location = rule.redirectTo;
            // "{port}" lets a redirect point back at this same server.
            location.replace(QLatin1String("{port}"), QString::number(m_owner->m_port));
            QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
            // A forced status wins over a redirect, and then no Location is sent.
            if (!forced)
                out += "Location: " + location.toUtf8() + "\r\n";
            out += "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n";
            write(out);
            m_endless = true;
            m_busy = true;
            pump();
            return;
        }
        if (forced) {
            sendStatus(forced, isHead, QByteArray(), rule.errorBody);
            return;
        }
        if (redirect) {
            QString location = rule.redirectTo;
            location.replace(QLatin1String("{port}"), QString::number(m_owner->m_port));
            sendStatus(rule.redirectStatus, isHead, "Location: " + location.toUtf8() + "\r\n");
            return;
        }
        // cleanPath resolves "..", so "/../x" ends outside the root and fails the prefix check,
        // giving 404; folders also get 404.
        const QString rootPath = QDir::cleanPath(m_owner->m_root);
        const QString filePath = QDir::cleanPath(rootPath + QLatin1Char('/') + request.path);
        const QFileInfo info(filePath);
        if (!filePath.startsWith(rootPath + QLatin1Char('/')) || !info.isFile()) {
            sendStatus(404, isHead);
            return;
        }
        const qint64 size = info.size();
        qint64 from = 0;
        qint64 to = size - 1;
        int status = 200;
        QByteArray extra = "Accept-Ranges: bytes\r\nContent-Type: application/octet-stream\r\n";
        // Ranges apply only to GET, when the rule does not ignore them, in "bytes=" form with one
        // range. For size 1000, "bytes=100-" gives 100-999 and "bytes=200-5000" clamps to 200-999;
        // the suffix form "bytes=-500" has no start, fails okFrom and gets 416.
        if (!isHead && !request.range.isEmpty() && !rule.ignoreRange && request.range.startsWith("bytes=")) {
            const QByteArray bounds = request.range.mid(6);
            const int dash = bounds.indexOf('-');
            bool okFrom = false;
            from = bounds.left(dash).toLongLong(&okFrom);
            const QByteArray last = bounds.mid(dash + 1);
            if (!last.isEmpty())
                to = qMin(last.toLongLong(), size - 1);
            if (dash < 0 || !okFrom || from >= size || to < from) {
                sendStatus(416, false, "Content-Range: bytes */" + QByteArray::number(size) + "\r\n");
                return;
            }
            // The asked span moves to rangeStartAt: asking 100-199 with rangeStartAt 50 sends
            // 50-149 and says so in Content-Range.
            if (rule.rangeStartAt >= 0) {
                // The asked length, from somewhere else, and honestly labelled as such.
                const qint64 asked = to - from;
                from = qMin(rule.rangeStartAt, size - 1);
                to = qMin(from + asked, size - 1);
            }
            status = 206;
            extra += "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(to) + '/'
                    + QByteArray::number(size) + "\r\n";
        }
        // Inclusive bounds: 100-999 is 900 bytes.
        const qint64 length = size == 0 ? 0 : to - from + 1;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n" + extra;
        // The file's status and headers, then a chunked body that never ends.
        if (rule.endless && !isHead) {
            out += "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n";
            write(out);
            m_endless = true;
            m_busy = true;
            pump();
            return;
        }
        if (rule.noContentLength) {
            // Chunked: no length anywhere, and the connection stays usable, as with most dynamic servers.
            out += isHead ? "Connection: keep-alive\r\n" : "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n";
            // headLength lets HEAD announce a length that differs from the file.
            if (isHead && rule.headLength >= 0)
                out += "Content-Length: " + QByteArray::number(rule.headLength) + "\r\n";
        } else {
            const qint64 announced = isHead && rule.headLength >= 0 ? rule.headLength : length;
            out += "Content-Length: " + QByteArray::number(announced) + "\r\nConnection: keep-alive\r\n";
        }
        out += "\r\n";
        write(out);
        if (isHead)
            return;

        // The body is read from disk as it goes out; if the file cannot be opened or positioned
        // after the headers are sent, the connection is dropped.
        m_file.reset(new QFile(filePath));
        if (!m_file->open(QIODevice::ReadOnly) || !m_file->seek(from)) {
            m_socket->disconnectFromHost();
            return;
        }
        m_remaining = length;
        // stallAfter wins over closeAfter; -1 means no limit, and pump sends nothing more once the
        // limit reaches 0.
        m_limit = rule.stallAfter >= 0 ? rule.stallAfter : rule.closeAfter;
        m_closeAtLimit = rule.stallAfter < 0 && rule.closeAfter >= 0;
        m_chunked = rule.noContentLength;
        m_endWithheld = rule.endWithheld;
        m_busy = true;
        // A drip sends m_dripBytes every dripMs from the timer; pump stays idle while the timer
        // runs.
        if (rule.dripMs > 0) {
            m_dripBytes = qMax(1, rule.dripBytes);
            m_drip.start(rule.dripMs);
            return;
        }
        pump();
    }

    void dripOne()
    {
        if (m_endless) {
            // One block a millisecond until the client gives up and the connection goes with it.
            static const QByteArray block = ServedFiles::patterned(64 * 1024);
            // Built once and shared by every connection: hex length line, block, CRLF.
            static const QByteArray chunk = QByteArray::number(block.size(), 16) + "\r\n" + block + "\r\n";
            // A backlog over kHighWater or a closed socket skips this tick instead of piling up
            // memory.
            if (m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesToWrite() < kHighWater
                && m_socket->write(chunk) > 0)
                m_owner->addSent(chunk.size());
            return;
        }
        const QByteArray bytes = m_file && m_remaining > 0 ? m_file->read(qMin<qint64>(m_dripBytes, m_remaining))
                                                           : QByteArray();
        // The file ended early or nothing is left: the timer stops and pump finishes the answer.
        if (bytes.isEmpty() || m_remaining <= 0) {
            m_drip.stop();
            m_remaining = 0;
            pump();
            return;
        }
        write(m_chunked ? QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n" : bytes);
        m_remaining -= bytes.size();
        if (m_remaining == 0) {
            m_drip.stop();
            pump();
        }
    }

    // Runs when an answer starts, on every bytesWritten and after a drip, filling the socket in
    // kChunk slices up to kHighWater, so a large file never sits in memory.
    void pump()
    {
        if (m_endless) {
            // Paced by the drip timer, not by bytesWritten: endless, yet not a flood of gigabytes a second
            // that no real server sends.
            if (!m_drip.isActive())
                m_drip.start(1);
            return;
        }
        // While dripping, the timer sets the pace instead.
        if (!m_file || m_drip.isActive())
            return;
        while (m_remaining > 0 && m_limit != 0 && m_socket->bytesToWrite() < kHighWater) {
            qint64 n = qMin(kChunk, m_remaining);
            // Clamping to the limit makes exactly that many body bytes go out: closeAfter 1000
            // sends 1000 bytes, then disconnects.
            if (m_limit > 0)
                n = qMin(n, m_limit);
            const QByteArray chunk = m_file->read(n);
            // The file is shorter than announced; the answer ends with what was sent.
            if (chunk.isEmpty()) {
                m_remaining = 0;
                break;
            }
            if (m_chunked)
                write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
            else
                write(chunk);
            m_remaining -= chunk.size();
            if (m_limit > 0)
                m_limit -= chunk.size();
        }
        if (m_limit == 0 && m_remaining > 0) {
            m_file.reset();
            if (m_closeAtLimit)
                m_socket->disconnectFromHost();   // after what is queued has gone out
            // else: stalled. The connection stays open and silent until the client gives up.
            return;
        }
        // Clearing m_busy and parsing again lets a pipelined request behind this one be answered.
        if (m_remaining == 0) {
            m_file.reset();
            if (m_endWithheld)
                return;   // the body is all there, but the answer never ends
            if (m_chunked)
                write("0\r\n\r\n");
            m_busy = false;
            processInput();
        }
    }

    TestFileServer *m_owner;
    QTcpSocket *m_socket;
    QByteArray m_input;
    // Set from the start of a streamed or delayed answer until it is complete; holds parsing of
    // further requests.
    bool m_busy = false;
    QScopedPointer<QFile> m_file;
    qint64 m_remaining = 0;
    // Body bytes still allowed before a stall or close; -1 for none.
    qint64 m_limit = -1;
    bool m_closeAtLimit = false;
    bool m_chunked = false;
    bool m_endless = false;
    bool m_endWithheld = false;
    int m_dripBytes = 1;
    // Paces drips and endless bodies; runs on the server thread with its owner.
    QTimer m_drip;
};

// Lives on the server thread; each accepted socket gets a connection parented to the core, so
// deleting the core closes them all.
class TestFileServerCore final : public QObject
{
public:
    explicit TestFileServerCore(TestFileServer *owner) : m_owner(owner)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                new TestFileServerConnection(m_owner, socket, this);
        });
    }

    quint16 listen()
    {
        // Port 0 lets the system choose; 0 is returned when listening fails.
        return m_server.listen(QHostAddress::LocalHost, 0) ? m_server.serverPort() : 0;
    }

private:
    TestFileServer *m_owner;
    // As a child, the listening server moves to the thread along with the core.
    QTcpServer m_server{this};
};

TestFileServer::TestFileServer(const QString &rootFolder)
    : m_root(rootFolder)
{
    m_thread.setObjectName(QStringLiteral("TestFileServer"));
}

// The core and its sockets are deleted on their own thread, and the call blocks until that is
// done, before the thread is stopped.
TestFileServer::~TestFileServer()
{
    if (m_core) {
        TestFileServerCore *core = m_core;
        QMetaObject::invokeMethod(core, [core] { delete core; }, Qt::BlockingQueuedConnection);
        m_core = nullptr;
    }
    m_thread.quit();
    m_thread.wait();
}

// A second call starts nothing and reports whether the first got a port.
bool TestFileServer::start()
{
    if (m_core)
        return m_port != 0;
    m_thread.start();
    m_core = new TestFileServerCore(this);
    m_core->moveToThread(&m_thread);
    TestFileServerCore *core = m_core;
    quint16 port = 0;
    // listen runs on the server thread; the blocking call makes the port known when start returns.
    QMetaObject::invokeMethod(core, [core, &port] { port = core->listen(); }, Qt::BlockingQueuedConnection);
    m_port = port;
    return m_port != 0;
}

QString TestFileServer::url(const QString &path) const
{
    // The path is appended as is, so it should begin with '/'.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

QString TestFileServer::refusedUrl(const QString &path)
{
    // A port the system just handed out and took back: nothing listens there until it is handed out again.
    QTcpServer probe;
    // Empty when no port could be had.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return QString();
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
}

// Replaces any earlier rule for the path, which is matched exactly against the decoded request
// path.
void TestFileServer::setRule(const QString &path, const Rule &rule)
{
    QMutexLocker lock(&m_mutex);
    m_rules.insert(path, rule);
}

void TestFileServer::clearRules()
{
    QMutexLocker lock(&m_mutex);
    m_rules.clear();
}

QVector<TestFileServer::Request> TestFileServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

QVector<TestFileServer::Request> TestFileServer::requests(const QString &path) const
{
    QMutexLocker lock(&m_mutex);
    QVector<Request> out;
    for (const Request &request : m_requests) {
        if (request.path == path)
            out.append(request);
    }
    return out;
}

void TestFileServer::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

// Returns a default Rule when none is set. The copy keeps the values, while the stored counters
// count down: stallAfter 1000 with stallTimes 2 stalls the first two GETs (2 to 1 to 0), and the
// third sees -1; a negative count applies to every GET. HEAD consumes nothing.
TestFileServer::Rule TestFileServer::takeRule(const QString &path, const QByteArray &method)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_rules.find(path);
    if (it == m_rules.end())
        return Rule();
    Rule effective = *it;
    if (method != "GET")
        return effective;
    // Stalls and cuts are used up one GET at a time; the rest of the rule stays.
    auto consume = [](qint64 &limit, int &times) {
        if (limit < 0)
            return;
        if (times == 0)
            limit = -1;
        else if (times > 0)
            --times;
    };
    consume(effective.stallAfter, it->stallTimes);
    consume(effective.closeAfter, it->closeTimes);
    if (effective.getStatus) {
        if (it->getStatusTimes == 0)
            effective.getStatus = 0;
        else if (it->getStatusTimes > 0)
            --it->getStatusTimes;
    }
    return effective;
}

void TestFileServer::record(const Request &request)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append(request);
}

// Made absolute because it goes straight into the config's root directive.
LoopbackNginx::LoopbackNginx(const QString &rootFolder)
    : m_root(QDir(rootFolder).absolutePath())
{
}

LoopbackNginx::~LoopbackNginx()
{
    // Asks for a clean stop first, and kills only if that takes longer than 5 s.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

QString LoopbackNginx::program()
{
    // PATH first, then the sbin folders that a user's PATH often lacks.
    QString found = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                               {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    return found;
}

// Must come before start; a certificate makes the listen use ssl and url return https.
void LoopbackNginx::setTls(const QString &certificateFile, const QString &keyFile)
{
    m_certificate = certificateFile;
    m_key = keyFile;
}

QString LoopbackNginx::url(const QString &path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(m_certificate.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"))
        .arg(m_port)
        .arg(path);
}

bool LoopbackNginx::start()
{
    const QString nginx = program();
    if (nginx.isEmpty() || !m_work.isValid()) {
        m_error = QStringLiteral("nginx is not installed or no work folder");
        return false;
    }
    // nginx cannot report an ephemeral port back, so take one the system just handed out. Another
    // process could grab it in between; a few tries make that harmless.
    for (int attempt = 0; attempt < 5; ++attempt) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            continue;
        const quint16 port = probe.serverPort();
        probe.close();

        const QString work = m_work.path();
        const QString config = work + QStringLiteral("/nginx.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            break;
        // Foreground, one process, with pid, logs and temp files kept in the work folder. Fixed
        // locations: /forbidden/ gives 403, /redirect/x gives 302 to /x, and /elsewhere/ gives 301
        // to a host under the reserved .invalid name.
        const QString text = QStringLiteral(
            "daemon off;\nmaster_process off;\nworker_processes 1;\npid %1/nginx.pid;\n"
            "error_log %1/error.log warn;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "  access_log off;\n"
            "  client_body_temp_path %1/body; proxy_temp_path %1/proxy; fastcgi_temp_path %1/fastcgi;\n"
            "  uwsgi_temp_path %1/uwsgi; scgi_temp_path %1/scgi;\n"
            "  default_type application/octet-stream;\n"
            "  sendfile on;\n"
            "  server {\n"
            "    listen 127.0.0.1:%2%4;\n"
            "    root %3;\n"
            "%5"
            "    location /forbidden/ { return 403; }\n"
            "    location /redirect/ { rewrite ^/redirect(/.*)$ $1 redirect; }\n"
            "    location /elsewhere/ { return 301 http://files.invalid/; }\n"
            "  }\n"
            "}\n").arg(work).arg(port).arg(m_root)
            .arg(m_certificate.isEmpty() ? QString() : QStringLiteral(" ssl"))
            .arg(m_certificate.isEmpty() ? QString()
                                         : QStringLiteral("    ssl_certificate %1;\n    ssl_certificate_key %2;\n")
                                               .arg(m_certificate, m_key));
        file.write(text.toUtf8());
        file.close();

        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // -p sets the prefix, -e the early error log and -c the config written above.
        m_process.start(nginx, {QStringLiteral("-p"), work, QStringLiteral("-e"), work + QStringLiteral("/error.log"),
                                QStringLiteral("-c"), config});
        if (!m_process.waitForStarted(5000))
            break;
        // Polls connect for up to 5 s while nginx runs; if another process took the port, nginx
        // exits, the loop ends, and the next attempt probes a new port.
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(200)) {
                m_port = port;
                return true;
            }
            QThread::msleep(50);
        }
        // The error log is preferred to the merged output; only the last attempt's text stays in
        // m_error.
        m_process.kill();
        m_process.waitForFinished(2000);
        QFile log(work + QStringLiteral("/error.log"));
        m_error = log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll())
                                                : QString::fromLocal8Bit(m_process.readAll());
    }
    if (m_error.isEmpty())
        m_error = QStringLiteral("nginx did not start");
    return false;
}

// One file download against the loopback test file server: every way a download can end, the result it
// reports, the requests it sends on the way, and what it leaves on disk.

#include "util/timing.h"
#include "net/filedownload.h"
#include "net/httpanswer.h"
#include "net/threadnetwork.h"
#include "support/testfileserver.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Size of big.dll and of its mirror copy; the expected Range ends such as "-100000" and the byte
// counts in the failure texts below are spelt out from it, so changing it means changing those
// strings too.
const qint64 kBigSize = 100000;
// 1 MiB (1048576 bytes), installed in initTestCase as the cap on a body sent without
// Content-Length; the "endless body without a length" row formats this number into its expected
// text.
const qint64 kUnannouncedLimit = 1024 * 1024;
// The least rate of a transfer in the whole-time test: far under what loopback brings, far over a drip.
const int kRateFloor = 16384;

// "HEAD;GET;GET bytes=1-2": what the server saw, in order.
QString requestLog(const QVector<TestFileServer::Request> &requests)
{
    // Gives the method alone when no Range was sent, else the method, a space and the Range value
    // as the server received it; an empty request list gives an empty string.
    QStringList parts;
    for (const TestFileServer::Request &request : requests) {
        QString part = QString::fromLatin1(request.method);
        if (!request.range.isEmpty())
            part += QLatin1Char(' ') + QString::fromLatin1(request.range);
        parts << part;
    }
    return parts.join(QLatin1Char(';'));
}

// Joins `times` copies of one round with ';', so repeatLog("HEAD;GET", 2) gives
// "HEAD;GET;HEAD;GET" and times 0 gives an empty string; used where whole rounds of requests
// repeat.
QString repeatLog(const QString &round, int times)
{
    QStringList parts;
    for (int i = 0; i < times; ++i)
        parts << round;
    return parts.join(QLatin1Char(';'));
}

// Filled by collectMessages only while it is installed as the message handler;
// closedConnectionIsResumedAtOnce clears it first and restores the previous handler afterwards.
QStringList g_messages;
// Keeps only the message text; the type and context are dropped, so filters on g_messages match
// the text alone.
void collectMessages(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages << message;
}

} // namespace

// Needed so that TestFileServer::Rule can be a column type for QTest::addColumn and be read back
// with QFETCH.
Q_DECLARE_METATYPE(TestFileServer::Rule)

class TestFileDownload final : public QObject
{
    Q_OBJECT

private slots:
    // initTestCase writes the served files and shortens the timings once for the whole case; init
    // and cleanup give each test row a fresh local folder and a fresh server, so neither rules nor
    // request logs carry over between rows.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void completes_data();
    void completes();
    void fails_data();
    void fails();
    void misbehavingServer_data();
    void misbehavingServer();
    void redirectPolicy_data();
    void redirectPolicy();
    void closedConnectionIsResumedAtOnce();
    void wholeDownloadIsBoundedBySize();
    void sizeLimits_data();
    void sizeLimits();
    void unopenableTemporaryFileIsReported();
    void ownerMayStartTheNextDownloadFromTheFinishedSlot();
    void destructionRemovesUnfinishedTemporaryFile();
    void eachThreadHasItsOwnManager();
    void ownerMayDeleteTheDownloaderDuringTheSizeProbe_data();
    void ownerMayDeleteTheDownloaderDuringTheSizeProbe();

private:
    // Every finished and progressChanged emission seen during one call of download, in the order
    // emitted.
    struct Outcome {
        QList<DownloadResult> finished;
        QList<int> progress;
    };
    // Starts the download, waits up to timeoutMs for finished, then waits a little longer so that
    // any extra emission is caught.
    Outcome download(FileDownload &download, const QString &url, const QString &path, int timeoutMs = 60000);

    // Lives for the whole case: the files the server serves are written into it once in
    // initTestCase.
    QTemporaryDir m_serverRoot;
    // Held through QScopedPointer so that init and cleanup can replace the local folder and the
    // server for each row.
    QScopedPointer<QTemporaryDir> m_local;
    QScopedPointer<TestFileServer> m_server;
};

void TestFileDownload::initTestCase()
{
    // The served files are written once; every server that init creates serves from this same
    // root.
    QVERIFY(m_serverRoot.isValid());
    QVERIFY(ServedFiles::write(m_serverRoot.path() + "/win7/System32/big.dll", ServedFiles::patterned(kBigSize)));
    QVERIFY(ServedFiles::write(m_serverRoot.path() + "/win7/System32/empty.dll", QByteArray()));
    QVERIFY(ServedFiles::write(m_serverRoot.path() + "/win7/System32/moved.dll", ServedFiles::patterned(5000)));
    // Target of the GET-only redirect row; it must equal big.dll, because that row compares the
    // result with the whole pattern of kBigSize bytes.
    QVERIFY(ServedFiles::write(m_serverRoot.path() + "/mirror/win7/System32/big.dll", ServedFiles::patterned(kBigSize)));
    // Short enough that a stall costs a fraction of a second, long enough that a loaded machine (two cores,
    // sanitizers, other suites beside) does not pause a healthy transfer or probe for that long.
    Timing::setForTests(Timing::DownloadTick, 50);
    Timing::setForTests(Timing::DownloadStall, 600);
    // No shorter than the stall limit, so a healthy transfer paused by a loaded machine meets only the
    // stall limit it already tolerates; a drip then ends at the window's end.
    Timing::setForTests(Timing::DownloadRateWindow, 600);
    // The whole download's allowance is tested on its own; the table's endings never meet it.
    FileDownload::setAllowanceGraceForTests(10 * 60 * 1000);
    // The 1 MiB cap holds while this case runs; cleanupTestCase passes 0 back.
    FileDownload::setUnannouncedLimitForTests(kUnannouncedLimit);
}

void TestFileDownload::init()
{
    // A new temporary folder for each row, so no target file or ".tmp" from an earlier row is
    // present.
    m_local.reset(new QTemporaryDir);
    QVERIFY(m_local->isValid());
    // A rule set by a row lives only in this server and goes with it in cleanup, as does its
    // request log.
    m_server.reset(new TestFileServer(m_serverRoot.path()));
    QVERIFY(m_server->start());
}

void TestFileDownload::cleanup()
{
    // The server is dropped before the local folder; init builds both again for the next row.
    m_server.reset();
    m_local.reset();
}

void TestFileDownload::cleanupTestCase()
{
    // Undoes the timings set in initTestCase and those wholeDownloadIsBoundedBySize changes and
    // sets back.
    Timing::restoreDefaults();
    FileDownload::setUnannouncedLimitForTests(0);
    FileDownload::setAllowanceGraceForTests(0);
}

TestFileDownload::Outcome TestFileDownload::download(FileDownload &download, const QString &url, const QString &path,
                                                     int timeoutMs)
{
    // The spies are connected before start, because finished may already have been emitted before
    // start returns (the size probe runs a nested event loop); the isEmpty check then skips the
    // wait.
    QSignalSpy finished(&download, &FileDownload::finished);
    QSignalSpy progress(&download, &FileDownload::progressChanged);
    download.start(url, path);
    // If the wait times out, finished stays empty and the callers' size checks fail, rather than
    // this helper.
    if (finished.isEmpty())
        finished.wait(timeoutMs);
    QTest::qWait(100);   // nothing more may follow the end
    Outcome outcome;
    // The first argument of finished is the DownloadResult, and that of progressChanged the
    // percentage.
    for (const QVariantList &args : finished)
        outcome.finished << args.at(0).value<DownloadResult>();
    for (const QVariantList &args : progress)
        outcome.progress << args.at(0).toInt();
    return outcome;
}

void TestFileDownload::completes_data()
{
    QTest::addColumn<TestFileServer::Rule>("rule");
    QTest::addColumn<bool>("olderTarget");      // a file of another version already at the target
    QTest::addColumn<bool>("leftoverTmp");      // a ".tmp" of an earlier run, as long as the file
    QTest::addColumn<QString>("expectedLog");
    QTest::addColumn<bool>("progressRises");    // no restart: progress never goes back
    QTest::addColumn<int>("lastProgress");      // -1: not checked (no length to report against)

    // A default Rule serves the file plainly: a single HEAD to learn the length, then one GET.
    TestFileServer::Rule plain;
    QTest::newRow("plain") << plain << false << false << "HEAD;GET" << true << 100;

    // 60 ms is more than the 50 ms tick but far under the 600 ms stall limit, so the probe has to
    // survive at least one tick without an answer.
    TestFileServer::Rule slowHead;
    slowHead.headDelayMs = 60;
    QTest::newRow("HEAD slower than a tick, inside the limit") << slowHead << false << false << "HEAD;GET" << true << 100;

    // With no length to report against, the last progress value is not checked (-1).
    TestFileServer::Rule noLength;
    noLength.noContentLength = true;
    QTest::newRow("no Content-Length: taken when the transfer ends cleanly")
            << noLength << false << false << "HEAD;GET" << true << -1;

    // Without a known length the resume asks for an open-ended Range, "bytes=40000-", from the
    // 40000 bytes held.
    TestFileServer::Rule noLengthStall;
    noLengthStall.noContentLength = true;
    noLengthStall.stallAfter = 40000;
    QTest::newRow("no Content-Length, stalled: resumes to the end")
            << noLengthStall << false << false << "HEAD;GET;GET bytes=40000-" << true << -1;

    // With the length known, the resume names both ends: it starts at the 40000 bytes held and
    // ends at 100000.
    TestFileServer::Rule stall;
    stall.stallAfter = 40000;
    QTest::newRow("stall resumes with the exact Range")
            << stall << false << false << "HEAD;GET;GET bytes=40000-100000" << true << 100;

    // Each attempt stalls 10000 bytes further: from 0 to 10000, then from 10000, 20000 and 30000;
    // the fourth stall uses up the three retries, so a new HEAD and a whole GET follow, and
    // progress falls back.
    TestFileServer::Rule fourStalls;
    fourStalls.stallAfter = 10000;
    fourStalls.stallTimes = 4;
    QTest::newRow("three stalled retries, short file fetched again from a new HEAD")
            << fourStalls << false << false
            << "HEAD;GET;GET bytes=10000-100000;GET bytes=20000-100000;GET bytes=30000-100000;HEAD;GET" << false << 100;

    // The server answers the resume with the whole body, which replaces the 30000 bytes held, so
    // progress may go back.
    TestFileServer::Rule resend;
    resend.stallAfter = 30000;
    resend.ignoreRange = true;
    QTest::newRow("Range ignored: the whole answer replaces what was held")
            << resend << false << false << "HEAD;GET;GET bytes=30000-100000" << false << 100;

    // The cut comes after 20000 bytes, and the resume starts exactly there.
    TestFileServer::Rule cut;
    cut.closeAfter = 20000;
    QTest::newRow("connection cut mid-body resumes with the exact Range")
            << cut << false << false << "HEAD;GET;GET bytes=20000-100000" << true << 100;

    // A busy server answers with a page of its own; that page is no part of the file, and a resume from
    // behind it would end at the announced length with the page inside.
    TestFileServer::Rule busyPage;
    // One 503 with a page of its own; nothing of the file is held yet, so the retry asks for
    // bytes=0-100000, and the file must not contain the page.
    busyPage.getStatus = 503;
    busyPage.getStatusTimes = 1;
    busyPage.errorBody = "<html><body>Service Unavailable</body></html>";
    QTest::newRow("error page is not written into the file")
            << busyPage << false << false << "HEAD;GET;GET bytes=0-100000" << false << 100;

    // The plain rule again, with "an older version" written at the target first; afterwards the
    // target must hold the served bytes.
    QTest::newRow("older file at the target is replaced") << plain << true << false << "HEAD;GET" << true << 100;

    // The leftover is 100000 'X' bytes, as long as the file; the resume starts at the 50000 bytes
    // this run received, and the content check proves that no 'X' survived.
    TestFileServer::Rule halfStall;
    halfStall.stallAfter = 50000;
    QTest::newRow("leftover .tmp lends no bytes to the resume")
            << halfStall << false << true << "HEAD;GET;GET bytes=50000-100000" << true << 100;
}

void TestFileDownload::completes()
{
    QFETCH(TestFileServer::Rule, rule);
    QFETCH(bool, olderTarget);
    QFETCH(bool, leftoverTmp);
    QFETCH(QString, expectedLog);
    QFETCH(bool, progressRises);
    QFETCH(int, lastProgress);

    const QString remote = QStringLiteral("/win7/System32/big.dll");
    m_server->setRule(remote, rule);
    // In rows without an older target or leftover, nothing has created these folders beforehand.
    const QString path = m_local->path() + "/SysScan/Windows/System32/big.dll";
    if (olderTarget)
        QVERIFY(ServedFiles::write(path, "an older version"));
    if (leftoverTmp)
        QVERIFY(ServedFiles::write(path + ".tmp", QByteArray(int(kBigSize), 'X')));

    FileDownload fetcher;
    const Outcome outcome = download(fetcher, m_server->url(remote), path);

    // Exactly one finished, even counting the extra wait in download.
    QCOMPARE(outcome.finished.size(), 1);
    const DownloadResult result = outcome.finished.first();
    QCOMPARE(result.path, path);
    QVERIFY(result.ok());
    QCOMPARE(result.error, DownloadError::None);
    // A successful download carries an empty text.
    QCOMPARE(result.text, QString());
    QCOMPARE(requestLog(m_server->requests()), expectedLog);
    QVERIFY(ServedFiles::read(path) == ServedFiles::patterned(kBigSize));
    QVERIFY(!QFile::exists(path + ".tmp"));
    // The last value must be 100 only where a length was known to report against.
    if (lastProgress >= 0) {
        QVERIFY(!outcome.progress.isEmpty());
        QCOMPARE(outcome.progress.last(), lastProgress);
    }
    // In rows with no restart, progress must never fall; each value is compared with the one
    // before it.
    if (progressRises) {
        for (int i = 1; i < outcome.progress.size(); ++i)
            QVERIFY2(outcome.progress.at(i) >= outcome.progress.at(i - 1),
                     qPrintable(QStringLiteral("progress went back at %1").arg(i)));
    }
    // Every row, whatever its rule, must keep every progress value within 0..100.
    for (int percent : outcome.progress)
        QVERIFY(percent >= 0 && percent <= 100);
}

// Rows that must fail: for each, the text, the requests the server saw, and that nothing is left
// at the target.
void TestFileDownload::fails_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<TestFileServer::Rule>("rule");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<QString>("expectedLog");
    QTest::addColumn<bool>("fullProgress");     // failed before any transfer: progress 100 goes first

    const QString big = QStringLiteral("/win7/System32/big.dll");
    const QString empty = QStringLiteral("/win7/System32/empty.dll");
    // A default rule, for a file that is missing on the server.
    TestFileServer::Rule none;

    // With status 404 the probe alone decides: a GET is never sent.
    TestFileServer::Rule notFound;
    notFound.status = 404;
    QTest::newRow("404: no GET") << big << notFound << "server replied: Not Found" << "HEAD" << true;
    // A file missing on the server gives the same text and log as a 404 set by a rule.
    QTest::newRow("missing on the server") << QStringLiteral("/win7/System32/gone.dll") << none
                                           << "server replied: Not Found" << "HEAD" << true;

    // A 403 is reported as an invalid file name, after the probe alone.
    TestFileServer::Rule forbidden;
    forbidden.status = 403;
    QTest::newRow("403") << big << forbidden << "The file name is invalid" << "HEAD" << true;

    // Only HEAD fails; after ten attempts the text names the server's error, not Not Found.
    TestFileServer::Rule headError;
    headError.headStatus = 500;
    QTest::newRow("HEAD fails ten times: the server's error, not Not Found")
            << big << headError << "Error transferring big.dll - server replied: Internal Server Error"
            << repeatLog("HEAD", 10) << true;

    // The HEAD is never answered; each of the ten attempts ends at its limit, and the result is a
    // timeout.
    TestFileServer::Rule headNever;
    headNever.headNever = true;
    QTest::newRow("HEAD never answered: ten limited attempts")
            << big << headNever << "Connection timed out while downloading big.dll" << repeatLog("HEAD", 10) << true;

    // On the zero-byte file the log shows a single round: the first GET and three retries with
    // bytes=0-0, and no fresh HEAD, unlike the long file in the next row.
    TestFileServer::Rule getError;
    getError.getStatus = 500;
    QTest::newRow("GET error, retries used, length complete: text without server address")
            << empty << getError << "Error transferring empty.dll - server replied: Internal Server Error"
            << "HEAD;GET;GET bytes=0-0;GET bytes=0-0;GET bytes=0-0" << false;

    // One round on the long file: probe, first GET, and three retries from byte 0, since nothing
    // is ever held.
    const QString getRound = QStringLiteral("HEAD;GET;GET bytes=0-100000;GET bytes=0-100000;GET bytes=0-100000");
    // Four rounds in all, the first plus three restarts, before the error text is given.
    QTest::newRow("GET error on a long file: three restarts, then the error text")
            << big << getError << "Error transferring big.dll - server replied: Internal Server Error"
            << repeatLog(getRound, 4) << false;

    // HEAD announces 99999 bytes but the GET sends 100000; each round is HEAD;GET with no ranged
    // retry, four times in all.
    TestFileServer::Rule wrongLength;
    wrongLength.headLength = kBigSize - 1;
    QTest::newRow("length never as announced: three restarts, then failure")
            << big << wrongLength << "big.dll: the server sent more than the 99999 bytes it announced"
            << repeatLog("HEAD;GET", 4) << false;

    // HEAD announces 100001 bytes but only 100000 arrive; again four HEAD;GET rounds.
    TestFileServer::Rule shortBody;
    shortBody.headLength = kBigSize + 1;
    QTest::newRow("shorter than announced: three restarts, then failure")
            << big << shortBody << "big.dll: the server sent 100000 bytes, not the 100001 it announced"
            << repeatLog("HEAD;GET", 4) << false;

    // Every attempt stalls before its first byte, so the retries stay at bytes=0-100000 and four
    // rounds end in a timeout.
    TestFileServer::Rule alwaysStalls;
    alwaysStalls.stallAfter = 0;
    alwaysStalls.stallTimes = -1;
    QTest::newRow("always stalled: bounded, ends timed out")
            << big << alwaysStalls << "Connection timed out while downloading big.dll"
            << repeatLog(getRound, 4) << false;

    // The pattern accepts four rounds, each a HEAD, a GET and one or more resumes from a non-zero
    // offset ending at 100000.
    TestFileServer::Rule alwaysCut;
    alwaysCut.closeAfter = 1000;
    alwaysCut.closeTimes = -1;
    // Each cut is resumed from what was held; the connection pool may send one request twice, so the
    // rounds are matched, not spelt out.
    QTest::newRow("connection always cut: resumed, then bounded")
            << big << alwaysCut << "Connection closed while downloading big.dll"
            << "^HEAD;GET(;GET bytes=[1-9][0-9]*-100000)+(;HEAD;GET(;GET bytes=[1-9][0-9]*-100000)+){3}$" << false;
}

void TestFileDownload::fails()
{
    QFETCH(QString, remote);
    QFETCH(TestFileServer::Rule, rule);
    QFETCH(QString, expectedText);
    QFETCH(QString, expectedLog);
    QFETCH(bool, fullProgress);

    m_server->setRule(remote, rule);
    // The local file takes the remote file's name, so the texts name big.dll or empty.dll.
    const QString path = m_local->path() + "/SysScan/Windows/System32/" + QFileInfo(remote).fileName();

    FileDownload fetcher;
    // A longer timeout, because rows such as ten unanswered probes take many stall limits.
    const Outcome outcome = download(fetcher, m_server->url(remote), path, 120000);

    QCOMPARE(outcome.finished.size(), 1);
    const DownloadResult result = outcome.finished.first();
    QCOMPARE(result.text, expectedText);
    QVERIFY(!result.ok());
    QCOMPARE(result.path, path);
    // A leading '^' marks a row's log as a regular expression; every other row is compared
    // literally.
    if (expectedLog.startsWith(QLatin1Char('^')))
        QVERIFY2(QRegularExpression(expectedLog).match(requestLog(m_server->requests())).hasMatch(),
                 qPrintable(requestLog(m_server->requests())));
    else
        QCOMPARE(requestLog(m_server->requests()), expectedLog);
    // A failure leaves neither the target nor its ".tmp" behind.
    QVERIFY(!QFile::exists(path));
    QVERIFY(!QFile::exists(path + ".tmp"));
    // A failure before any transfer reports progress only once, as 100.
    if (fullProgress)
        QCOMPARE(outcome.progress, QList<int>{100});
}

void TestFileDownload::misbehavingServer_data()
{
    QTest::addColumn<TestFileServer::Rule>("rule");
    QTest::addColumn<bool>("refused");          // nothing listens at the URL
    QTest::addColumn<int>("kind");              // DownloadError; None: success
    QTest::addColumn<QString>("text");          // failure text (unused on success)
    // ServedFiles::read yields "<missing>" for a file that is absent, so that string stands for
    // "no file" in this column.
    QTest::addColumn<QByteArray>("bytes");      // the file at the target afterwards, or "<missing>"

    const QByteArray whole = ServedFiles::patterned(kBigSize);
    const QByteArray moved = ServedFiles::patterned(5000);
    const QByteArray missing = "<missing>";
    const int ok = int(DownloadError::None);

    // The server resends the whole body in place of the part after 50000; the target must hold
    // exactly kBigSize bytes, not the resend appended to what was held.
    TestFileServer::Rule noLengthWhole;
    noLengthWhole.noContentLength = true;
    noLengthWhole.ignoreRange = true;
    noLengthWhole.stallAfter = 50000;
    QTest::newRow("no length, Range ignored: the resend is not appended")
            << noLengthWhole << false << ok << QString() << whole;

    // The resume is answered with part of the file from offset 0 instead of 40000; that part is
    // never written, and the file is then fetched whole.
    TestFileServer::Rule elsewhereOnce;
    elsewhereOnce.stallAfter = 40000;
    elsewhereOnce.rangeStartAt = 0;
    QTest::newRow("206 from another offset: never written, file fetched whole")
            << elsewhereOnce << false << ok << QString() << whole;

    // The same wrong part on every resume ends the download with BadAnswer and no file.
    TestFileServer::Rule elsewhereAlways = elsewhereOnce;
    elsewhereAlways.stallTimes = -1;
    QTest::newRow("206 from another offset every time: fails")
            << elsewhereAlways << false << int(DownloadError::BadAnswer)
            << "big.dll: the server sent another part of the file than was asked for" << missing;

    // HEAD announces 100000 bytes, GET sends them without a length and then never ends the answer;
    // the file is kept because all announced bytes arrived.
    TestFileServer::Rule completeThenSilent;
    completeThenSilent.noContentLength = true;
    completeThenSilent.headLength = kBigSize;
    completeThenSilent.endWithheld = true;
    QTest::newRow("whole body, then the answer never ends: the file is kept")
            << completeThenSilent << false << ok << QString() << whole;

    // A relative redirect to moved.dll on the same server is followed, so the target holds
    // moved.dll's 5000 bytes.
    for (int status : {301, 302}) {
        TestFileServer::Rule relative;
        relative.redirectStatus = status;
        relative.redirectTo = "/win7/System32/moved.dll";
        QTest::addRow("%d to a path on the same server: followed", status)
                << relative << false << ok << QString() << moved;
    }

    TestFileServer::Rule absolute;
    absolute.redirectStatus = 302;
    absolute.redirectTo = "http://127.0.0.1:{port}/win7/System32/moved.dll";
    QTest::newRow("302 to the same host and port: followed") << absolute << false << ok << QString() << moved;

    // Rows that must stop at the redirect, each with the same text and kind.
    const QString redirected = QStringLiteral("The file server redirected to another place");
    const int redirectedKind = int(DownloadError::Redirected);
    TestFileServer::Rule otherHost;
    otherHost.redirectStatus = 301;
    otherHost.redirectTo = "http://localhost:{port}/win7/System32/moved.dll";
    QTest::newRow("301 to another host") << otherHost << false << redirectedKind << redirected << missing;

    // Same host, port 1: another port, so the redirect is refused.
    TestFileServer::Rule otherPort = otherHost;
    otherPort.redirectTo = "http://127.0.0.1:1/win7/System32/moved.dll";
    QTest::newRow("302 to another port") << otherPort << false << redirectedKind << redirected << missing;

    // A file: URL is never followed, whatever it names.
    TestFileServer::Rule local;
    local.redirectStatus = 302;
    local.redirectTo = "file:///etc/hostname";
    QTest::newRow("302 to a local file") << local << false << redirectedKind << redirected << missing;

    // big.dll redirects to itself; the download gives up rather than loop.
    TestFileServer::Rule loop;
    loop.redirectStatus = 302;
    loop.redirectTo = "/win7/System32/big.dll";
    QTest::newRow("redirect loop: gives up") << loop << false << redirectedKind << redirected << missing;

    // Bytes keep coming past the announced 100000, which ends the download as BadAnswer.
    TestFileServer::Rule endless;
    endless.endless = true;
    QTest::newRow("endless body after an announced length")
            << endless << false << int(DownloadError::BadAnswer)
            << "big.dll: the server sent more than the 100000 bytes it announced" << missing;

    // With no length, the endless body is stopped at kUnannouncedLimit.
    TestFileServer::Rule endlessUnannounced = endless;
    endlessUnannounced.noContentLength = true;
    QTest::newRow("endless body without a length: capped")
            << endlessUnannounced << false << int(DownloadError::BadAnswer)
            << QStringLiteral("big.dll: the server sent more than %1 bytes without announcing a length").arg(kUnannouncedLimit)
            << missing;

    // Each piece arrives within the 600 ms stall limit, so only the rate judged over the rate
    // window can end this attempt.
    TestFileServer::Rule drip;
    drip.dripMs = 50;
    QTest::newRow("drip under the stall limit, below the rate floor")
            << drip << false << int(DownloadError::TimedOut) << "Connection timed out while downloading big.dll"
            << missing;

    // An answer whose status says "not the file" ends its attempt at once, however long its page.
    TestFileServer::Rule busyEndless;
    // One 503 whose page never ends; the status alone ends the attempt, and the next one fetches
    // the file.
    busyEndless.getStatus = 503;
    busyEndless.getStatusTimes = 1;
    busyEndless.endlessPage = true;
    QTest::newRow("503 with an endless page: the attempt ends, the file follows")
            << busyEndless << false << ok << QString() << whole;

    // HEAD succeeds, but every GET gets a 404 with an endless page; the result is ServerError.
    TestFileServer::Rule goneEndless;
    goneEndless.getStatus = 404;
    goneEndless.endlessPage = true;
    QTest::newRow("404 to GET with an endless page, every time: fails")
            << goneEndless << false << int(DownloadError::ServerError)
            << "Error transferring big.dll - server replied: Not Found" << missing;

    // Only the GET is redirected, to the mirror copy; the endless page after the 302 must not
    // delay following it.
    TestFileServer::Rule movedEndless;
    movedEndless.redirectStatus = 302;
    movedEndless.redirectGetOnly = true;
    movedEndless.redirectTo = "/mirror/win7/System32/big.dll";
    movedEndless.endlessPage = true;
    QTest::newRow("302 with an endless page: followed at once")
            << movedEndless << false << ok << QString() << whole;

    // Nothing listens at the URL, which gives Unreachable.
    QTest::newRow("connection refused") << TestFileServer::Rule() << true << int(DownloadError::Unreachable)
                                        << "Cannot reach the file server: connection refused" << missing;

    // HEAD is refused with 405 or 501, and the file still arrives whole.
    for (int status : {405, 501}) {
        TestFileServer::Rule noHead;
        noHead.headStatus = status;
        QTest::addRow("%d to HEAD: length from a one-byte GET", status)
                << noHead << false << ok << QString() << whole;
    }
}

void TestFileDownload::misbehavingServer()
{
    QFETCH(TestFileServer::Rule, rule);
    QFETCH(bool, refused);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    const QString remote = QStringLiteral("/win7/System32/big.dll");
    m_server->setRule(remote, rule);
    // refusedUrl points at a port where nothing listens, for the refused row.
    const QString url = refused ? TestFileServer::refusedUrl(remote) : m_server->url(remote);
    const QString path = m_local->path() + "/SysScan/Windows/System32/big.dll";

    // The timeout only guards against a hang: with the shortened timings every row ends in seconds.
    FileDownload fetcher;
    const Outcome outcome = download(fetcher, url, path, 120000);

    QCOMPARE(outcome.finished.size(), 1);
    const DownloadResult result = outcome.finished.first();
    // A row counts as success when its kind is DownloadError::None; its text column is then
    // ignored.
    const bool success = kind == int(DownloadError::None);
    QCOMPARE(result.ok(), success);
    QCOMPARE(result.path, path);
    QCOMPARE(result.text, success ? QString() : text);
    QCOMPARE(int(result.error), kind);
    // Compared byte for byte, so "<missing>" checks that no file was left.
    QCOMPARE(ServedFiles::read(path), bytes);
    QVERIFY(!QFile::exists(path + ".tmp"));
}

void TestFileDownload::redirectPolicy_data()
{
    // Pure policy rows: no server is contacted, only HttpAnswer::redirectAllowed.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("allowed");

    const QString from = QStringLiteral("http://files.example/win7/a.dll");
    QTest::newRow("same host, other path") << from << "http://files.example/mirror/a.dll" << true;
    QTest::newRow("host spelt in capitals") << from << "http://FILES.example/a.dll" << true;
    // An explicit :80 equals http's default port, so the redirect stays on the same port.
    QTest::newRow("explicit default port") << from << "http://files.example:80/a.dll" << true;
    // Going up from http to https on the same host is allowed; the next row refuses the way down.
    QTest::newRow("up to https") << from << "https://files.example/a.dll" << true;
    QTest::newRow("down to http") << "https://files.example/a.dll" << "http://files.example/a.dll" << false;
    QTest::newRow("other port") << from << "http://files.example:8080/a.dll" << false;
    QTest::newRow("other host") << from << "http://elsewhere.example/a.dll" << false;
    // A host that merely begins with the original host name is another host.
    QTest::newRow("host as a suffix") << from << "http://files.example.evil/a.dll" << false;
    // A redirect that adds user and password is refused, even to the same host.
    QTest::newRow("credentials added") << from << "http://user:pw@files.example/a.dll" << false;
    QTest::newRow("file") << from << "file:///C:/Windows/System32/a.dll" << false;
    QTest::newRow("ftp, same host") << from << "ftp://files.example/a.dll" << false;
}

// Called statically on two QUrls; no download takes place.
void TestFileDownload::redirectPolicy()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, allowed);
    QCOMPARE(HttpAnswer::redirectAllowed(QUrl(from), QUrl(to)), allowed);
}

void TestFileDownload::closedConnectionIsResumedAtOnce()
{
    // A cut transfer is resumed with a Range as soon as the connection closes: no inactivity check waits
    // for it, and what arrived is kept.
    const QString remote = QStringLiteral("/win7/System32/big.dll");
    // The connection closes after 20000 bytes.
    TestFileServer::Rule cut;
    cut.closeAfter = 20000;
    m_server->setRule(remote, cut);
    const QString path = m_local->path() + "/big.dll";

    // The handler is installed only around the download, and the previous one is restored right
    // after, so the messages seen are the download's own.
    g_messages.clear();
    QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    FileDownload fetcher;
    const Outcome outcome = download(fetcher, m_server->url(remote), path);
    qInstallMessageHandler(previous);

    QCOMPARE(outcome.finished.size(), 1);
    QVERIFY(outcome.finished.first().ok());
    QCOMPARE(ServedFiles::read(path), ServedFiles::patterned(kBigSize));
    // Exactly one "reply finished: \"Connection closed\"" message shows that a single reply ended
    // with the closed connection.
    const QStringList closed = g_messages.filter(QRegularExpression("^reply finished: \"Connection closed\""));
    QCOMPARE(closed.size(), 1);
    // A single ranged resume from the 20000 bytes held, with no fresh probe.
    QCOMPARE(requestLog(m_server->requests()), QStringLiteral("HEAD;GET;GET bytes=20000-100000"));
}

void TestFileDownload::wholeDownloadIsBoundedBySize()
{
    // A server that keeps the transfer above the least rate, and the file coming, ever so slowly: the
    // download ends once it has taken the time its size allows (here a second, then four times the least
    // rate; it drips at a third of that), not when the server is done.
    Timing::setForTests(Timing::DownloadRateFloor, kRateFloor);
    Timing::setForTests(Timing::DownloadRateWindow, 60000);   // no attempt is judged by its rate here
    FileDownload::setAllowanceGraceForTests(1000);

    const QString remote = QStringLiteral("/win7/System32/big.dll");
    TestFileServer::Rule drip;
    drip.dripMs = 10;
    // 4 × 16384 / 100 / 3 = 218 bytes every 10 ms, about 21800 bytes per second: above the least
    // rate, yet 100000 bytes would take about 4.6 s.
    drip.dripBytes = 4 * kRateFloor / 100 / 3;
    m_server->setRule(remote, drip);
    const QString path = m_local->path() + "/big.dll";
    FileDownload fetcher;
    const Outcome outcome = download(fetcher, m_server->url(remote), path);
    // The values the other tests run with are put back before the checks, so a failing check
    // cannot leave them changed.
    Timing::setForTests(Timing::DownloadRateFloor, 1024);
    Timing::setForTests(Timing::DownloadRateWindow, 600);
    FileDownload::setAllowanceGraceForTests(10 * 60 * 1000);

    QCOMPARE(outcome.finished.size(), 1);
    const DownloadResult result = outcome.finished.first();
    QCOMPARE(result.error, DownloadError::TimedOut);
    QCOMPARE(result.text, QStringLiteral("Downloading big.dll took longer than its size allows"));
    QCOMPARE(ServedFiles::read(path), QByteArray("<missing>"));
    QVERIFY(!QFile::exists(path + ".tmp"));
    // One attempt, never judged too slow: only the whole time ended it.
    QCOMPARE(requestLog(m_server->requests()), QStringLiteral("HEAD;GET"));
}

// expected is the size passed to start as the one the list of files gives (-1: none); maxSize goes
// to setMaxSize (0: none).
void TestFileDownload::sizeLimits_data()
{
    QTest::addColumn<TestFileServer::Rule>("rule");
    QTest::addColumn<qint64>("expected");       // the size the list of files gives; -1: none
    QTest::addColumn<qint64>("maxSize");        // setMaxSize; 0: none
    QTest::addColumn<QString>("text");          // failure text; empty: success
    QTest::addColumn<QString>("expectedLog");

    const TestFileServer::Rule plain;
    // The server announces the listed size, so the download succeeds in one round.
    QTest::newRow("announced as listed") << plain << kBigSize << qint64(0) << QString() << "HEAD;GET";
    // The announcement exceeds the listed 99999, so the download fails after the probe and no GET
    // is sent.
    QTest::newRow("announced longer than listed: no body fetched")
            << plain << kBigSize - 1 << qint64(0) << "big.dll: the server announces 100000 bytes, the list of files says 99999"
            << "HEAD";
    // With no listed size, the announcement is checked against setMaxSize instead.
    QTest::newRow("announced longer than the most it may have: no body fetched")
            << plain << qint64(-1) << kBigSize - 1
            << "big.dll: the server announces 100000 bytes, more than the 99999 it may have" << "HEAD";

    // Without a length announced, nothing past the listed size is ever written.
    TestFileServer::Rule unannounced;
    // With no length announced but the listed size met exactly, the file is taken.
    unannounced.noContentLength = true;
    QTest::newRow("no length, the listed size: taken") << unannounced << kBigSize << qint64(0) << QString()
                                                       << "HEAD;GET";
    // An endless body without a length, stopped at the listed 5000 bytes; this happens in each of
    // four rounds.
    TestFileServer::Rule endless;
    endless.noContentLength = true;
    endless.endless = true;
    QTest::newRow("no length, endless: cut at the listed size")
            << endless << qint64(5000) << qint64(0) << "big.dll: the server sent more than the 5000 bytes the list of files gives"
            << repeatLog("HEAD;GET", 4);
    // Stopped by setMaxSize instead: a single round, with no restart.
    QTest::newRow("no length, endless: cut at the most it may have")
            << endless << qint64(-1) << qint64(5000)
            << "big.dll: the server sent more than 5000 bytes without announcing a length" << "HEAD;GET";
}

void TestFileDownload::sizeLimits()
{
    QFETCH(TestFileServer::Rule, rule);
    QFETCH(qint64, expected);
    QFETCH(qint64, maxSize);
    QFETCH(QString, text);
    QFETCH(QString, expectedLog);

    const QString remote = QStringLiteral("/win7/System32/big.dll");
    m_server->setRule(remote, rule);
    const QString path = m_local->path() + "/big.dll";
    FileDownload fetcher;
    // Set before start, so the probe's answer is checked against it.
    fetcher.setMaxSize(maxSize);
    QSignalSpy finished(&fetcher, &FileDownload::finished);
    // The third argument is the size the list of files gives, here -1 in the rows without one.
    fetcher.start(m_server->url(remote), path, expected);
    // Unlike download(), a timeout here fails at once through QVERIFY.
    if (finished.isEmpty())
        QVERIFY(finished.wait(120000));
    QCOMPARE(finished.size(), 1);
    const DownloadResult result = finished.first().at(0).value<DownloadResult>();
    QCOMPARE(result.text, text);
    // An empty expected text means success, and then the target must hold the whole file.
    QCOMPARE(result.ok(), text.isEmpty());
    QCOMPARE(ServedFiles::read(path), text.isEmpty() ? ServedFiles::patterned(kBigSize) : QByteArray("<missing>"));
    QVERIFY(!QFile::exists(path + ".tmp"));
    QCOMPARE(requestLog(m_server->requests()), expectedLog);
}

void TestFileDownload::unopenableTemporaryFileIsReported()
{
    // A plain file stands where the download's folder would have to be.
    QVERIFY(ServedFiles::write(m_local->path() + "/blocked", "not a folder"));
    // The target's folder cannot be created, because a plain file stands at its path.
    const QString path = m_local->path() + "/blocked/big.dll";

    FileDownload fetcher;
    const Outcome outcome = download(fetcher, m_server->url("/win7/System32/big.dll"), path);

    QCOMPARE(outcome.finished.size(), 1);
    QVERIFY(!outcome.finished.first().ok());
    // Reported as LocalFile, not as a network failure.
    QCOMPARE(outcome.finished.first().error, DownloadError::LocalFile);
    const QString text = outcome.finished.first().text;
    QVERIFY2(text.startsWith("Cannot write the downloaded file big.dll: "), qPrintable(text));
    // The text names the file but not the local folder it was to go to.
    QVERIFY(!text.contains(m_local->path()));
    // The probe still goes out; the temporary file's failure ends the download before any GET.
    QCOMPARE(requestLog(m_server->requests()), QStringLiteral("HEAD"));
}

void TestFileDownload::ownerMayStartTheNextDownloadFromTheFinishedSlot()
{
    const QString first = m_local->path() + "/first.dll";
    const QString second = m_local->path() + "/second.dll";
    FileDownload fetcher;
    QSignalSpy finished(&fetcher, &FileDownload::finished);
    bool started = false;
    // The flag lets only the first finished start the second download, so the second finished does
    // not start a third.
    connect(&fetcher, &FileDownload::finished, this, [&](const DownloadResult &) {
        if (!started) {
            started = true;
            fetcher.start(m_server->url("/win7/System32/big.dll"), second);
        }
    });
    fetcher.start(m_server->url("/win7/System32/big.dll"), first);
    // Both downloads must end, each with a finished of its own.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30000);
    QCOMPARE(finished.at(0).at(0).value<DownloadResult>().path, first);
    QVERIFY(finished.at(0).at(0).value<DownloadResult>().ok());
    QCOMPARE(finished.at(1).at(0).value<DownloadResult>().path, second);
    QVERIFY(finished.at(1).at(0).value<DownloadResult>().ok());
    // The second file must be whole, although its download was started from inside the first
    // finished slot.
    QVERIFY(ServedFiles::read(second) == ServedFiles::patterned(kBigSize));
}

void TestFileDownload::destructionRemovesUnfinishedTemporaryFile()
{
    const QString remote = QStringLiteral("/win7/System32/big.dll");
    TestFileServer::Rule stall;
    // Every attempt stalls after 5000 bytes, so the download is still unfinished when it is
    // destroyed.
    stall.stallAfter = 5000;
    stall.stallTimes = -1;
    m_server->setRule(remote, stall);
    const QString path = m_local->path() + "/big.dll";
    {
        FileDownload fetcher;
        fetcher.start(m_server->url(remote), path);
        // Waits until the ".tmp" holds bytes, so that destruction meets a partly written file.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path + ".tmp").size() > 0, 10000);
    }
    QVERIFY(!QFile::exists(path + ".tmp"));
    // Neither the partial ".tmp" nor a target remains after destruction.
    QVERIFY(!QFile::exists(path));
}

void TestFileDownload::eachThreadHasItsOwnManager()
{
    // The file repair worker downloads in a thread of its own while the system scan worker uses another.
    QThread thread;
    // A second thread with an event loop; context moved there makes invokeMethod run the lambda in
    // that thread.
    thread.start();
    QObject context;
    context.moveToThread(&thread);
    // Atomics, because the worker thread writes them while the test's thread polls them.
    std::atomic<bool> done{false};
    std::atomic<bool> success{false};
    std::atomic<QNetworkAccessManager *> workerManager{nullptr};
    const QString url = m_server->url("/win7/System32/big.dll");
    const QString path = m_local->path() + "/threaded/big.dll";
    QMetaObject::invokeMethod(&context, [&] {
        auto *fetcher = new FileDownload;
        // Asked for from inside the worker thread, so this is the manager belonging to that
        // thread.
        workerManager = threadNetworkManager();
        // With fetcher as the context, the slot runs in the worker thread, and deleteLater removes
        // the downloader there before the thread quits.
        connect(fetcher, &FileDownload::finished, fetcher, [&, fetcher](const DownloadResult &result) {
            success = result.ok();
            done = true;
            fetcher->deleteLater();
        });
        fetcher->start(url, path);
    });
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 30000);
    thread.quit();
    QVERIFY(thread.wait(10000));

    QVERIFY(success.load());
    QVERIFY(workerManager.load() != nullptr);
    // The worker's manager must differ from the one this thread gets.
    QVERIFY(workerManager.load() != threadNetworkManager());
    QVERIFY(ServedFiles::read(path) == ServedFiles::patterned(kBigSize));
}

void TestFileDownload::ownerMayDeleteTheDownloaderDuringTheSizeProbe_data()
{
    QTest::addColumn<TestFileServer::Rule>("rule");

    // Answered only well after the owner has gone: the answer must not touch the deleted object.
    TestFileServer::Rule lateAnswer;
    // The HEAD is answered 250 ms late, well after the timer has deleted the downloader.
    lateAnswer.headDelayMs = 250;
    QTest::newRow("answer after the deletion") << lateAnswer;

    // Never answered: the attempt runs into its limit, and nobody is left to want another.
    TestFileServer::Rule silent;
    // The HEAD is never answered, so only the attempt's own limit could end it.
    silent.headNever = true;
    QTest::newRow("no answer: no further attempts") << silent;
}

void TestFileDownload::ownerMayDeleteTheDownloaderDuringTheSizeProbe()
{
    // The probe's nested event loop runs the owner's queued work, which may delete the downloader.
    QFETCH(TestFileServer::Rule, rule);
    const QString remote = QStringLiteral("/win7/System32/big.dll");
    m_server->setRule(remote, rule);
    const QString path = m_local->path() + "/big.dll";

    // Raw pointer, so that the timer can delete the downloader while start is still running.
    FileDownload *fetcher = new FileDownload;
    int reports = 0;
    // Counts finished emissions; a deleted downloader must send none.
    connect(fetcher, &FileDownload::finished, this, [&reports] { ++reports; });
    // Deleted as soon as the server has the probe, so the deletion never races the answer.
    QTimer watch;
    // Checks every 5 ms and deletes the downloader once the server has received the probe, then
    // stops itself.
    connect(&watch, &QTimer::timeout, this, [&] {
        if (fetcher && !m_server->requests().isEmpty()) {
            delete fetcher;
            fetcher = nullptr;
            watch.stop();
        }
    });
    watch.start(5);
    fetcher->start(m_server->url(remote), path);

    // Checked as soon as start returns: the deletion already happened inside start's nested event
    // loop.
    QVERIFY(fetcher == nullptr);
    // Waits past the stall limit by 300 ms, so any late answer or further attempt would have
    // shown.
    QTest::qWait(Timing::ms(Timing::DownloadStall) + 300);
    QCOMPARE(reports, 0);
    // Only the one probe reached the server; no retry followed the deletion.
    QCOMPARE(requestLog(m_server->requests()), QStringLiteral("HEAD"));
    QVERIFY(!QFile::exists(path));
    QVERIFY(!QFile::exists(path + ".tmp"));
}

// Builds the test's main function, which runs every private slot in declaration order.
QTEST_MAIN(TestFileDownload)
#include "tst_filedownload.moc"

// The file server's list of files: what the parser accepts and refuses, how a download is checked against a
// line, and the signature check with keys made by openssl at run time.

#include "net/manifest.h"
#include "platform/signature.h"
#include "support/testfileserver.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Exactly 64 lower-case hex characters, the only shape the parser takes for a SHA-256 digest; the
// bad-hash rows differ from it only in case or length.
const QByteArray kHash(64, 'a');

// Builds one entry in the list's order (hash, size, path), joined by single spaces and ended by a
// line feed. The path is appended unchanged, so a space inside it stays part of the name, and
// chopped(1) on the result gives a last line with no line end.
QByteArray line(const QByteArray &hash, const QByteArray &size, const QByteArray &path)
{
    return hash + ' ' + size + ' ' + path + '\n';
}

} // namespace

// One Qt Test object: initTestCase makes the key files once, and the signature rows and the no-key
// test sign through sign() with the keys it left in m_keys.
class TestManifest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void parse_data();
    void parse();
    void check_data();
    void check();
    void pathBelowBase_data();
    void pathBelowBase();
    void signature_data();
    void signature();
    void noTrustedKeyTrustsNothing();

private:
    bool openssl(const QStringList &arguments);
    QByteArray sign(const QString &privateKey, const QByteArray &data);

    // Holds the generated key pairs and the scratch files of sign(); it lives as long as the test
    // object, so every test sees the same keys.
    QTemporaryDir m_keys;
};

// Runs the openssl command line and allows it two minutes, since 3072-bit RSA key generation can
// be slow. Success needs a normal exit with code 0; otherwise everything openssl printed goes to
// the warning log, so the failing command can be seen.
bool TestManifest::openssl(const QStringList &arguments)
{
    QProcess process;
    // With both channels merged, one readAll() gives stderr and stdout together for the warning.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    const bool ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
                    && process.exitCode() == 0;
    if (!ok)
        qWarning().noquote() << "openssl" << arguments.join(' ') << "failed:" << process.readAll();
    return ok;
}

// Writes data to a fixed scratch file, signs its SHA-256 digest with the given private key and
// returns the raw signature bytes. Any failure returns an empty array, which every caller rejects
// with QVERIFY. Each call overwrites the same two files.
QByteArray TestManifest::sign(const QString &privateKey, const QByteArray &data)
{
    const QString in = m_keys.filePath(QStringLiteral("data"));
    const QString out = m_keys.filePath(QStringLiteral("data.sig"));
    if (!ServedFiles::write(in, data) || !openssl({"dgst", "-sha256", "-sign", privateKey, "-out", out, in}))
        return QByteArray();
    return ServedFiles::read(out);
}

// Makes three key pairs: the RSA pair the rows trust, a second RSA pair whose signatures must be
// refused, and an EC P-256 pair for the case of a key that is not RSA. Each public key is taken
// from its private key with pkey -pubout.
void TestManifest::initTestCase()
{
    QVERIFY(m_keys.isValid());
    const QString dir = m_keys.path();
    QVERIFY(openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:3072", "-out", dir + "/rsa.pem"}));
    QVERIFY(openssl({"pkey", "-in", dir + "/rsa.pem", "-pubout", "-out", dir + "/rsa.pub"}));
    QVERIFY(openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:3072", "-out", dir + "/other.pem"}));
    QVERIFY(openssl({"pkey", "-in", dir + "/other.pem", "-pubout", "-out", dir + "/other.pub"}));
    QVERIFY(openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", dir + "/ec.pem"}));
    QVERIFY(openssl({"pkey", "-in", dir + "/ec.pem", "-pubout", "-out", dir + "/ec.pub"}));
}

// Each row gives raw list text, whether parse() must accept it, and how many entries it must then
// hold; every refused row expects 0.
void TestManifest::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("entries");

    const QByteArray header("FIXWARDEN-MANIFEST 1\n");
    QTest::newRow("header only") << header << true << 0;
    QTest::newRow("two files, a space in a name")
        << header + line(kHash, "12", "win7_x64_pro/System32/a.dll") + line(kHash, "0", "dll/m/my file.rar")
        << true << 2;
    QTest::newRow("no header") << line(kHash, "12", "a.dll") << false << 0;
    QTest::newRow("other version") << QByteArray("FIXWARDEN-MANIFEST 3\n") << false << 0;
    // The second format: a serial number and the time the list was made follow the header.
    const QByteArray second("FIXWARDEN-MANIFEST 2\nserial 1700000000000000\ndate 2026-12-15T19:30:00Z\n");
    // A second-format list is valid with or without entries once both its serial and date lines
    // are present.
    QTest::newRow("serial and date") << second + line(kHash, "12", "a.dll") << true << 1;
    QTest::newRow("serial and date, no files") << second << true << 0;
    QTest::newRow("second format without serial")
        << QByteArray("FIXWARDEN-MANIFEST 2\ndate 2026-12-15T19:30:00Z\n") + line(kHash, "12", "a.dll") << false << 0;
    QTest::newRow("second format without date")
        << QByteArray("FIXWARDEN-MANIFEST 2\nserial 5\n") + line(kHash, "12", "a.dll") << false << 0;
    // These rows refuse a serial of 0, one with a leading zero, and one of 19 digits.
    QTest::newRow("serial 0") << QByteArray("FIXWARDEN-MANIFEST 2\nserial 0\ndate 2026-12-15T19:30:00Z\n") << false << 0;
    QTest::newRow("serial with leading zero")
        << QByteArray("FIXWARDEN-MANIFEST 2\nserial 05\ndate 2026-12-15T19:30:00Z\n") << false << 0;
    QTest::newRow("serial beyond 18 digits")
        << QByteArray("FIXWARDEN-MANIFEST 2\nserial 1234567890123456789\ndate 2026-12-15T19:30:00Z\n") << false << 0;
    // The date must carry a zone ("Z") and be a real calendar date; a month 13 or a day 45 is
    // refused.
    QTest::newRow("date without zone")
        << QByteArray("FIXWARDEN-MANIFEST 2\nserial 5\ndate 2026-12-15T19:30:00\n") << false << 0;
    QTest::newRow("impossible date")
        << QByteArray("FIXWARDEN-MANIFEST 2\nserial 5\ndate 2026-13-45T19:30:00Z\n") << false << 0;
    // The serial line belongs to the second format alone; after a first-format header it makes the
    // whole list invalid.
    QTest::newRow("serial line in the first format") << header + "serial 5\n" << false << 0;
    // Every line, the last included, must end in a line feed, and CRLF ends are refused, not
    // trimmed.
    QTest::newRow("last line without line end") << header + line(kHash, "12", "a.dll").chopped(1) << false << 0;
    QTest::newRow("CRLF line ends") << QByteArray(header).replace("\n", "\r\n") << false << 0;
    QTest::newRow("upper-case hash") << header + line(QByteArray(64, 'A'), "1", "a.dll") << false << 0;
    QTest::newRow("short hash") << header + line(QByteArray(63, 'a'), "1", "a.dll") << false << 0;
    // The size is plain decimal with no sign and no leading zero; twenty nines exceed the largest
    // 64-bit value, about 1.8e19.
    QTest::newRow("size with sign") << header + line(kHash, "+1", "a.dll") << false << 0;
    QTest::newRow("size with leading zero") << header + line(kHash, "01", "a.dll") << false << 0;
    QTest::newRow("size beyond 64 bits") << header + line(kHash, "99999999999999999999", "a.dll") << false << 0;
    QTest::newRow("empty line") << header + "\n" << false << 0;
    // A path must be relative, with no ".." part, no empty part, forward slashes only and valid
    // UTF-8.
    QTest::newRow("absolute path") << header + line(kHash, "1", "/a.dll") << false << 0;
    QTest::newRow("step up") << header + line(kHash, "1", "win7/../a.dll") << false << 0;
    QTest::newRow("empty part") << header + line(kHash, "1", "win7//a.dll") << false << 0;
    QTest::newRow("backslash") << header + line(kHash, "1", "win7\\a.dll") << false << 0;
    QTest::newRow("not UTF-8") << header + line(kHash, "1", "a\xff.dll") << false << 0;
    // A repeated path is refused even when the two lines give different sizes.
    QTest::newRow("same path twice") << header + line(kHash, "1", "a.dll") + line(kHash, "2", "a.dll") << false << 0;
}

void TestManifest::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(int, entries);

    Manifest manifest;
    QString error;
    // The return value and the error text must agree: an accepted list leaves the error empty, a
    // refused one fills it.
    QCOMPARE(manifest.parse(text, &error), valid);
    QCOMPARE(error.isEmpty(), valid);
    // A list that cannot be read whole is not used in part.
    QCOMPARE(manifest.size(), entries);
    // The serial and date of the second format; the first has none (serial 0).
    const bool second = valid && text.startsWith("FIXWARDEN-MANIFEST 2");
    // Every valid second-format row uses the same serial and date, so one expected pair covers
    // them all.
    QCOMPARE(manifest.serial(), second ? quint64(1700000000000000ULL) : quint64(0));
    QCOMPARE(manifest.date(), second ? QDateTime(QDate(2026, 12, 15), QTime(19, 30), Qt::UTC) : QDateTime());
}

// Every row is checked against a list with a single entry: the SHA-256 of "a bytes", 7 bytes long,
// at win7/System32/a.dll. reasonPart is a piece the refusal text must contain.
void TestManifest::check_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reasonPart");   // empty: accepted

    QTest::newRow("match") << "win7/System32/a.dll" << QByteArray("a bytes") << "";
    // Seven bytes with one letter changed: the size matches, so only the hash comparison can
    // refuse it.
    QTest::newRow("other bytes of the same size") << "win7/System32/a.dll" << QByteArray("A bytes") << "SHA-256";
    // "a bytes!" is 8 bytes against the listed 7, and the reason must name the 8.
    QTest::newRow("longer") << "win7/System32/a.dll" << QByteArray("a bytes!") << "8 bytes";
    QTest::newRow("not listed") << "win7/System32/b.dll" << QByteArray("a bytes") << "not in";
    // Only the case of one letter differs, yet the path is reported as not listed.
    QTest::newRow("names compare exactly") << "win7/System32/A.dll" << QByteArray("a bytes") << "not in";
}

void TestManifest::check()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reasonPart);

    // toHex gives lower-case digits, the form the parser demands.
    const QByteArray hash = QCryptographicHash::hash("a bytes", QCryptographicHash::Sha256).toHex();
    Manifest manifest;
    QVERIFY(manifest.parse("FIXWARDEN-MANIFEST 1\n" + line(hash, "7", "win7/System32/a.dll")));
    // check() returns an empty string for an accepted download and a reason otherwise.
    const QString reason = manifest.check(path, bytes);
    if (reasonPart.isEmpty())
        QVERIFY2(reason.isEmpty(), qPrintable(reason));
    else
        QVERIFY2(reason.contains(reasonPart), qPrintable(reason));
}

void TestManifest::pathBelowBase_data()
{
    // An empty expected path means the URL does not lie below the base.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");

    QTest::newRow("edition folder") << "http://h/fw/win7_x64_pro/System32/a.dll" << "http://h/fw"
                                    << "win7_x64_pro/System32/a.dll";
    // A base that ends in "/" plus the joining "/" gives "//" in the URL; the path is still what
    // follows it.
    QTest::newRow("base with trailing slash doubles it") << "http://h/fw//win7/a.dll" << "http://h/fw/" << "win7/a.dll";
    QTest::newRow("another server") << "http://other/fw/win7/a.dll" << "http://h/fw" << "";
    // The base must end at a folder boundary: "/fwx" is not below "/fw".
    QTest::newRow("base is only a prefix of a folder") << "http://h/fwx/win7/a.dll" << "http://h/fw" << "";
}

void TestManifest::pathBelowBase()
{
    QFETCH(QString, url);
    QFETCH(QString, base);
    QFETCH(QString, path);
    QCOMPARE(Manifest::pathBelowBase(url, base), path);
}

void TestManifest::signature_data()
{
    // In change, "data" edits the text after signing, "cut" drops the last signature byte and
    // "empty" clears the signature. An empty trusted column means a PEM frame whose body is no
    // usable key.
    QTest::addColumn<QString>("signer");     // private key file the data is signed with
    QTest::addColumn<QString>("trusted");    // public key file the check trusts
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("valid");

    QTest::newRow("signed by the trusted key") << "rsa.pem" << "rsa.pub" << "" << true;
    QTest::newRow("data changed") << "rsa.pem" << "rsa.pub" << "data" << false;
    QTest::newRow("signature cut short") << "rsa.pem" << "rsa.pub" << "cut" << false;
    QTest::newRow("no signature") << "rsa.pem" << "rsa.pub" << "empty" << false;
    QTest::newRow("signed by another key") << "other.pem" << "rsa.pub" << "" << false;
    // The EC pair both signs and is trusted, yet the check refuses it, since only RSA keys are
    // accepted.
    QTest::newRow("trusted key is not RSA") << "ec.pem" << "ec.pub" << "" << false;
    QTest::newRow("trusted key is not a key") << "rsa.pem" << "" << "" << false;
}

// Both the platform check, which takes the key directly, and Manifest::verifySignature, which uses
// the key set for tests, must give the row's result.
void TestManifest::signature()
{
    QFETCH(QString, signer);
    QFETCH(QString, trusted);
    QFETCH(QString, change);
    QFETCH(bool, valid);

    QByteArray data("FIXWARDEN-MANIFEST 1\n" + line(kHash, "1", "a.dll"));
    QByteArray signature = sign(m_keys.filePath(signer), data);
    QVERIFY(!signature.isEmpty());
    const QByteArray key = trusted.isEmpty() ? QByteArray("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n")
                                             : ServedFiles::read(m_keys.filePath(trusted));
    // Every change is made after signing, so the signature no longer fits; "a.dll" to "b.dll"
    // keeps the length the same.
    if (change == "data")
        data.replace("a.dll", "b.dll");
    else if (change == "cut")
        signature.chop(1);
    else if (change == "empty")
        signature.clear();

    QString error;
    QCOMPARE(platform::verifySignature(key, data, signature, &error), valid);
    QCOMPARE(error.isEmpty(), valid);

    Manifest::setTrustedKeyForTests(key);
    QCOMPARE(Manifest::verifySignature(data, signature), valid);
    // The test key is cleared again after the check.
    Manifest::setTrustedKeyForTests(QByteArray());
}

void TestManifest::noTrustedKeyTrustsNothing()
{
    // Only a build with no key, or one that is blank after trimming, runs this test. There, even a
    // proper RSA signature is refused with an error saying no key is trusted.
    if (!Manifest::trustedKey().trimmed().isEmpty())
        QSKIP("this build embeds a key (FIXWARDEN_MANIFEST_KEY)");
    // A build without a key refuses a list signed by anyone.
    const QByteArray data("FIXWARDEN-MANIFEST 1\n");
    const QByteArray signature = sign(m_keys.filePath("rsa.pem"), data);
    QVERIFY(!signature.isEmpty());
    QString error;
    QVERIFY(!Manifest::verifySignature(data, signature, &error));
    QVERIFY(error.contains("trusts no key"));
}

QTEST_GUILESS_MAIN(TestManifest)
#include "tst_manifest.moc"

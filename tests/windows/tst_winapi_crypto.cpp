// The CryptoAPI signature check of the Qt-free Win32 layer (winapi_crypto), under Wine, against a list of
// files signed by tools/make-repository with openssl. The test fixture windows.signature_fixtures
// (signaturefixtures.cmake) makes, in FIXWARDEN_SIGNATURE_DIR:
//
//   key/manifest-public.pem       the key the repository is signed with
//   other/manifest-public.pem     another RSA-3072 key
//   ec.pub                        an EC key (not RSA)
//   repo/fixwarden-manifest.txt   the signed list, and its signature beside it (.sig)

#include "platform/win32/winapi_crypto.h"

#include <QtTest>

#include <QFile>

#include <string>

namespace {

QByteArray readAll(const QString &name)
{
    QFile file(QStringLiteral(FIXWARDEN_SIGNATURE_DIR "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool verify(const QByteArray &key, const QByteArray &data, const QByteArray &signature, std::string *error)
{
    return winapi::verifyRsaSha256(key.toStdString(), reinterpret_cast<const uint8_t *>(data.constData()),
                                   size_t(data.size()), reinterpret_cast<const uint8_t *>(signature.constData()),
                                   size_t(signature.size()), error);
}

} // namespace

class TstWinapiCrypto final : public QObject {
    Q_OBJECT

private:
    QByteArray m_key;
    QByteArray m_other;
    QByteArray m_ec;
    QByteArray m_list;
    QByteArray m_signature;

private slots:
    // The fixtures are there, the signature as long as an RSA-3072 one.
    void initTestCase()
    {
        m_key = readAll(QStringLiteral("key/manifest-public.pem"));
        m_other = readAll(QStringLiteral("other/manifest-public.pem"));
        m_ec = readAll(QStringLiteral("ec.pub"));
        m_list = readAll(QStringLiteral("repo/fixwarden-manifest.txt"));
        m_signature = readAll(QStringLiteral("repo/fixwarden-manifest.sig"));
        QVERIFY(!m_key.isEmpty() && !m_other.isEmpty() && !m_ec.isEmpty() && !m_list.isEmpty());
        QCOMPARE(m_signature.size(), 384);
    }

    void listSignedByTheToolChecks()
    {
        std::string error;
        QVERIFY2(verify(m_key, m_list, m_signature, &error), error.c_str());
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("signature");
        QByteArray changedList = m_list;
        changedList[changedList.size() / 2] = char(changedList[changedList.size() / 2] ^ 0x01);
        QByteArray damaged = m_signature;
        damaged[100] = char(damaged[100] ^ 0x5a);
        const QByteArray cut = m_signature.left(m_signature.size() - 1);
        QTest::newRow("list changed after signing") << m_key << changedList << m_signature;
        QTest::newRow("damaged signature") << m_key << m_list << damaged;
        QTest::newRow("signature cut short") << m_key << m_list << cut;
        QTest::newRow("empty signature") << m_key << m_list << QByteArray();
        QTest::newRow("list signed by another key") << m_other << m_list << m_signature;
        QTest::newRow("a key that is not RSA") << m_ec << m_list << m_signature;
        QTest::newRow("a key that is not PEM") << QByteArray("not a key") << m_list << m_signature;
        QTest::newRow("no key") << QByteArray() << m_list << m_signature;
    }

    // Refused, with a reason.
    void refused()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, signature);
        std::string error;
        QVERIFY(!verify(key, data, signature, &error));
        QVERIFY(!error.empty());
    }
};

QTEST_GUILESS_MAIN(TstWinapiCrypto)
#include "tst_winapi_crypto.moc"

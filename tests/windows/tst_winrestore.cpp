// The restore sources as the Windows build has them, under Wine: XP install media read through the
// libarchive that scripts/build-libarchive-windows cross-builds (MSZIP cabinets in an I386 folder, and the
// same CD as an ISO file read in place), on media that gcab and genisoimage make on the build machine just
// before the test runs (ctest's windows.xpmedia_fixtures, xpmediafixtures.py, which tells what each file
// holds); and a healthy installation given as a folder, which the Windows build refuses with its reason.

#include "restore/restorechain.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString fixture(const QString &name)
{
    return QStringLiteral(FIXWARDEN_XP_FIXTURES "/") + name;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

RestoreTarget xpTarget()
{
    RestoreTarget xp;
    xp.text = QStringLiteral("Windows XP Professional Service Pack 3");
    xp.arch = QStringLiteral("x86");
    xp.build = 2600;
    xp.windowsFolder = QStringLiteral("C:\\WINDOWS");
    return xp;
}

QStringList filesIn(const QString &folder)
{
    QStringList names;
    QDir dir(folder);
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
        names << (info.isDir() ? filesIn(info.filePath()) : QStringList{info.filePath()});
    return names;
}

} // namespace

class TestWinRestore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void xpMediaGivesEachCopy_data();
    void xpMediaGivesEachCopy();
    void xpCabinetLyingAboutItsSizeIsRefused_data();
    void xpCabinetLyingAboutItsSizeIsRefused();
    void udfIsoIsRefused();
    void installationIsRefusedWithItsReason();

private:
    QTemporaryDir m_work;
};

void TestWinRestore::initTestCase()
{
#ifndef FIXWARDEN_TEST_LIBARCHIVE
    QSKIP("this Windows build has no libarchive: XP media are not read");
#endif
    QVERIFY(m_work.isValid());
    QVERIFY2(QFile::exists(fixture(QStringLiteral("xp.iso"))), qPrintable(fixture(QStringLiteral("xp.iso"))));
}

void TestWinRestore::xpMediaGivesEachCopy_data()
{
    QTest::addColumn<QString>("medium");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("label"); // the source each file is said to come from
    const QString folder = QDir::toNativeSeparators(fixture(QStringLiteral("cd/I386")));
    const QString iso = QDir::toNativeSeparators(fixture(QStringLiteral("xp.iso")));
    for (const QString &medium : {QStringLiteral("cd"), QStringLiteral("xp.iso")}) {
        const QString shown = medium == QLatin1String("cd") ? folder : iso;
        const QByteArray tag = medium.toLatin1();
        // Plain, its one-file cabinet, a service pack's cabinet, DRIVER.CAB; in both cabinets, Setup's order
        // takes the service pack's copy.
        for (const char *name : {"plain.dll", "packed.dll", "sp.dll", "driver.dll", "both.dll"}) {
            QTest::addRow("%s: %s", tag.constData(), name)
                << medium << QString::fromLatin1(name) << QStringLiteral("XP install media ") + shown;
        }
    }
}

void TestWinRestore::xpMediaGivesEachCopy()
{
    QFETCH(QString, medium);
    QFETCH(QString, file);
    QFETCH(QString, label);
    RestoreChain chain(xpTarget());
    chain.addPath(QDir::toNativeSeparators(fixture(medium)));
    QCOMPARE(chain.unusable(), QStringList());
    const RestoreChain::Result got = chain.restore(QStringLiteral("C:\\WINDOWS\\system32\\") + file, m_work.path());
    QVERIFY2(got.restored, qPrintable(got.reason));
    QCOMPARE(got.bytes, readFile(fixture(QStringLiteral("expected/") + file)));
    QCOMPARE(got.source, label);
    QCOMPARE(filesIn(m_work.path()), QStringList());

    const RestoreChain::Result none = chain.restore(QStringLiteral("C:\\WINDOWS\\system32\\nowhere.dll"),
                                                    m_work.path());
    QVERIFY(!none.restored);
    QVERIFY2(none.reason.contains(QStringLiteral("the media do not hold nowhere.dll")), qPrintable(none.reason));
}

void TestWinRestore::xpCabinetLyingAboutItsSizeIsRefused_data()
{
    QTest::addColumn<QString>("medium");
    QTest::addColumn<QString>("cabinet"); // as the reason names it
    QTest::newRow("folder") << QStringLiteral("cd")
                            << QDir::toNativeSeparators(fixture(QStringLiteral("cd/I386/LIAR.DL_")));
    QTest::newRow("ISO") << QStringLiteral("xp.iso") << QStringLiteral("I386\\LIAR.DL_ in the ISO");
}

void TestWinRestore::xpCabinetLyingAboutItsSizeIsRefused()
{
    QFETCH(QString, medium);
    QFETCH(QString, cabinet);
    RestoreChain chain(xpTarget());
    chain.addPath(QDir::toNativeSeparators(fixture(medium)));
    const RestoreChain::Result got = chain.restore(QStringLiteral("C:\\WINDOWS\\system32\\liar.dll"), m_work.path());
    QVERIFY(!got.restored);
    QVERIFY(got.bytes.isEmpty());
    QVERIFY2(got.reason.contains(QStringLiteral("the cabinet %1 is damaged").arg(cabinet)), qPrintable(got.reason));
    QCOMPARE(filesIn(m_work.path()), QStringList());
}

void TestWinRestore::udfIsoIsRefused()
{
    RestoreChain chain(xpTarget());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^restore source not used: ")));
    chain.addPath(QDir::toNativeSeparators(fixture(QStringLiteral("vista.iso"))));
    const QStringList reasons = chain.unusable();
    QCOMPARE(reasons.size(), 1);
    QVERIFY2(reasons.first().contains(QStringLiteral("this ISO is UDF (Windows Vista or later): mount the ISO")),
             qPrintable(reasons.first()));
}

void TestWinRestore::installationIsRefusedWithItsReason()
{
    // A folder standing for another PC's C:\ (a drive letter or a share): the Windows build has no reader
    // for another installation's registry, so it cannot tell its edition and build, and says so.
    QTemporaryDir other;
    QVERIFY(QDir().mkpath(other.filePath(QStringLiteral("Windows/System32/config"))));
    RestoreChain chain(xpTarget());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^restore source not used: installation ")));
    chain.addPath(QDir::toNativeSeparators(other.path()));
    const QStringList reasons = chain.unusable();
    QCOMPARE(reasons.size(), 1);
    QVERIFY2(
        reasons.first().startsWith(QStringLiteral("installation %1: ").arg(QDir::toNativeSeparators(other.path()))),
        qPrintable(reasons.first()));
    QVERIFY2(reasons.first().contains(QStringLiteral("cannot read another installation's registry")),
             qPrintable(reasons.first()));
    QVERIFY2(reasons.first().contains(QStringLiteral("point at its install media")), qPrintable(reasons.first()));
}

QTEST_GUILESS_MAIN(TestWinRestore)
#include "tst_winrestore.moc"

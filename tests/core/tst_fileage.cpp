// A file's age as the junk scan reads it: from the file system's own time, with anything that cannot be
// read taken as recent.
#include "core/fileage.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestFileAge final : public QObject {
    Q_OBJECT

private slots:
    void changedWithin_data();
    void changedWithin();
};

void TestFileAge::changedWithin_data()
{
    QTest::addColumn<qint64>("ageSeconds");     // how long ago the file was changed; -1: there is no file
    QTest::addColumn<qint64>("withinSeconds");
    QTest::addColumn<bool>("recent");

    QTest::newRow("two days, within a day") << qint64(2 * 86400) << qint64(86400) << false;
    QTest::newRow("an hour, within a day") << qint64(3600) << qint64(86400) << true;
    QTest::newRow("an hour, within a minute") << qint64(3600) << qint64(60) << false;
    QTest::newRow("dated ahead of the clock") << qint64(-7200) << qint64(60) << true;
    QTest::newRow("gone before it was asked") << qint64(-1) << qint64(60) << true;
}

void TestFileAge::changedWithin()
{
    QFETCH(qint64, ageSeconds);
    QFETCH(qint64, withinSeconds);
    QFETCH(bool, recent);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A name Qt and the file system must agree on byte for byte.
    const QString path = dir.filePath(QStringLiteral("Änderung ü.tmp"));
    if (ageSeconds != -1) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    }
    QCOMPARE(::changedWithin(path, withinSeconds * 1000), recent);
}

QTEST_GUILESS_MAIN(TestFileAge)
#include "tst_fileage.moc"

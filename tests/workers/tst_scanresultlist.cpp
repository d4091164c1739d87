// The owned, locked record list the scan workers share: index access, first-match key lookup, clear, and
// records handed across threads in queued connections.

#include "workers/scanfinding.h"
#include "workers/scanresultlist.h"

#include <QPointer>
#include <QThread>
#include <QtTest>

namespace {

ScanFinding *record(const QString &key)
{
    return new ScanFinding(ScanCategory::Disk, FindingKind::JunkFile, key);
}

class Receiver final : public QObject {
    Q_OBJECT
public:
    ScanFinding *received = nullptr;
public slots:
    void take(ScanFinding *item) { received = item; }
};

class Sender final : public QObject {
    Q_OBJECT
signals:
    void handOver(ScanFinding *item);
};

} // namespace

class TestScanResultList final : public QObject
{
    Q_OBJECT

private slots:
    void indexAndFirstMatch_data();
    void indexAndFirstMatch();
    void lookupBetweenAppends();
    void clearEmptiesListAndLookup();
    void recordsCrossThreadsQueued();
};

void TestScanResultList::indexAndFirstMatch_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("lookup");
    QTest::addColumn<int>("expectedIndex"); // -1: no record

    QTest::newRow("unique") << QStringList{"a", "b", "c"} << "b" << 1;
    QTest::newRow("duplicates give the first") << QStringList{"x", "dup", "y", "dup"} << "dup" << 1;
    QTest::newRow("keys differ by case") << QStringList{"Dup", "dup"} << "dup" << 1;
    // A registry default value has an empty name: it is a key like any other.
    QTest::newRow("empty key") << QStringList{"a", "", ""} << "" << 1;
    QTest::newRow("missing") << QStringList{"a", "b"} << "c" << -1;
    QTest::newRow("empty list") << QStringList{} << "a" << -1;
}

void TestScanResultList::indexAndFirstMatch()
{
    QFETCH(QStringList, keys);
    QFETCH(QString, lookup);
    QFETCH(int, expectedIndex);

    ScanResultList list;
    QList<ScanFinding *> appended;
    for (const QString &key : keys) {
        ScanFinding *item = record(key);
        QCOMPARE(list.append(item), appended.size());
        appended.append(item);
    }
    QCOMPARE(list.size(), keys.size());
    for (int i = 0; i < appended.size(); ++i)
        QCOMPARE(list.at(i), appended.at(i));
    QVERIFY(!list.at(-1));
    QVERIFY(!list.at(keys.size()));

    ScanFinding *found = list.findFirst(lookup);
    if (expectedIndex < 0)
        QVERIFY(!found);
    else
        QCOMPARE(found, appended.at(expectedIndex));
}

// Records appended after a lookup are found as well, and the first of a name stays the first.
void TestScanResultList::lookupBetweenAppends()
{
    ScanResultList list;
    ScanFinding *first = record("a");
    list.append(first);
    QVERIFY(!list.findFirst("b"));
    ScanFinding *b = record("b");
    list.append(record("a"));
    list.append(b);
    QCOMPARE(list.findFirst("a"), first);
    QCOMPARE(list.findFirst("b"), b);
}

void TestScanResultList::clearEmptiesListAndLookup()
{
    ScanResultList list;
    list.append(record("a"));
    list.append(record("b"));
    list.clear();
    QCOMPARE(list.size(), 0);
    QVERIFY(!list.at(0));
    QVERIFY(!list.findFirst("a"));

    // A key seen before the clear belongs to the new record after it.
    ScanFinding *again = record("a");
    QCOMPARE(list.append(again), 0);
    QCOMPARE(list.findFirst("a"), again);
}

void TestScanResultList::recordsCrossThreadsQueued()
{
    ScanResultList list;
    ScanFinding *item = record("C:/Windows/Temp/x.tmp");
    list.append(item);

    QThread thread;
    Sender sender;
    sender.moveToThread(&thread);
    Receiver receiver;
    QObject::connect(&sender, &Sender::handOver, &receiver, &Receiver::take, Qt::QueuedConnection);
    thread.start();
    QMetaObject::invokeMethod(&sender, [&sender, item] { emit sender.handOver(item); }, Qt::QueuedConnection);
    QTRY_COMPARE(receiver.received, item);
    thread.quit();
    QVERIFY(thread.wait(5000));
}

QTEST_GUILESS_MAIN(TestScanResultList)
#include "tst_scanresultlist.moc"

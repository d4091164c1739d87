// One variant of a fetched file: how versions compare, and the order a fetched file lists its variants in,
// whatever order they are found in.

#include "filerepair/filevariant.h"

#include <QtTest>

#include <algorithm>

namespace {

// "v_<version>" or "s_<size>" for each variant, in the list's order.
QStringList folders(const QVector<FileVariant> &list)
{
    QStringList out;
    for (const FileVariant &variant : list)
        out.append(variant.folderName());
    return out;
}

} // namespace

class TestFileVariant final : public QObject
{
    Q_OBJECT

private slots:
    void versionOrder_data();
    void versionOrder();
    void listOrderDoesNotDependOnFindOrder_data();
    void listOrderDoesNotDependOnFindOrder();
};

void TestFileVariant::versionOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("newer");

    QTest::newRow("later build") << "6.1.7601.17514" << "6.1.7600.16385" << true;
    QTest::newRow("earlier build") << "6.1.7600.16385" << "6.1.7601.17514" << false;
    QTest::newRow("longer with equal start") << "6.1.1" << "6.1" << true;
    QTest::newRow("shorter with equal start") << "6.1" << "6.1.1" << false;
    QTest::newRow("equal") << "6.1.7601.17514" << "6.1.7601.17514" << false;
    QTest::newRow("numbers, not text") << "10.0.0.0" << "9.0.0.0" << true;
    QTest::newRow("against no version") << "1.0.0.0" << "" << true;
    QTest::newRow("non-number counts as 0") << "x.1" << "0.0" << true;
}

void TestFileVariant::versionOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, newer);
    QCOMPARE(FileVariant::isNewerVersion(a, b), newer);
}

void TestFileVariant::listOrderDoesNotDependOnFindOrder_data()
{
    QTest::addColumn<QStringList>("found");     // "<version>" or "s<size>", in the order they are found
    QTest::addColumn<QStringList>("listed");

    QTest::newRow("versions newest first") << QStringList{"5.1.2600.5512", "6.1.7601.17514", "6.1.7600.16385"}
                                           << QStringList{"v_6.1.7601.17514", "v_6.1.7600.16385", "v_5.1.2600.5512"};
    QTest::newRow("no version after versions, larger first")
        << QStringList{"s3", "1.0.0.1", "s5", "0.0.0.1"} << QStringList{"v_1.0.0.1", "v_0.0.0.1", "s_5", "s_3"};
}

void TestFileVariant::listOrderDoesNotDependOnFindOrder()
{
    QFETCH(QStringList, found);
    QFETCH(QStringList, listed);

    // Every order the variants may be found in gives the same list: a restart finds the copies in another
    // order than the archive held them.
    std::sort(found.begin(), found.end());
    do {
        QVector<FileVariant> list;
        for (const QString &spec : qAsConst(found)) {
            FileVariant variant;
            if (spec.startsWith(QLatin1Char('s')))
                variant.sizeKB = spec.mid(1).toFloat();
            else
                variant.version = spec;
            FileVariant::insertSorted(list, variant);
        }
        QVERIFY2(folders(list) == listed, qPrintable(found.join(QLatin1Char(' '))));
    } while (std::next_permutation(found.begin(), found.end()));
}

QTEST_MAIN(TestFileVariant)
#include "tst_filevariant.moc"

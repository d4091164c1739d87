// Which file a hive is: what its header block says, and whether the file is still the one that was read
// when the registry comes to write it.
#include "platform/offline/hiveidentity.h"
#include "support/hivefile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

using platform::offline::HiveHeader;
using platform::offline::HiveIdentity;

namespace {

// Returns a copy of the bytes with one 32-bit word written little-endian at offset `at`. The array
// is taken by value, so the caller's copy is untouched. `at` must leave four bytes inside the
// array, because nothing here checks it.
QByteArray withWord(QByteArray bytes, int at, quint32 value)
{
    qToLittleEndian<quint32>(value, reinterpret_cast<uchar *>(bytes.data()) + at);
    return bytes;
}

// True only when the open, the whole write and the flush all succeed. Truncate makes a shorter
// write replace a longer file completely.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
}

// Returns the modification time with its nanoseconds. If stat fails, the zero-initialised struct
// makes the result a zero time.
struct timespec modified(const QString &path)
{
    struct stat st = {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mtim;
}

// Sets the access and modification times to the same value. Flag 0 follows a symbolic link, and
// AT_FDCWD makes a relative path resolve against the working folder.
bool setModified(const QString &path, struct timespec when)
{
    const struct timespec times[2] = {when, when};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

} // namespace

// Checks HiveHeader::parse on raw blocks and HiveIdentity's remember/unchanged pair on real files.
// Each case builds its files in its own QTemporaryDir.
class TestHiveIdentity : public QObject {
    Q_OBJECT

private slots:
    void header_data()
    {
        QTest::addColumn<QByteArray>("block");
        // fileSize is what holdsAll is asked about; -1 stands for the block's own size.
        QTest::addColumn<qint64>("fileSize"); // -1: the size of the hive bytes
        QTest::addColumn<bool>("whole");
        QTest::addColumn<bool>("isHive");
        QTest::addColumn<bool>("holdsAll");
        QTest::addColumn<bool>("closedCleanly");

        const QByteArray hive = testsupport::emptyHiveBytes();
        // The word at offset 4 is read as the primary sequence number; the "last write unfinished"
        // row sets the word at offset 8 to one more, so the two differ.
        const quint32 primary = qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(hive.constData()) + 4);
        QTest::newRow("empty hive") << hive << qint64(-1) << true << true << true << true;
        // 0xFFF is 4095 bytes, one short of the 4096-byte header block, so the block is not whole
        // and nothing else can be judged.
        QTest::newRow("a byte short of a header block")
            << hive.left(0xFFF) << qint64(0xFFF) << false << false << false << true;
        QTest::newRow("nothing at all") << QByteArray() << qint64(0) << false << false << false << true;
        // Only the first two bytes change, so the size checks still pass while the signature does
        // not.
        QTest::newRow("another file type")
            << QByteArray("MZ").append(hive.mid(2)) << qint64(-1) << true << false << true << true;
        // 0x1000 bytes is the header block alone: it is a hive, but the file is shorter than the
        // header claims.
        QTest::newRow("header only") << hive.left(0x1000) << qint64(0x1000) << true << true << false << true;
        QTest::newRow("one byte lost at the end") << hive << qint64(hive.size() - 1) << true << true << false << true;
        // A file longer than the header claims still holds everything it claims.
        QTest::newRow("longer than the header says")
            << hive << qint64(hive.size() + 4096) << true << true << true << true;
        QTest::newRow("last write unfinished")
            << withWord(hive, 8, primary + 1) << qint64(-1) << true << true << true << false;
        // 0x80000000 is 2 147 483 648, one byte past the largest signed 32-bit size.
        QTest::newRow("bins size beyond 2 GiB")
            << withWord(hive, 0x28, 0x80000000u) << qint64(-1) << true << true << false << true;
    }

    void header()
    {
        QFETCH(QByteArray, block);
        QFETCH(qint64, fileSize);
        QFETCH(bool, whole);
        QFETCH(bool, isHive);
        QFETCH(bool, holdsAll);
        QFETCH(bool, closedCleanly);

        const HiveHeader h = HiveHeader::parse(block);
        QCOMPARE(h.whole, whole);
        QCOMPARE(h.isHive, isHive);
        // -1 rows use the block's own length as the file size.
        QCOMPARE(h.holdsAll(fileSize < 0 ? block.size() : fileSize), holdsAll);
        QCOMPARE(h.closedCleanly(), closedCleanly);
    }

    // What happens to the file between the read and the commit, and whether the commit may go on.
    void unchanged_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("unchanged");

        QTest::newRow("nothing") << "none" << true;
        QTest::newRow("same bytes written again later") << "touched" << false;
        QTest::newRow("a header byte, size and time kept") << "header" << false;
        QTest::newRow("grown, time kept") << "grown" << false;
        QTest::newRow("removed") << "removed" << false;
        QTest::newRow("replaced by a folder") << "folder" << false;
        QTest::newRow("not closed cleanly when read") << "dirtyBefore" << false;
        QTest::newRow("missing when read, there at commit") << "missingBefore" << false;
    }

    // Remembers a file, changes it in one of the data rows' ways, and checks whether unchanged()
    // still accepts it and with what reason.
    void unchanged()
    {
        QFETCH(QString, change);
        QFETCH(bool, unchanged);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("SOFTWARE"));
        const QByteArray bytes = testsupport::emptyHiveBytes();
        // The "missingBefore" row writes no file before the remember, so that call must fail.
        if (change != QLatin1String("missingBefore"))
            QVERIFY(writeFile(path, bytes));
        if (change == QLatin1String("dirtyBefore"))
            QVERIFY(testsupport::markHiveDirty(path));

        HiveIdentity identity(path);
        QCOMPARE(identity.remember(), change != QLatin1String("missingBefore"));
        // Kept so that the header and grown rows can put the old modification time back, leaving
        // the contents as the only difference.
        const struct timespec when = modified(path);

        // Same bytes but a modification time one second later, which must already count as a
        // change.
        if (change == QLatin1String("touched")) {
            struct timespec later = when;
            ++later.tv_sec;
            QVERIFY(writeFile(path, bytes));
            QVERIFY(setModified(path, later));
        } else if (change == QLatin1String("header")) {
            // The header's checksum is left wrong: the fingerprint does not read it, a hash of the block does.
            const int at = 0x30; // inside the file name the header records
            // Flipping the lowest bit of one byte changes the block but neither the size nor, once
            // restored, the time.
            QByteArray patched = bytes;
            patched[at] = char(patched.at(at) ^ 0x01);
            QVERIFY(writeFile(path, patched));
            QVERIFY(setModified(path, when));
        } else if (change == QLatin1String("grown")) {
            // 4096 zero bytes are appended, which changes only the size once the time is restored.
            QVERIFY(writeFile(path, bytes + QByteArray(4096, '\0')));
            QVERIFY(setModified(path, when));
        } else if (change == QLatin1String("removed")) {
            QVERIFY(QFile::remove(path));
        } else if (change == QLatin1String("folder")) {
            // A folder now stands at the path where the file was.
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir().mkdir(path));
        } else if (change == QLatin1String("missingBefore")) {
            QVERIFY(writeFile(path, bytes));
        }

        // Each row that is not unchanged must log this warning; QTest fails the case if an ignored
        // message never appears.
        if (!unchanged)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^The registry file SOFTWARE changed")));
        QString reason;
        QCOMPARE(identity.unchanged(&reason), unchanged);
        QCOMPARE(reason, unchanged ? QString()
                                   : QStringLiteral("The registry file SOFTWARE changed since the scan; scan again"));
    }

    // After a commit the file written is the one remembered.
    void rememberAgain()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("SYSTEM"));
        const QByteArray bytes = testsupport::emptyHiveBytes();
        QVERIFY(writeFile(path, bytes));
        // The file written next has both sequence words at offsets 4 and 8 raised by one, as a
        // clean write leaves them.
        HiveIdentity identity(path);
        QVERIFY(identity.remember());
        // As a clean write leaves it: both sequence numbers one further.
        const quint32 sequence = qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(bytes.constData()) + 4);
        QVERIFY(writeFile(path, withWord(withWord(bytes, 4, sequence + 1), 8, sequence + 1)));
        QString reason;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("changed since the scan")));
        // The rewritten file must first be seen as changed; remember() then adopts it, and the
        // same file passes unchanged().
        QVERIFY(!identity.unchanged(&reason));
        QVERIFY(identity.remember());
        reason.clear();
        QVERIFY2(identity.unchanged(&reason), qPrintable(reason));
    }
};

QTEST_GUILESS_MAIN(TestHiveIdentity)
#include "tst_hiveidentity.moc"

// The registry over real hive files: every value type kept as stored, names in any script, the roots as
// Windows maps them, writes held until commit, commits that are atomic and leave a backup, and hives that
// must not be read or written (missing, truncated, corrupt, not cleanly closed).
#include "platform/offline/hivecommit.h"
#include "platform/offline/hivecommitrecord.h"
#include "platform/offline/hiveregistry.h"
#include "platform/platform.h"
#include "platform/registrydata.h"
#include "support/hivefile.h"
#include "support/targetbuilder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <sys/wait.h>
#include <unistd.h>

using platform::RegKeyData;
using platform::RegRoot;
using platform::RegValue;

namespace {

// A key path under the LocalMachine root. Paths are backslash-separated and start at the root, not
// at the hive.
const QString kVendor = QStringLiteral("SOFTWARE\\Vendor");

// A file that cannot be opened reads as an empty array, so a missing file and an empty one compare
// equal here.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The independent reader: hivexsh's view of one key's values.
QString hivexshValues(const QString &hive, const QString &key)
{
    // Runs hivexsh on the hive and sends a cd to the key and an lsval. Closing stdin ends the
    // session. The key path starts below the hive's own root, such as "Vendor" in the SOFTWARE
    // hive. Only stdout is returned.
    QProcess p;
    p.start(QStringLiteral("hivexsh"), QStringList() << hive);
    // A readable marker instead of an empty string, so a comparison that fails shows why.
    if (!p.waitForStarted())
        return QStringLiteral("<hivexsh not started>");
    p.write(QStringLiteral("cd %1\nlsval\n").arg(key).toUtf8());
    p.closeWriteChannel();
    // QProcess's default wait is 30 seconds; output read after a timeout is only what was printed
    // so far.
    p.waitForFinished();
    return QString::fromUtf8(p.readAllStandardOutput());
}

using platform::findValue;

// Stands in for link() and fails as a volume without hard links does. It is installed in the
// forked child so the commit takes its rename-only path.
int noHardLink(const char *, const char *)
{
    errno = EPERM;
    return -1;
}

// Whether a key of the registry holds the value.
bool holds(platform::Registry &reg, RegRoot root, const QString &key, const QString &name)
{
    // False both when the key cannot be read and when it lacks the value; the name is matched by
    // findValue.
    RegKeyData data;
    return reg.readKey(root, key, &data) && findValue(data, name);
}

// Decodes pairs of hex digits into bytes.
QByteArray hexData(const char *hex) { return QByteArray::fromHex(hex); }

} // namespace

// Each case builds a Windows 7 target with TargetBuilder, activates it, and works through
// platform::registry() or a HiveRegistry opened on its folders. Results are checked by reading
// back, by file bytes and by hivexsh as an independent reader.
class TestHiveRegistry : public QObject {
    Q_OBJECT

private slots:
    // Every case starts from a fresh folder and a builder set to the Windows7ProSP1x64 layout;
    // cases share no files.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_builder = std::make_unique<TargetBuilder>(m_dir->path());
        m_builder->useWindows(TargetBuilder::Windows7ProSP1x64);
    }
    // Deactivation runs first, while the builder and its folder still exist; the folder is removed
    // last, after the builder that writes into it.
    void cleanup()
    {
        TargetBuilder::deactivate();
        m_builder.reset();
        m_dir.reset();
    }

    void valueTypes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint32>("type");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("hivexsh");     // the line hivexsh prints for it

        // hivexsh prints each backslash of the data doubled inside quotes.
        QTest::newRow("REG_SZ") << "Text" << quint32(platform::RegSz) << platform::regStringToData(QStringLiteral("C:\\a b.exe"))
                                << "\"Text\"=\"C:\\\\a b.exe\"";
        // str(2) is hivexsh's form for type 2. The %SystemRoot% text must come back as stored, not
        // expanded.
        QTest::newRow("REG_EXPAND_SZ stays unexpanded") << "Expand" << quint32(platform::RegExpandSz)
                                                        << platform::regStringToData(QStringLiteral("%SystemRoot%\\x.dll"))
                                                        << "\"Expand\"=str(2):\"%SystemRoot%\\\\x.dll\"";
        QTest::newRow("REG_DWORD all ones") << "Ones" << quint32(platform::RegDword) << hexData("ffffffff")
                                            << "\"Ones\"=dword:ffffffff";
        // Eight bytes little-endian; hivexsh prints type 11 as hex(11) with each byte in file
        // order.
        QTest::newRow("REG_QWORD") << "Big" << quint32(platform::RegQword) << hexData("0100000000000080")
                                   << "\"Big\"=hex(11):01,00,00,00,00,00,00,80";
        QTest::newRow("REG_BINARY") << "Bin" << quint32(platform::RegBinary) << hexData("00ff10") << "\"Bin\"=hex(3):00,ff,10";
        // Twelve bytes: "a", NUL, "b", NUL and the closing NUL, each a UTF-16LE unit.
        QTest::newRow("REG_MULTI_SZ") << "Multi" << quint32(platform::RegMultiSz) << hexData("610000006200000000000000")
                                      << "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00,00,00";
        QTest::newRow("REG_NONE with data") << "None" << quint32(platform::RegNone) << hexData("0102") << "\"None\"=hex(0):01,02";
        // The four bytes stay in their stored order, 00 00 00 01.
        QTest::newRow("REG_DWORD_BIG_ENDIAN") << "BE" << quint32(platform::RegDwordBigEndian) << hexData("00000001")
                                              << "\"BE\"=dword:00000001";
        QTest::newRow("REG_LINK") << "Link" << quint32(platform::RegLink) << platform::regStringToData(QStringLiteral("\\R"))
                                  << "\"Link\"=str(6):\"\\\\R\"";
        // Zero bytes of data still read back as an empty REG_SZ and print as "".
        QTest::newRow("empty REG_SZ") << "Empty" << quint32(platform::RegSz) << QByteArray() << "\"Empty\"=\"\"";
        // The empty name is the key's default value, which hivexsh prints as @.
        QTest::newRow("default value") << "" << quint32(platform::RegSz) << platform::regStringToData(QStringLiteral("d"))
                                       << "\"@\"=\"d\"";
        // A name mixing Latin, Cyrillic and CJK letters must survive both the backend and hivexsh
        // unchanged.
        QTest::newRow("non-ASCII name") << QString::fromUtf8("Größe Ключ 鍵") << quint32(platform::RegDword) << hexData("02000000")
                                        << QString::fromUtf8("\"Größe Ключ 鍵\"=dword:00000002");
    }

    // Written by the builder, read by the backend; written by the backend, read by hivexsh.
    void valueTypes()
    {
        QFETCH(QString, name);
        QFETCH(quint32, type);
        QFETCH(QByteArray, data);
        QFETCH(QString, hivexsh);

        // Round trip one: builder writes, backend reads type and bytes.
        QVERIFY(m_builder->setValue(RegRoot::LocalMachine, kVendor, name, type, data));
        QVERIFY(m_builder->write());
        m_builder->activate();
        RegKeyData key;
        QVERIFY(platform::registry().readKey(RegRoot::LocalMachine, kVendor, &key));
        const RegValue *v = findValue(key, name);
        QVERIFY(v);
        QCOMPARE(v->type, type);
        QCOMPARE(v->data, data);

        // Round trip two: the backend writes under a key that did not exist, commits, and hivexsh
        // must print the expected line among the key's values.
        QVERIFY(platform::registry().setValue(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Written"), name, type, data));
        QVERIFY(platform::registry().commit());
        const QString software = m_builder->hivePath(TargetBuilder::Software);
        QVERIFY2(hivexshValues(software, QStringLiteral("Written")).split(QLatin1Char('\n')).contains(hivexsh),
                 qPrintable(hivexshValues(software, QStringLiteral("Written"))));
        // Read again after platform::resetCurrent; the name and bytes must match what was set.
        platform::resetCurrent();
        QVERIFY(platform::registry().readKey(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Written"), &key));
        QVERIFY(findValue(key, name));
        QCOMPARE(findValue(key, name)->data, data);
    }

    void dwordReadsAsUnsigned()
    {
        // 0xFFFFFFFF must read as 4294967295, not as -1 widened to 64 bits.
        QVERIFY(m_builder->setDword(RegRoot::LocalMachine, kVendor, QStringLiteral("Max"), 0xFFFFFFFFu));
        QVERIFY(m_builder->write());
        m_builder->activate();
        RegKeyData key;
        QVERIFY(platform::registry().readKey(RegRoot::LocalMachine, kVendor, &key));
        QCOMPARE(platform::regDataToNumber(platform::RegDword, findValue(key, QStringLiteral("Max"))->data),
                 quint64(4294967295u));
    }

    // A value stored outside its key's cell (more than 1 KiB, and a big-data value beyond 16 KiB) does not
    // hide the values after it.
    void largeValuesAndTheOnesAfterThem()
    {
        // 2048 bytes needs storage outside the key's cell, and 40 × 1024 = 40960 bytes passes the
        // 16 KiB big-data limit.
        const QByteArray kib2(2048, 'x');
        const QByteArray kib40(40 * 1024, 'y');
        m_builder->setValue(RegRoot::LocalMachine, kVendor, QStringLiteral("First"), platform::RegBinary, "1");
        m_builder->setValue(RegRoot::LocalMachine, kVendor, QStringLiteral("TwoKiB"), platform::RegBinary, kib2);
        m_builder->setValue(RegRoot::LocalMachine, kVendor, QStringLiteral("FortyKiB"), platform::RegBinary, kib40);
        for (int i = 0; i < 5; ++i)
            m_builder->setDword(RegRoot::LocalMachine, kVendor, QStringLiteral("After%1").arg(i), quint32(i));
        QVERIFY(m_builder->write());
        m_builder->activate();
        RegKeyData key;
        QVERIFY(platform::registry().readKey(RegRoot::LocalMachine, kVendor, &key));
        // 8 = First, TwoKiB, FortyKiB and the five After values.
        QCOMPARE(key.values.size(), 8);
        QCOMPARE(findValue(key, QStringLiteral("TwoKiB"))->data, kib2);
        QCOMPARE(findValue(key, QStringLiteral("FortyKiB"))->data, kib40);
        // The last value is still After4 holding 4, so the order and the values behind the large
        // ones are intact.
        QCOMPARE(key.values.last().name, QStringLiteral("After4"));
        QCOMPARE(platform::regDataToNumber(platform::RegDword, key.values.last().data), quint64(4));
    }

    // Windows sets no count of values per key; hivex refuses lists past a count of its own. A key of
    // 200 000 values (a shared-library count key of a real PC) is read whole, and again from the hive a
    // commit wrote. hivex cannot rewrite such a list: a change to it is refused with the reason, and the
    // rest of the hive is still written.
    void keyPastTheLibraryCount()
    {
        const int count = 200000;
        const QString shared = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs");
        // Names run from C:\lib0.dll to C:\lib199999.dll, each holding its own index.
        for (int i = 0; i < count; ++i)
            m_builder->setDword(RegRoot::LocalMachine, shared, QStringLiteral("C:\\lib%1.dll").arg(i), quint32(i));
        QVERIFY(m_builder->write());
        m_builder->activate();
        platform::Registry &reg = platform::registry();
        RegKeyData key;
        QVERIFY(reg.readKey(RegRoot::LocalMachine, shared, &key));
        QCOMPARE(key.incomplete, QString());
        QCOMPARE(key.values.size(), count);
        QCOMPARE(key.values.last().name, QStringLiteral("C:\\lib199999.dll"));
        QCOMPARE(platform::regDataToNumber(platform::RegDword, key.values.last().data), quint64(count - 1));
        QString why;
        // The deletion is refused and the reason names the count, so nothing in this key is
        // rewritten.
        QVERIFY(!reg.deleteValue(RegRoot::LocalMachine, shared, QStringLiteral("C:\\lib7.dll"), &why));
        QVERIFY2(why.contains(QLatin1String("200000 values")), qPrintable(why));
        // A change to another key of the same hive still commits and is seen afterwards.
        QVERIFY(reg.setDword(RegRoot::LocalMachine, kVendor, QStringLiteral("Beside"), 1));
        QVERIFY(reg.commit());
        RegKeyData again;
        QVERIFY(reg.readKey(RegRoot::LocalMachine, shared, &again));
        QCOMPARE(again.incomplete, QString());
        QCOMPARE(again.values.size(), count);
        // C:\lib7.dll is still there after the commit, because its deletion was refused.
        QVERIFY(findValue(again, QStringLiteral("C:\\lib7.dll")));
        QVERIFY(holds(reg, RegRoot::LocalMachine, kVendor, QStringLiteral("Beside")));
    }

    // A key whose value list cannot be read is never shown as a key without values: the read says why,
    // and no change to the key is made.
    void unreadableValueList_data()
    {
        QTest::addColumn<quint32>("storedCount");
        // Five claimed against the three stored.
        QTest::newRow("count beyond its list") << quint32(5);
        // 0x7fffffff is 2 147 483 647.
        QTest::newRow("count past the library's own") << quint32(0x7fffffff);
    }
    void unreadableValueList()
    {
        QFETCH(quint32, storedCount);
        // Three values in a key with a name unlikely to occur elsewhere in the hive, so the patch
        // finds this record.
        for (int i = 0; i < 3; ++i)
            m_builder->setDword(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Zyxwvut"),
                                QStringLiteral("v%1").arg(i), 1);
        QVERIFY(m_builder->write());
        // The value count sits 40 bytes before the key's name in its record.
        QByteArray number(4, '\0');
        qToLittleEndian<quint32>(storedCount, reinterpret_cast<uchar *>(number.data()));
        // The four count bytes are written 40 bytes before the first occurrence of the name.
        QVERIFY(testsupport::patchHiveBytes(m_builder->hivePath(TargetBuilder::Software), "Zyxwvut", number, -40));
        m_builder->activate();
        RegKeyData key;
        // The key itself still reads: no values, and a reason that mentions the values.
        QVERIFY(platform::registry().readKey(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Zyxwvut"), &key));
        QVERIFY(key.values.isEmpty());
        QVERIFY2(key.incomplete.contains(QLatin1String("values")), qPrintable(key.incomplete));
        QString why;
        QVERIFY(!platform::registry().deleteValue(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Zyxwvut"),
                                                  QStringLiteral("v1"), &why));
    }

    void deleteByExactName()
    {
        m_builder->setString(RegRoot::LocalMachine, kVendor, QStringLiteral("Tool"), QStringLiteral("a"));
        m_builder->setString(RegRoot::LocalMachine, kVendor, QStringLiteral("Tool2"), QStringLiteral("b"));
        QVERIFY(m_builder->write());
        m_builder->activate();
        platform::Registry &reg = platform::registry();
        // Deletion matches the exact name: a different case, a prefix or a missing key all fail. A
        // second deletion of the same name fails because the value is already gone.
        QVERIFY(!reg.deleteValue(RegRoot::LocalMachine, kVendor, QStringLiteral("tool")));
        QVERIFY(!reg.deleteValue(RegRoot::LocalMachine, kVendor, QStringLiteral("Too")));
        QVERIFY(!reg.deleteValue(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\NoSuchKey"), QStringLiteral("Tool")));
        QVERIFY(reg.deleteValue(RegRoot::LocalMachine, kVendor, QStringLiteral("Tool")));
        QVERIFY(!reg.deleteValue(RegRoot::LocalMachine, kVendor, QStringLiteral("Tool")));
        RegKeyData key;
        QVERIFY(reg.readKey(RegRoot::LocalMachine, kVendor, &key));
        QCOMPARE(key.values.size(), 1);
        QCOMPARE(key.values.first().name, QStringLiteral("Tool2"));
        QVERIFY(reg.commit());
        // After commit hivexsh sees only Tool2.
        QCOMPARE(hivexshValues(m_builder->hivePath(TargetBuilder::Software), QStringLiteral("Vendor")).trimmed(),
                 QStringLiteral("\"Tool2\"=\"b\""));
    }

    // The builder names values as Windows does: another spelling replaces a value and keeps its name,
    // removal takes the exact name, and the values after a removed one are still found by name.
    void builderValuesByName()
    {
        m_builder->setString(RegRoot::LocalMachine, kVendor, QStringLiteral("Tool"), QStringLiteral("a"));
        m_builder->setString(RegRoot::LocalMachine, kVendor, QStringLiteral("Mid"), QStringLiteral("m"));
        m_builder->setString(RegRoot::LocalMachine, kVendor, QStringLiteral("Last"), QStringLiteral("l"));
        // Another case replaces Tool's data but keeps the stored spelling "Tool", as the expected
        // hivexsh output shows.
        QVERIFY(m_builder->setString(RegRoot::LocalMachine, kVendor, QStringLiteral("TOOL"), QStringLiteral("b")));
        // The builder's removal is case-exact, like the backend's; only "Mid" removes Mid, and
        // only once.
        QVERIFY(!m_builder->removeValue(RegRoot::LocalMachine, kVendor, QStringLiteral("mid")));
        QVERIFY(m_builder->removeValue(RegRoot::LocalMachine, kVendor, QStringLiteral("Mid")));
        QVERIFY(!m_builder->removeValue(RegRoot::LocalMachine, kVendor, QStringLiteral("Mid")));
        // "last" updates Last in place; the expected output keeps "Last" and its position before
        // New.
        QVERIFY(m_builder->setString(RegRoot::LocalMachine, kVendor, QStringLiteral("last"), QStringLiteral("l2")));
        QVERIFY(m_builder->setString(RegRoot::LocalMachine, kVendor, QStringLiteral("New"), QStringLiteral("n")));
        QVERIFY(m_builder->write());
        QCOMPARE(hivexshValues(m_builder->hivePath(TargetBuilder::Software), QStringLiteral("Vendor")).trimmed(),
                 QStringLiteral("\"Tool\"=\"b\"\n\"Last\"=\"l2\"\n\"New\"=\"n\""));
    }

    void keyNamesAreCaseInsensitive()
    {
        // A key with a non-ASCII letter, so case folding beyond ASCII is checked.
        m_builder->setString(RegRoot::LocalMachine, QString::fromUtf8("SOFTWARE\\Vendor\\Ärger"), QStringLiteral("v"), QStringLiteral("1"));
        QVERIFY(m_builder->write());
        m_builder->activate();
        RegKeyData key;
        // Mixed case in every component, including ä for Ä, still finds the key.
        QVERIFY(platform::registry().readKey(RegRoot::LocalMachine, QString::fromUtf8("software\\VENDOR\\ärger"), &key));
        QVERIFY(platform::registry().readKey(RegRoot::LocalMachine, kVendor, &key));
        // The subkey listing keeps the spelling as stored.
        QCOMPARE(key.subkeys, QStringList(QString::fromUtf8("Ärger")));
    }

    // Where each root lands offline.
    void rootMapping()
    {
        // Builds a target whose keys tell which file a read came from, then checks every root
        // against it.
        TargetBuilder &b = *m_builder;
        const QString sid = b.windows().userSid;
        // Select\Current = 2, so CurrentControlSet must resolve to ControlSet002, whose value is
        // "2", and not to ControlSet001's "1".
        b.setDword(RegRoot::LocalMachine, QStringLiteral("SYSTEM\\Select"), QStringLiteral("Current"), 2);
        b.setString(RegRoot::LocalMachine, QStringLiteral("SYSTEM\\ControlSet002\\Services\\Svc"), QStringLiteral("Set"), QStringLiteral("2"));
        b.setString(RegRoot::LocalMachine, QStringLiteral("SYSTEM\\ControlSet001\\Services\\Svc"), QStringLiteral("Set"), QStringLiteral("1"));
        b.setString(RegRoot::CurrentUser, QStringLiteral("Software\\App"), QStringLiteral("Where"), QStringLiteral("ntuser"));
        b.setString(RegRoot::CurrentUser, QStringLiteral("Software\\Classes\\.both"), QString(), QStringLiteral("user"));
        b.setString(RegRoot::CurrentUser, QStringLiteral("Software\\Classes\\.user"), QString(), QStringLiteral("user only"));
        b.setString(RegRoot::ClassesRoot, QStringLiteral(".both"), QString(), QStringLiteral("machine"));
        b.createKey(RegRoot::ClassesRoot, QStringLiteral(".both\\MachineSub"));
        b.setString(RegRoot::ClassesRoot, QStringLiteral(".machine"), QString(), QStringLiteral("machine only"));
        QVERIFY(b.write());
        b.activate();
        platform::Registry &reg = platform::registry();
        RegKeyData key;
        const auto text = [&](RegRoot root, const QString &path, const QString &name) {
            RegKeyData k;
            if (!reg.readKey(root, path, &k))
                return QStringLiteral("<no key>");
            const RegValue *v = findValue(k, name);
            return v ? platform::regDataToString(v->data) : QStringLiteral("<no value>");
        };

        QCOMPARE(text(RegRoot::LocalMachine, QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\Svc"), QStringLiteral("Set")),
                 QStringLiteral("2"));
        QVERIFY(reg.readKey(RegRoot::LocalMachine, QStringLiteral("SYSTEM"), &key));
        QVERIFY(key.subkeys.contains(QStringLiteral("CurrentControlSet")));
        // HARDWARE exists on a running system but not in these hive files, so the read fails.
        QVERIFY(!reg.readKey(RegRoot::LocalMachine, QStringLiteral("HARDWARE\\DESCRIPTION\\System"), &key));
        // key still held SYSTEM's subkeys; a failed read must leave it empty, not holding the
        // previous data.
        QVERIFY(key.subkeys.isEmpty() && key.values.isEmpty());
        // The LocalMachine root lists exactly the two hives present in this target.
        QVERIFY(reg.readKey(RegRoot::LocalMachine, QString(), &key));
        QCOMPARE(key.subkeys, (QStringList{QStringLiteral("SOFTWARE"), QStringLiteral("SYSTEM")}));

        QCOMPARE(text(RegRoot::CurrentUser, QStringLiteral("Software\\App"), QStringLiteral("Where")), QStringLiteral("ntuser"));
        // Users\<sid> reaches the same NTUSER.DAT as CurrentUser.
        QCOMPARE(text(RegRoot::Users, sid + QStringLiteral("\\Software\\App"), QStringLiteral("Where")), QStringLiteral("ntuser"));
        // <sid>_Classes and CurrentUser\Software\Classes both reach the user's classes.
        QCOMPARE(text(RegRoot::Users, sid + QStringLiteral("_Classes\\.user"), QString()), QStringLiteral("user only"));
        QCOMPARE(text(RegRoot::CurrentUser, QStringLiteral("Software\\Classes\\.user"), QString()), QStringLiteral("user only"));
        QVERIFY(reg.readKey(RegRoot::Users, QStringLiteral(".DEFAULT\\Environment"), &key));
        // Only the builder's user SID is mapped; any other SID has no key.
        QVERIFY(!reg.readKey(RegRoot::Users, QStringLiteral("S-1-5-21-9-9-9-1000\\Software"), &key));

        // For .both the user's default value wins over the machine's.
        QCOMPARE(text(RegRoot::ClassesRoot, QStringLiteral(".both"), QString()), QStringLiteral("user"));
        QCOMPARE(text(RegRoot::ClassesRoot, QStringLiteral(".user"), QString()), QStringLiteral("user only"));
        QCOMPARE(text(RegRoot::ClassesRoot, QStringLiteral(".machine"), QString()), QStringLiteral("machine only"));
        QVERIFY(reg.readKey(RegRoot::ClassesRoot, QStringLiteral(".both"), &key));
        // The subkeys of .both come from the machine side, because the user's .both has none.
        QCOMPARE(key.subkeys, QStringList(QStringLiteral("MachineSub")));
        QVERIFY(reg.readKey(RegRoot::ClassesRoot, QString(), &key));
        for (const char *name : {".both", ".user", ".machine"})
            QCOMPARE(key.subkeys.count(QLatin1String(name)), 1);

        // A write through HKCR lands where the key lives.
        QVERIFY(reg.setString(RegRoot::ClassesRoot, QStringLiteral(".machine"), QStringLiteral("w"), QStringLiteral("m")));
        QVERIFY(reg.setString(RegRoot::ClassesRoot, QStringLiteral(".user"), QStringLiteral("w"), QStringLiteral("u")));
        QCOMPARE(text(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Classes\\.machine"), QStringLiteral("w")), QStringLiteral("m"));
        QCOMPARE(text(RegRoot::CurrentUser, QStringLiteral("Software\\Classes\\.user"), QStringLiteral("w")), QStringLiteral("u"));

        // These three roots have no hive offline, so each read fails.
        for (RegRoot unsupported : {RegRoot::CurrentConfig, RegRoot::DynData, RegRoot::PerformanceData})
            QVERIFY(!reg.readKey(unsupported, QString(), &key));
    }

    // Changes are visible at once but reach the disk only at commit; the first commit keeps the hive
    // as it was as a backup, and later commits keep that first backup.
    void writesWaitForCommit()
    {
        m_builder->setString(RegRoot::LocalMachine, kVendor, QStringLiteral("Old"), QStringLiteral("1"));
        QVERIFY(m_builder->write());
        m_builder->activate();
        const QString software = m_builder->hivePath(TargetBuilder::Software);
        const QString backup = platform::offline::HiveCommit::backupPath(software);
        const QByteArray original = fileBytes(software);
        const QByteArray systemOriginal = fileBytes(m_builder->hivePath(TargetBuilder::System));
        platform::Registry &reg = platform::registry();

        // Deep's parent New does not exist yet; setDword creates both.
        QVERIFY(reg.setDword(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Vendor\\New\\Deep"), QStringLiteral("n"), 7));
        QVERIFY(reg.deleteValue(RegRoot::LocalMachine, kVendor, QStringLiteral("Old")));
        RegKeyData key;
        QVERIFY(reg.readKey(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Vendor\\New\\Deep"), &key));
        QVERIFY(reg.readKey(RegRoot::LocalMachine, kVendor, &key));
        QVERIFY(key.values.isEmpty());
        // The change is already readable, but the file bytes are unchanged and no backup exists
        // until commit.
        QCOMPARE(fileBytes(software), original);
        QVERIFY(!QFile::exists(backup));

        QVERIFY(reg.commit());
        QVERIFY(fileBytes(software) != original);
        // The backup holds the bytes from before the commit. SYSTEM had no change, so it is
        // neither rewritten nor backed up.
        QCOMPARE(fileBytes(backup), original);
        QCOMPARE(fileBytes(m_builder->hivePath(TargetBuilder::System)), systemOriginal);
        QVERIFY(!QFile::exists(platform::offline::HiveCommit::backupPath(m_builder->hivePath(TargetBuilder::System))));
        quint32 primary = 0, secondary = 0;
        QVERIFY(testsupport::hiveSequenceNumbers(software, &primary, &secondary));
        // Equal sequence numbers after the write, as a cleanly closed hive has.
        QCOMPARE(primary, secondary);
        QCOMPARE(hivexshValues(software, QStringLiteral("Vendor\\New\\Deep")).trimmed(), QStringLiteral("\"n\"=dword:00000007"));

        QVERIFY(reg.createKey(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Second")));
        QVERIFY(reg.commit());
        // A second commit leaves the first backup as it was.
        QCOMPARE(fileBytes(backup), original);
        QVERIFY(reg.commit());      // nothing changed: nothing to do

        // Any file with "new" in its name would be a staged copy left behind.
        const QStringList left = QDir(QFileInfo(software).path()).entryList(QStringList() << QStringLiteral("*new*"));
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(','))));
    }

    void keysCreatedAndDeleted()
    {
        m_builder->setString(RegRoot::CurrentUser, QStringLiteral("Software\\Gone\\Sub\\Leaf"), QStringLiteral("v"), QStringLiteral("x"));
        m_builder->setString(RegRoot::CurrentUser, QStringLiteral("Software\\Stays"), QStringLiteral("v"), QStringLiteral("y"));
        QVERIFY(m_builder->write());
        m_builder->activate();
        platform::Registry &reg = platform::registry();
        // A pending value below a key that is then deleted must not come back at commit.
        QVERIFY(reg.setDword(RegRoot::CurrentUser, QStringLiteral("Software\\Gone\\Sub"), QStringLiteral("p"), 1));
        // Lowercase path; the whole subtree goes, along with the pending value set under Sub just
        // before.
        QVERIFY(reg.deleteKey(RegRoot::CurrentUser, QStringLiteral("software\\gone")));
        // The key is already gone, so a second deletion fails.
        QVERIFY(!reg.deleteKey(RegRoot::CurrentUser, QStringLiteral("Software\\Gone")));
        // SOFTWARE is a hive's own root and cannot be deleted.
        QVERIFY(!reg.deleteKey(RegRoot::LocalMachine, QStringLiteral("SOFTWARE")));
        QVERIFY(reg.createKey(RegRoot::CurrentUser, QStringLiteral("Software\\Made\\Here")));
        // Creating a key that already exists still succeeds.
        QVERIFY(reg.createKey(RegRoot::CurrentUser, QStringLiteral("Software\\Made\\Here")));
        QVERIFY(reg.commit());

        // Read back after platform::resetCurrent: Gone stays absent, while the new and untouched
        // keys are present.
        platform::resetCurrent();
        RegKeyData key;
        QVERIFY(!platform::registry().readKey(RegRoot::CurrentUser, QStringLiteral("Software\\Gone"), &key));
        QVERIFY(platform::registry().readKey(RegRoot::CurrentUser, QStringLiteral("Software\\Made\\Here"), &key));
        QVERIFY(platform::registry().readKey(RegRoot::CurrentUser, QStringLiteral("Software"), &key));
        QVERIFY(!key.subkeys.contains(QStringLiteral("Gone")));
        QVERIFY(key.subkeys.contains(QStringLiteral("Stays")));
    }

    // Many values of one key deleted one by one and committed once: the key ends up with the survivors only.
    void manyDeletionsOneCommit()
    {
        const int count = 3000;
        for (int i = 0; i < count; ++i)
            m_builder->setString(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Shared"), QStringLiteral("C:\\dll%1.dll").arg(i),
                                 QStringLiteral("x"));
        QVERIFY(m_builder->write());
        m_builder->activate();
        const qint64 before = QFileInfo(m_builder->hivePath(TargetBuilder::Software)).size();
        for (int i = 0; i < count; ++i) {
            // Keeps every hundredth value, indexes 0, 100, …, 2900, so 30 of 3000 survive.
            if (i % 100 != 0)
                QVERIFY(platform::registry().deleteValue(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Shared"),
                                                         QStringLiteral("C:\\dll%1.dll").arg(i)));
        }
        QVERIFY(platform::registry().commit());
        // One rewrite of the key's list, not one per deleted value: the file stays the size it was.
        QVERIFY(QFileInfo(m_builder->hivePath(TargetBuilder::Software)).size() <= before + 64 * 1024);
        platform::resetCurrent();
        RegKeyData key;
        QVERIFY(platform::registry().readKey(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Shared"), &key));
        QCOMPARE(key.values.size(), count / 100);
        // Survivors keep their order: index 1 is C:\dll100.dll.
        QCOMPARE(key.values.at(1).name, QStringLiteral("C:\\dll100.dll"));
    }

    // Changes to one key wait in memory in the order Windows would leave them: a value set in another
    // spelling keeps its name, a deleted one set again comes last under the new spelling, and a deletion
    // that finds nothing changes nothing, so the hive is not written at all.
    void pendingValuesOfOneKey_data()
    {
        QTest::addColumn<QStringList>("ops");       // "set:Name=data", "del:Name", "nodel:Name" (must fail)
        QTest::addColumn<QString>("expected");      // hivexsh's lines after commit; "-" when nothing is written

        // PATH finds Path, keeps its spelling and position, and sets its data to x.
        QTest::newRow("set in another spelling") << QStringList{"set:PATH=x"} << "\"Path\"=\"x\"\n\"Other\"=\"o\"";
        // After the deletion, the new set is a new value: it goes last and keeps the new spelling
        // "path".
        QTest::newRow("deleted, then set again") << QStringList{"del:Path", "set:path=y"}
                                                 << "\"Other\"=\"o\"\n\"path\"=\"y\"";
        // The second deletion removes the re-set z, so the last deletion finds nothing.
        QTest::newRow("deleted, set, deleted") << QStringList{"del:Path", "set:Path=z", "del:Path", "nodel:Path"}
                                               << "\"Other\"=\"o\"";
        QTest::newRow("new value set then deleted") << QStringList{"set:New=n", "del:New", "nodel:new"}
                                                    << "\"Path\"=\"p\"\n\"Other\"=\"o\"";
        // Nothing pending, so the commit must leave the file byte-for-byte as it was and make no
        // backup.
        QTest::newRow("deletion in another spelling finds nothing") << QStringList{"nodel:PATH", "nodel:Nothing"} << "-";
    }

    void pendingValuesOfOneKey()
    {
        QFETCH(QStringList, ops);
        QFETCH(QString, expected);
        m_builder->setString(RegRoot::LocalMachine, kVendor, QStringLiteral("Path"), QStringLiteral("p"));
        m_builder->setString(RegRoot::LocalMachine, kVendor, QStringLiteral("Other"), QStringLiteral("o"));
        QVERIFY(m_builder->write());
        m_builder->activate();
        const QString software = m_builder->hivePath(TargetBuilder::Software);
        const QByteArray original = fileBytes(software);
        platform::Registry &reg = platform::registry();
        for (const QString &op : ops) {
            // verb is the text before the first colon. For sets, rest is split at the first '='
            // into name and data.
            const QString verb = op.section(QLatin1Char(':'), 0, 0);
            const QString rest = op.section(QLatin1Char(':'), 1);
            if (verb == QLatin1String("set"))
                QVERIFY(reg.setString(RegRoot::LocalMachine, kVendor, rest.section(QLatin1Char('='), 0, 0),
                                      rest.section(QLatin1Char('='), 1)));
            else
                QCOMPARE(reg.deleteValue(RegRoot::LocalMachine, kVendor, rest), verb == QLatin1String("del"));
        }
        QVERIFY(reg.commit());
        if (expected == QLatin1String("-")) {
            QCOMPARE(fileBytes(software), original);
            QVERIFY(!QFile::exists(platform::offline::HiveCommit::backupPath(software)));
            return;
        }
        QCOMPARE(hivexshValues(software, QStringLiteral("Vendor")).trimmed(), expected);
    }

    // Names Windows allows but a UTF-8 interface cannot carry, and a value whose data cell is damaged,
    // beside a value that is cleaned: the odd value is listed exactly (or the listing says what is
    // missing), and the key is never rewritten while it holds it, so nothing is lost or renamed.
    void oddValuesBesideACleanedOne_data()
    {
        QTest::addColumn<QString>("stored");        // the name the builder writes
        QTest::addColumn<QByteArray>("from");       // bytes patched in the file afterwards
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("listed");        // the exact name read back; empty: not listed
        // U+4E2D is one UTF-16 unit, so its two bytes are what each patch replaces.
        const QString han(QChar(0x4e2d));
        // The 6-byte offset skips "odd", so the lone surrogate D800 takes the han character's
        // place, giving the listed name.
        QTest::newRow("lone surrogate") << "odd" + han + "X" << testsupport::utf16leBytes("odd" + han) << testsupport::utf16leBytes(QString(QChar(0xD800))) << 6
                                        << "odd" + QString(QChar(0xD800)) + "X";
        // The 8-byte offset skips ".exe", so two zero bytes replace the han character and a NUL
        // ends up inside the name.
        QTest::newRow("NUL inside") << "notepad.exe" + han + "hidden" << testsupport::utf16leBytes(".exe" + han) << QByteArray(2, '\0') << 8
                                    << "notepad.exe" + QString(QChar(0)) + "hidden";
        // The data offset of the record (12 bytes before its name) points outside the hive.
        QTest::newRow("damaged data cell") << "DamagedCell" << QByteArray("DamagedCell") << hexData("f0ffff7f") << -12
                                           << QString();
    }

    void oddValuesBesideACleanedOne()
    {
        QFETCH(QString, stored);
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(int, offset);
        QFETCH(QString, listed);
        m_builder->setString(RegRoot::LocalMachine, kVendor, QStringLiteral("Cleaned"), QStringLiteral("c"));
        // 64 bytes of 'd', checked whole when the odd value is listed.
        m_builder->setValue(RegRoot::LocalMachine, kVendor, stored, platform::RegBinary, QByteArray(64, 'd'));
        QVERIFY(m_builder->write());
        const QString software = m_builder->hivePath(TargetBuilder::Software);
        QVERIFY(testsupport::patchHiveBytes(software, from, to, offset));
        // Captured after the patch: the file as it must stay while the odd value is held.
        const QByteArray before = fileBytes(software);
        m_builder->activate();
        platform::Registry &reg = platform::registry();

        RegKeyData key;
        QVERIFY(reg.readKey(RegRoot::LocalMachine, kVendor, &key));
        QVERIFY(findValue(key, QStringLiteral("Cleaned")));
        // A damaged cell drops the value from the listing, leaving only Cleaned, and the
        // incomplete text names it.
        if (listed.isEmpty()) {
            QCOMPARE(key.values.size(), 1);
            QVERIFY(key.incomplete.contains(QStringLiteral("DamagedCell")));
        } else {
            QVERIFY(key.incomplete.isEmpty());
            QVERIFY(findValue(key, listed));
            QCOMPARE(findValue(key, listed)->data, QByteArray(64, 'd'));
        }

        QString reason;
        // Any change to a key holding such a value is refused, whether a deletion or a new value;
        // the commit then has nothing to write and the bytes stay as they were.
        QVERIFY(!reg.deleteValue(RegRoot::LocalMachine, kVendor, QStringLiteral("Cleaned"), &reason));
        QVERIFY2(reason.startsWith(QStringLiteral("the key is left unchanged")), qPrintable(reason));
        QVERIFY(!reg.setString(RegRoot::LocalMachine, kVendor, QStringLiteral("New"), QStringLiteral("n")));
        QVERIFY(reg.commit());
        QCOMPARE(fileBytes(software), before);

        // The odd value itself can go: every value left can be written back exactly.
        if (!listed.isEmpty()) {
            // Once the odd value is deleted, every value left can be written back, and hivexsh
            // shows Cleaned alone.
            QVERIFY(reg.deleteValue(RegRoot::LocalMachine, kVendor, listed));
            QVERIFY(reg.commit());
            QCOMPARE(hivexshValues(software, QStringLiteral("Vendor")).trimmed(), QStringLiteral("\"Cleaned\"=\"c\""));
        }
    }

    // Another writer between reading and committing (a key added by another tool, or a hive left not
    // closed cleanly): nothing is written over it, and commit says so.
    void changedSinceRead_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("marked dirty") << "dirty";
        QTest::newRow("key added by another tool") << "added";
        QTest::newRow("rewritten with the same bytes") << "touched";
    }

    void changedSinceRead()
    {
        QFETCH(QString, change);
        m_builder->setString(RegRoot::LocalMachine, kVendor, QStringLiteral("Stale"), QStringLiteral("s"));
        QVERIFY(m_builder->write());
        m_builder->activate();
        const QString software = m_builder->hivePath(TargetBuilder::Software);
        platform::Registry &reg = platform::registry();
        RegKeyData key;
        // The key is read before the change, so the registry has seen the hive as it was.
        QVERIFY(reg.readKey(RegRoot::LocalMachine, kVendor, &key));

        if (change == QLatin1String("dirty")) {
            QVERIFY(testsupport::markHiveDirty(software));
        } else if (change == QLatin1String("added")) {
            // hivexsh in write mode adds a key and commits it, as another tool would.
            QProcess other;
            other.start(QStringLiteral("hivexsh"), QStringList() << QStringLiteral("-w") << software);
            QVERIFY(other.waitForStarted());
            other.write("add ByOtherTool\ncommit\n");
            other.closeWriteChannel();
            QVERIFY(other.waitForFinished());
            QCOMPARE(other.exitCode(), 0);
        } else {
            // The same bytes written again 20 ms later, so only the file times differ.
            const QByteArray same = fileBytes(software);
            QTest::qWait(20);
            QFile f(software);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(same);
        }
        const QByteArray after = fileBytes(software);

        // The deletion itself is accepted; only commit finds the change and refuses to write.
        QVERIFY(reg.deleteValue(RegRoot::LocalMachine, kVendor, QStringLiteral("Stale")));
        QString reason;
        QVERIFY(!reg.commit(&reason));
        QCOMPARE(reason, QStringLiteral("The registry file SOFTWARE changed since the scan; scan again"));
        // The file is as the other writer left it, and no backup was made.
        QCOMPARE(fileBytes(software), after);
        QVERIFY(!QFile::exists(platform::offline::HiveCommit::backupPath(software)));
    }

    // A commit of two hives stopped dead (the process ends, nothing is cleaned up) at each point between
    // its first and last rename: the next open of the target finishes it or undoes it, so both hives hold
    // either the old or the new keys, with nothing left beside them.
    void crashedCommitIsPutRight_data()
    {
        QTest::addColumn<QString>("point"); // where the commit stops
        QTest::addColumn<int>("reached");   // at the n-th time it gets there
        QTest::addColumn<bool>("hardLinks");
        QTest::addColumn<bool>("finished"); // true: both hives new afterwards; false: both old
        QTest::newRow("after the record") << "recorded" << 1 << true << false;
        QTest::newRow("after the first hive's rename") << "installed" << 1 << true << false;
        QTest::newRow("after every rename") << "installed" << 2 << true << true;
        QTest::newRow("no hard links: after the record") << "recorded" << 1 << false << false;
        QTest::newRow("no hard links: first hive renamed aside") << "keptAside" << 1 << false << false;
        QTest::newRow("no hard links: after the first hive's rename") << "installed" << 1 << false << false;
        QTest::newRow("no hard links: second hive renamed aside") << "keptAside" << 2 << false << false;
        QTest::newRow("no hard links: after every rename") << "installed" << 2 << false << true;
    }

    void crashedCommitIsPutRight()
    {
        QFETCH(QString, point);
        QFETCH(int, reached);
        QFETCH(bool, hardLinks);
        QFETCH(bool, finished);
        const QString userKey = QStringLiteral("Software\\Vendor");
        m_builder->setString(RegRoot::LocalMachine, kVendor, QStringLiteral("Old"), QStringLiteral("1"));
        m_builder->setString(RegRoot::CurrentUser, userKey, QStringLiteral("Old"), QStringLiteral("1"));
        QVERIFY(m_builder->write());
        const QString software = m_builder->hivePath(TargetBuilder::Software);
        const QString user = m_builder->hivePath(TargetBuilder::User);
        const QString classes = m_builder->hivePath(TargetBuilder::UserClasses);
        const QString config = QFileInfo(software).absolutePath();
        const QString sid = TargetBuilder::spec(TargetBuilder::Windows7ProSP1x64).userSid;

        // The child does the commit and is stopped at the chosen point by _exit, which skips every
        // destructor and cleanup. The parent checks that it ended there.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The crashing run: it ends at the point without a word, as a power cut would end it.
            platform::offline::HiveCommit::setLinkForTests(hardLinks ? nullptr : noHardLink);
            // Counts arrivals at the wanted point; the child stops on the reached-th one.
            int seen = 0;
            const QByteArray wanted = point.toLatin1();
            platform::offline::HiveCommit::setCrashPointForTests([&](const char *at) {
                if (wanted == at && ++seen == reached)
                    ::_exit(42);
            });
            // A HiveRegistry opened on the config folder with the user's hives, so one commit
            // covers SOFTWARE and NTUSER.DAT.
            platform::offline::HiveRegistry reg(config);
            reg.setUser(user, classes, sid);
            const bool changed = reg.setString(RegRoot::LocalMachine, kVendor, QStringLiteral("New"),
                                               QStringLiteral("2"))
                                 && reg.deleteValue(RegRoot::LocalMachine, kVendor, QStringLiteral("Old"))
                                 && reg.setString(RegRoot::CurrentUser, userKey, QStringLiteral("New"),
                                                  QStringLiteral("2"))
                                 && reg.deleteValue(RegRoot::CurrentUser, userKey, QStringLiteral("Old"));
            // Exit 1 or 2 means the point was never reached; the parent requires 42.
            reg.commit();
            ::_exit(changed ? 1 : 2);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 42);

        // Reopening must log that the interrupted write was finished or undone, matching the row.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(finished ? QStringLiteral("finished an interrupted registry write")
                                                         : QStringLiteral("undid an interrupted registry write")));
        // The parent opens the same folders again; the checks below must see both hives
        // consistent.
        platform::offline::HiveRegistry reg(config);
        reg.setUser(user, classes, sid);
        const QString present = finished ? QStringLiteral("New") : QStringLiteral("Old");
        const QString absent = finished ? QStringLiteral("Old") : QStringLiteral("New");
        QVERIFY(holds(reg, RegRoot::LocalMachine, kVendor, present));
        QVERIFY(!holds(reg, RegRoot::LocalMachine, kVendor, absent));
        QVERIFY(holds(reg, RegRoot::CurrentUser, userKey, present));
        QVERIFY(!holds(reg, RegRoot::CurrentUser, userKey, absent));
        // No staged copies, old files or commit records may remain in either folder.
        for (const QString &folder : {config, QFileInfo(user).absolutePath()}) {
            const QStringList left = QDir(folder).entryList({QStringLiteral("*.fixwarden-new"),
                                                             QStringLiteral("*.fixwarden-old"),
                                                             QStringLiteral("fixwarden-commit*")});
            QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(','))));
        }
        // And the target is writable again, through the recovered files.
        QVERIFY(reg.setString(RegRoot::LocalMachine, kVendor, QStringLiteral("Later"), QStringLiteral("3")));
        QVERIFY(reg.commit());
    }

    // An undo never puts an old file over a hive that something wrote after the crash: the commit is
    // finished instead, the other hive taking its new file; when that one was written too, nothing is
    // touched, every file stays for a technician, and nothing more is written to the target.
    void crashedCommitKeepsLaterWrites_data()
    {
        QTest::addColumn<bool>("userWritten");
        QTest::newRow("installed hive written since") << false;
        QTest::newRow("both hives written since") << true;
    }

    void crashedCommitKeepsLaterWrites()
    {
        QFETCH(bool, userWritten);
        const QString userKey = QStringLiteral("Software\\Vendor");
        m_builder->setString(RegRoot::LocalMachine, kVendor, QStringLiteral("Old"), QStringLiteral("1"));
        m_builder->setString(RegRoot::CurrentUser, userKey, QStringLiteral("Old"), QStringLiteral("1"));
        QVERIFY(m_builder->write());
        const QString software = m_builder->hivePath(TargetBuilder::Software);
        const QString user = m_builder->hivePath(TargetBuilder::User);
        const QString config = QFileInfo(software).absolutePath();
        const QString sid = TargetBuilder::spec(TargetBuilder::Windows7ProSP1x64).userSid;
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Stops at the first "installed" point, once the first hive is in place and before the
            // second.
            platform::offline::HiveCommit::setCrashPointForTests([](const char *at) {
                if (qstrcmp(at, "installed") == 0)
                    ::_exit(42);
            });
            platform::offline::HiveRegistry reg(config);
            // No classes hive is passed here, only NTUSER.DAT for the user.
            reg.setUser(user, QString(), sid);
            reg.setString(RegRoot::LocalMachine, kVendor, QStringLiteral("New"), QStringLiteral("2"));
            reg.setString(RegRoot::CurrentUser, userKey, QStringLiteral("New"), QStringLiteral("2"));
            reg.commit();
            ::_exit(1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 42);
        // Another tool writes SOFTWARE (the first hive, already new) before the target is opened again.
        QProcess other;
        other.start(QStringLiteral("hivexsh"), {QStringLiteral("-w"), software});
        QVERIFY(other.waitForStarted());
        other.write("add ByOtherTool\ncommit\n");
        other.closeWriteChannel();
        QVERIFY(other.waitForFinished());

        // Both hives have been written since the crash, so neither direction is possible without
        // losing a later write.
        if (userWritten) {
            QProcess tool;
            tool.start(QStringLiteral("hivexsh"), {QStringLiteral("-w"), user});
            QVERIFY(tool.waitForStarted());
            tool.write("add ByOtherTool\ncommit\n");
            tool.closeWriteChannel();
            QVERIFY(tool.waitForFinished());
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("neither finished nor undone")));
            platform::offline::HiveRegistry reg(config);
            reg.setUser(user, QString(), sid);
            // The old SOFTWARE file, the user's staged file and the commit record all stay on
            // disk.
            for (const QString &left :
                 {platform::offline::HiveCommit::oldPath(software), platform::offline::HiveCommit::newPath(user),
                  QDir(config).filePath(QStringLiteral("fixwarden-commit"))})
                QVERIFY2(QFile::exists(left), qPrintable(left));
            // The change is accepted in memory, but the commit is refused with a reason that
            // mentions the interruption, and the staged file stays.
            QVERIFY(reg.setString(RegRoot::CurrentUser, userKey, QStringLiteral("Later"), QStringLiteral("3")));
            QString reason;
            QVERIFY(!reg.commit(&reason));
            QVERIFY2(reason.contains(QStringLiteral("interrupted")), qPrintable(reason));
            QVERIFY(QFile::exists(platform::offline::HiveCommit::newPath(user)));
            return;
        }
        // Only SOFTWARE was written since the crash, so the commit is finished: the other tool's
        // key stays, both hives hold New, and the leftovers are removed.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("finished an interrupted registry write")));
        platform::offline::HiveRegistry reg(config);
        reg.setUser(user, QString(), sid);
        RegKeyData key;
        QVERIFY(reg.readKey(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\ByOtherTool"), &key));
        QVERIFY(holds(reg, RegRoot::LocalMachine, kVendor, QStringLiteral("New")));
        QVERIFY(holds(reg, RegRoot::CurrentUser, userKey, QStringLiteral("New")));
        QVERIFY(!QFile::exists(platform::offline::HiveCommit::newPath(user)));
        QVERIFY(!QFile::exists(platform::offline::HiveCommit::oldPath(software)));
    }

    // Two hives changed, one cannot be written: neither changes on disk, commit says which and why, and the
    // changes are dropped, so a later commit writes nothing the user was told had failed.
    void failedCommitIsAllOrNothing_data()
    {
        // A TargetBuilder::HiveFile stored as an int.
        QTest::addColumn<int>("blocked");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("secondCommit");
        QTest::newRow("SOFTWARE blocked") << int(TargetBuilder::Software) << "SOFTWARE" << false;
        QTest::newRow("SOFTWARE blocked, commit again") << int(TargetBuilder::Software) << "SOFTWARE" << true;
        QTest::newRow("NTUSER.DAT blocked") << int(TargetBuilder::User) << "NTUSER.DAT" << false;
        QTest::newRow("NTUSER.DAT blocked, commit again") << int(TargetBuilder::User) << "NTUSER.DAT" << true;
    }

    void failedCommitIsAllOrNothing()
    {
        QFETCH(int, blocked);
        QFETCH(QString, name);
        QFETCH(bool, secondCommit);
        m_builder->setString(RegRoot::LocalMachine, kVendor, QStringLiteral("Keep"), QStringLiteral("1"));
        m_builder->setString(RegRoot::CurrentUser, QStringLiteral("Software\\Vendor"), QStringLiteral("Keep"),
                             QStringLiteral("1"));
        QVERIFY(m_builder->write());
        m_builder->activate();
        const QString software = m_builder->hivePath(TargetBuilder::Software);
        const QString user = m_builder->hivePath(TargetBuilder::User);
        const QByteArray softwareBefore = fileBytes(software);
        const QByteArray userBefore = fileBytes(user);
        // A non-empty folder where the blocked hive's staged file would go, so writing the staged
        // file fails.
        const QString obstacle = m_builder->hivePath(TargetBuilder::HiveFile(blocked)) + QStringLiteral(".fixwarden-new");
        QVERIFY(QDir().mkpath(obstacle + QStringLiteral("/blocker")));

        platform::Registry &reg = platform::registry();
        QVERIFY(reg.deleteValue(RegRoot::LocalMachine, kVendor, QStringLiteral("Keep")));
        QVERIFY(reg.deleteValue(RegRoot::CurrentUser, QStringLiteral("Software\\Vendor"), QStringLiteral("Keep")));
        QString reason;
        QVERIFY(!reg.commit(&reason));
        // The reason names the blocked hive, whichever of the two it is.
        QVERIFY2(reason.startsWith(QStringLiteral("cannot write %1: ").arg(name)), qPrintable(reason));
        QCOMPARE(fileBytes(software), softwareBefore);
        QCOMPARE(fileBytes(user), userBefore);
        for (const QString &hive : {software, user}) {
            QVERIFY(!QFileInfo(hive + QStringLiteral(".fixwarden-old")).exists());
            // The obstacle folder is the test's own and stays; every other staged or old file must
            // be gone.
            if (hive + QStringLiteral(".fixwarden-new") != obstacle)
                QVERIFY(!QFileInfo(hive + QStringLiteral(".fixwarden-new")).exists());
        }
        // What the program reads is what the disk holds again.
        RegKeyData key;
        // The dropped deletion is no longer visible, so Keep reads again.
        QVERIFY(reg.readKey(RegRoot::LocalMachine, kVendor, &key));
        QVERIFY(findValue(key, QStringLiteral("Keep")));

        if (secondCommit) {
            QVERIFY(QDir(obstacle).removeRecursively());
            // With the obstacle gone, a second commit succeeds and writes nothing, because the
            // failed changes were dropped.
            QVERIFY(reg.commit());
            QCOMPARE(fileBytes(software), softwareBefore);
            QCOMPARE(fileBytes(user), userBefore);
        }
    }

    // A hive that was not closed cleanly is read but never written.
    void dirtyHiveStaysReadOnly()
    {
        m_builder->setString(RegRoot::LocalMachine, kVendor, QStringLiteral("Keep"), QStringLiteral("1"));
        QVERIFY(m_builder->write());
        const QString software = m_builder->hivePath(TargetBuilder::Software);
        QVERIFY(testsupport::markHiveDirty(software));
        const QByteArray original = fileBytes(software);
        m_builder->activate();
        // Activation must warn that the hive was not written cleanly.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not written cleanly")));
        RegKeyData key;
        QVERIFY(platform::registry().readKey(RegRoot::LocalMachine, kVendor, &key));
        QVERIFY(findValue(key, QStringLiteral("Keep")));
        // Every kind of change to the dirty hive is refused, while reads still work.
        QVERIFY(!platform::registry().deleteValue(RegRoot::LocalMachine, kVendor, QStringLiteral("Keep")));
        QVERIFY(!platform::registry().setDword(RegRoot::LocalMachine, kVendor, QStringLiteral("n"), 1));
        QVERIFY(!platform::registry().createKey(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\New")));
        QVERIFY(!platform::registry().deleteKey(RegRoot::LocalMachine, kVendor));
        // The other hives are still writable.
        QVERIFY(platform::registry().setDword(RegRoot::CurrentUser, QStringLiteral("Software\\X"), QStringLiteral("n"), 1));
        // The commit writes only the user hive; SOFTWARE keeps its bytes and gets no backup.
        QVERIFY(platform::registry().commit());
        QCOMPARE(fileBytes(software), original);
        QVERIFY(!QFile::exists(platform::offline::HiveCommit::backupPath(software)));
    }

    void damagedHives_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("missing") << "missing";
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("header only") << "header";
        QTest::newRow("not a hive") << "garbage";
        QTest::newRow("empty file") << "empty";
    }

    // The keys of a damaged hive fail to open as missing keys do; nothing is written to it.
    void damagedHives()
    {
        QFETCH(QString, damage);
        // 200 keys make the hive larger than 8192 bytes, so cutting 4096 bytes still leaves more
        // than a header.
        for (int i = 0; i < 200; ++i)
            m_builder->setString(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Fill%1").arg(i), QStringLiteral("v"), QStringLiteral("x"));
        QVERIFY(m_builder->write());
        const QString software = m_builder->hivePath(TargetBuilder::Software);
        QByteArray bytes = fileBytes(software);
        QVERIFY(bytes.size() > 8192);
        if (damage == QLatin1String("missing"))
            QVERIFY(QFile::remove(software));
        else {
            // "truncated" loses the last 4096 bytes, "header" keeps only the first 4096, "garbage"
            // fills every byte with 0x5a, and "empty" leaves zero bytes.
            if (damage == QLatin1String("truncated"))
                bytes.truncate(bytes.size() - 4096);
            else if (damage == QLatin1String("header"))
                bytes.truncate(4096);
            else if (damage == QLatin1String("garbage"))
                bytes.fill('\x5a');
            else
                bytes.clear();
            QFile f(software);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        m_builder->activate();
        platform::Registry &reg = platform::registry();
        RegKeyData key;
        // Keys of the damaged hive fail as missing keys do, and writes to them are refused.
        QVERIFY(!reg.readKey(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Fill1"), &key));
        QVERIFY(!reg.readKey(RegRoot::LocalMachine, QStringLiteral("SOFTWARE"), &key));
        QVERIFY(!reg.setDword(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Fill1"), QStringLiteral("n"), 1));
        QVERIFY(!reg.deleteValue(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Fill1"), QStringLiteral("v")));
        // The SYSTEM hive is still readable beside the damaged one.
        QVERIFY(reg.readKey(RegRoot::LocalMachine, QStringLiteral("SYSTEM\\Select"), &key));
        QVERIFY(reg.commit());
        // The commit leaves the damaged file as it was: still absent in the missing case,
        // otherwise the same bytes.
        QCOMPARE(QFile::exists(software), damage != QLatin1String("missing"));
        if (damage != QLatin1String("missing"))
            QCOMPARE(fileBytes(software), bytes);
        platform::VersionFacts v;
        // Without a readable SOFTWARE hive the system version cannot be read.
        QVERIFY(!platform::current().system().version(&v));
    }

    // Copies of an installation made by other tools may change the case of the hive files and folders.
    void hiveFilesInAnyCase()
    {
        // A second target in a subfolder, built with the Windows XP layout.
        TargetBuilder xp(m_dir->path() + QStringLiteral("/xp"));
        QVERIFY(QDir().mkpath(xp.root()));
        xp.useWindows(TargetBuilder::WindowsXPHomeSP3x86);
        xp.setString(RegRoot::CurrentUser, QStringLiteral("Software\\Classes\\.txt"), QString(), QStringLiteral("txtfile"));
        QVERIFY(xp.write());
        const QString software = xp.hivePath(TargetBuilder::Software);
        // Only the SOFTWARE file's case changes; the read below must still find it.
        QVERIFY(QFile::rename(software, QFileInfo(software).path() + QStringLiteral("/software")));
        xp.activate();
        RegKeyData key;
        QVERIFY(platform::registry().readKey(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"), &key));
        QVERIFY(platform::registry().readKey(RegRoot::ClassesRoot, QStringLiteral(".txt"), &key));
        // value(0) gives an empty value when there is none, so a missing value fails the
        // comparison instead of indexing out of range.
        QCOMPARE(platform::regDataToString(key.values.value(0).data), QStringLiteral("txtfile"));
    }

    // Workers read while the GUI thread writes: the registry serialises them.
    void concurrentUse()
    {
        m_builder->setString(RegRoot::LocalMachine, kVendor, QStringLiteral("v"), QStringLiteral("x"));
        QVERIFY(m_builder->write());
        m_builder->activate();
        // The platform instance is obtained on this thread before any worker starts.
        platform::current();
        std::atomic<int> failures{0};
        QVector<QThread *> threads;
        // Four workers each do 300 rounds of a read, a write of their own value t0..t3, and a
        // file-state check; any failed read or check adds to failures.
        for (int t = 0; t < 4; ++t) {
            threads << QThread::create([&failures, t] {
                for (int i = 0; i < 300; ++i) {
                    RegKeyData key;
                    if (!platform::registry().readKey(RegRoot::LocalMachine, kVendor, &key))
                        ++failures;
                    platform::registry().setDword(RegRoot::LocalMachine, kVendor, QStringLiteral("t%1").arg(t), quint32(i));
                    if (platform::current().files().state(QStringLiteral("C:\\Windows\\System32\\kernel32.dll"))
                        != platform::PathState::Present)
                        ++failures;
                }
            });
            threads.last()->start();
        }
        for (QThread *t : threads) {
            // Up to 60 seconds per worker; a thread that has not finished fails the case before it
            // is deleted.
            QVERIFY(t->wait(60000));
            delete t;
        }
        QCOMPARE(failures.load(), 0);
        QVERIFY(platform::registry().commit());
        platform::resetCurrent();
        RegKeyData key;
        QVERIFY(platform::registry().readKey(RegRoot::LocalMachine, kVendor, &key));
        // 5 = v plus t0..t3, each held once, and t3's last write was 299.
        QCOMPARE(key.values.size(), 5);
        QCOMPARE(platform::regDataToNumber(platform::RegDword, findValue(key, QStringLiteral("t3"))->data), quint64(299));
    }

private:
    // Owns the target's folder for one case; created in init and released in cleanup after the
    // builder.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Builds the hive files inside m_dir and activates them as the current target.
    std::unique_ptr<TargetBuilder> m_builder;
};

QTEST_GUILESS_MAIN(TestHiveRegistry)
#include "tst_hiveregistry.moc"

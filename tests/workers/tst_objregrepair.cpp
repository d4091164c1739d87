// The registry cleaner's scan on a real hive target: each check on a key built for it, the status scheme
// and dump file, and stopping.
#include "regrepairfixture.h"
#include "support/hivefile.h"

class TestObjRegRepair final : public QObject, private RegRepairFixture {
    Q_OBJECT
private slots:
    void initTestCase() { setUpFixture(); }
    void init() { setUpTarget(); }
    void cleanup() { tearDownTarget(); }
    void cleanupTestCase() { tearDownFixture(); }

    void checks_data();
    void checks();
    void namesAreReadUpToNul_data();
    void namesAreReadUpToNul();
    void keysNotReadWholeAreNamed_data();
    void keysNotReadWholeAreNamed();
    void statusSchemeDumpAndSetting();
    void stopDuringScan();
    void destroyWhileScanning();
};

void TestObjRegRepair::checks_data()
{
    QTest::addColumn<int>("errType");
    QTest::addColumn<QString>("regPath");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("procItems");

    QTest::newRow("1 counts: zero and missing, not DWORD 2, not REG_SZ, not other drive or short name")
        << 1 << kHklmBase + "\\Check1"
        << QStringList{"C:\\Windows\\System32\\zero.dll", "C:\\Windows\\System32\\gone.dll"} << 0;
    QTest::newRow("2 names: quoted variable to existing file kept")
        << 2 << kHklmBase + "\\Check2"
        << QStringList{"C:\\Windows\\missing.exe", "%SystemRoot%\\missing2.exe"} << 8;
    QTest::newRow("3 command lines: only the path is tested")
        << 3 << kHklmBase + "\\Check3" << QStringList{"Gone"} << 7;
    QTest::newRow("3 command lines: scripts with arguments, system32 of 32-bit programs, .exe appended")
        << 3 << kHklmBase + "\\Check3Win" << QStringList{"WowGone", "ComGone", "UserGone", "NoExtensionGone"} << 9;
    QTest::newRow("4 empty subkeys: only values count")
        << 4 << kHklmBase + "\\Check4" << QStringList{"B_Empty", "C_OnlySub"} << 3;
    QTest::newRow("5 folder and name") << 5 << kHklmBase + "\\Check5" << QStringList{"nothere.exe"} << 4;
    QTest::newRow("6 folders: a file is no folder")
        << 6 << kHklmBase + "\\Check6"
        << QStringList{"C:\\Program Files\\Gone\\", "C:\\Windows\\notepad.exe"} << 4;
    QTest::newRow("7 programs: non-string first value and non-exe ignored")
        << 7 << kHklmBase + "\\Check7" << QStringList{"gone.exe"} << 5;
    QTest::newRow("8 leftovers: microsoft and policies in any case skipped")
        << 8 << kHklmBase + "\\Check8" << QStringList{"Vendor"} << 5;
    QTest::newRow("8 leftovers: Windows' own empty component keys are no leftovers")
        << 8 << kHklmBase + "\\Check8Windows" << QStringList{"IE40 Toolbar"} << 13;
    QTest::newRow("8 on HKEY_CURRENT_USER\\Software finds nothing")
        << 8 << "HKEY_CURRENT_USER\\Software" << QStringList{} << 0;
    QTest::newRow("8 on HKEY_LOCAL_MACHINE\\SOFTWARE finds nothing")
        << 8 << "HKEY_LOCAL_MACHINE\\SOFTWARE" << QStringList{} << 0;
    QTest::newRow("unknown check does nothing") << 9 << kHklmBase + "\\Check4" << QStringList{} << 0;
    QTest::newRow("missing key finds nothing") << 4 << kHklmBase + "\\Nope" << QStringList{} << 0;
}

void TestObjRegRepair::checks()
{
    QFETCH(int, errType);
    QFETCH(QString, regPath);
    QFETCH(QStringList, expected);
    QFETCH(int, procItems);

    TRegScanInfo *rule = addRule(errType, regPath);
    QVERIFY(scan());
    QCoreApplication::processEvents();
    QCOMPARE(rule->lstErrors, expected);
    QCOMPARE(m_rec.recordedNames, expected);
    QCOMPARE(m_worker->findingCount(), expected.size());
    QCOMPARE(m_rec.scannedPairs.size(), procItems);
    if (procItems > 0)
        QVERIFY(m_rec.scannedPairs.first().startsWith(rule->desc_en + '|'));
    for (int i = 0; i < expected.size(); ++i) {
        ScanFinding *item = m_worker->finding(i);
        QVERIFY(item);
        QCOMPARE(item->category(), ScanCategory::Registry);
        QCOMPARE(item->kind(), FindingKind::StaleEntry);
        QCOMPARE(int(item->outcome()), 0);
        QCOMPARE(item->name(), expected.at(i));
        QCOMPARE(item->rule(), rule->desc_en);
        QCOMPARE(item->place(), rule->reg_path);
    }
    QVERIFY(!m_worker->finding(expected.size()));
    QVERIFY(!m_worker->finding(-1));
    QCOMPARE(m_worker->isWorking(), false);
}

void TestObjRegRepair::namesAreReadUpToNul_data()
{
    QTest::addColumn<int>("errType");
    QTest::addColumn<QString>("head"); // the name up to its NUL: what Windows programs read
    QTest::addColumn<bool>("dword");   // the value is a DWORD of 1, else a string holding data
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("missing"); // the path the finding names as missing; empty: no finding

    QTest::newRow("1 library present") << 1 << "C:\\Windows\\System32\\kept.dll" << true << ""
                                       << "";
    QTest::newRow("1 library gone") << 1 << "C:\\Windows\\System32\\gone.dll" << true << ""
                                    << "C:\\Windows\\System32\\gone.dll";
    QTest::newRow("2 program present") << 2 << "C:\\Windows\\notepad.exe" << false << "x"
                                       << "";
    QTest::newRow("2 program gone") << 2 << "C:\\Windows\\gone.exe" << false << "x"
                                    << "C:\\Windows\\gone.exe";
    QTest::newRow("5 file present in its folder") << 5 << "notepad.exe" << false << "C:\\Windows"
                                                  << "";
    QTest::newRow("6 folder present") << 6 << "C:\\Program Files\\App\\" << false << ""
                                      << "";
}

// A value name holding a NUL (a way to hide an entry from the registry editor) is judged by the part before
// the NUL, as every Windows program reads it; the finding keeps the whole name, so the clean knows the value.
void TestObjRegRepair::namesAreReadUpToNul()
{
    QFETCH(int, errType);
    QFETCH(QString, head);
    QFETCH(bool, dword);
    QFETCH(QString, data);
    QFETCH(QString, missing);

    const QString key = kBase + "\\NulName";
    const QString placeholder = head + QChar(0x4e2d) + "hidden";
    const QString name = head + QChar(0) + "hidden";
    QVERIFY(dword ? m_builder->setDword(RegRoot::LocalMachine, key, placeholder, 1)
                  : m_builder->setString(RegRoot::LocalMachine, key, placeholder, data));
    QVERIFY(m_builder->write());
    QVERIFY(testsupport::patchHiveBytes(m_builder->hivePath(TargetBuilder::Software),
                                        testsupport::utf16leBytes(placeholder), QByteArray(2, '\0'), 2 * head.size()));
    m_builder->activate();
    QCOMPARE(valueNames(kHklmBase + "\\NulName"), QStringList{name});

    addRule(errType, kHklmBase + "\\NulName");
    QVERIFY(scan());
    QCOMPARE(m_rec.recordedNames, missing.isEmpty() ? QStringList() : QStringList{name});
    if (!missing.isEmpty())
        QCOMPARE(m_worker->finding(0)->reason(), QString("names %1, which is missing").arg(missing));
}

void TestObjRegRepair::keysNotReadWholeAreNamed_data()
{
    QTest::addColumn<int>("errType");
    QTest::addColumn<QString>("rulePath");    // below kBase
    QTest::addColumn<QString>("damagedPath"); // below kBase: the key whose value list cannot be read

    QTest::newRow("1 counts: the rule's own key") << 1 << "\\Zyxwvut" << "\\Zyxwvut";
    QTest::newRow("4 empty subkeys: a subkey whose values are not known is not empty")
        << 4 << "\\Holder" << "\\Holder\\Zyxwvut";
}

// A key whose values cannot be read is neither clean nor empty: the scan records nothing for it and names
// it, with the reason, among the keys it could not read whole.
void TestObjRegRepair::keysNotReadWholeAreNamed()
{
    QFETCH(int, errType);
    QFETCH(QString, rulePath);
    QFETCH(QString, damagedPath);

    for (int i = 0; i < 3; ++i)
        QVERIFY(m_builder->setDword(RegRoot::LocalMachine, kBase + damagedPath,
                                    QStringLiteral("C:\\Windows\\System32\\gone%1.dll").arg(i), 0));
    QVERIFY(m_builder->write());
    // The value count sits 40 bytes before the key's name in its record: one beyond the list it has.
    QVERIFY(testsupport::patchHiveBytes(m_builder->hivePath(TargetBuilder::Software), "Zyxwvut",
                                        QByteArray("\x04\0\0\0", 4), -40));
    m_builder->activate();

    addRule(errType, kHklmBase + rulePath);
    QVERIFY(scan());
    QCOMPARE(m_rec.recordedNames, QStringList());
    const QStringList unread = m_worker->unreadKeys();
    QCOMPARE(unread.size(), 1);
    QVERIFY2(unread.first().startsWith(kHklmBase + damagedPath + ": ") && unread.first().contains("values"),
             qPrintable(unread.first()));
    // The next scan starts its list afresh.
    QVERIFY(scan());
    QCOMPARE(m_worker->unreadKeys().size(), 1);
}

void TestObjRegRepair::statusSchemeDumpAndSetting()
{
    addRule(4, kHklmBase + "\\Check4", QStringLiteral("空的子键"));
    addRule(9, kHklmBase + "\\Check4", QStringLiteral("nothing"));
    addRule(5, kHklmBase + "\\Check5", QStringLiteral("folder"));
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QVERIFY(scan());

    const QVector<Status> expected{{0, 3}, {1, 0}, {1, 1}, {1, 2}, {2, 3}};
    QVERIFY2(m_rec.statuses == expected, statusText(m_rec.statuses).constData());

    const QString rule(28, '=');
    const QString dump = rule + "\n====空的子键====\nB_Empty\nC_OnlySub\n" + rule + "\n"
                         + rule + "\n====nothing====\n" + rule + "\n"
                         + rule + "\n====folder====\nnothere.exe\n" + rule + "\n";
    QFile file(m_programDir + "/dumpReg.txt");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    QCOMPARE(QString::fromUtf8(bytes.mid(3)), dump);

    const QDateTime stamp = QDateTime::fromString(Global::readIniData("LastRegScanTime"), "yyyy-MM-dd hh:mm:ss");
    QVERIFY(stamp.isValid());
    QVERIFY(stamp >= before && stamp <= QDateTime::currentDateTime());

    // A new scan replaces the records and the dump of the last one.
    m_rules.at(0)->reg_path = kHklmBase + "\\Nope";
    QVERIFY(scan());
    QCOMPARE(m_worker->findingCount(), 1);
    QCOMPARE(m_worker->finding(0)->name(), QString("nothere.exe"));
    QVERIFY(!m_worker->finding(1));
    QVERIFY(file.seek(0));
    QVERIFY(!file.readAll().contains("B_Empty"));
}

void TestObjRegRepair::stopDuringScan()
{
    Timing::setForTests(Timing::WorkerPacing, 20);
    for (int i = 0; i < 3; ++i)
        addRule(2, kHklmBase + "\\Check2");
    m_rec.clear();
    bool stopped = false;
    m_rec.atStatus = [&](uint code, int) {
        if (code == 1 && !stopped) {
            stopped = true;
            m_worker->stop();
        }
    };
    QMetaObject::invokeMethod(m_worker, "startScan", Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(m_rec.has(2), 20000);
    QCoreApplication::processEvents();

    // The first test of the first rule ends the check, and the rule loop ends after it.
    QVERIFY2(m_rec.statuses == (QVector<Status>{{0, 3}, {1, 0}, {2, 1}}), statusText(m_rec.statuses).constData());
    QCOMPARE(m_rules.at(0)->lstErrors, QStringList());
    QVERIFY(m_rec.scannedPairs.size() < 8);
    QCOMPARE(m_worker->isWorking(), false);

    // The next scan runs to the end again.
    QVERIFY(scan());
    QCOMPARE(m_rec.statuses.last(), (Status{2, 3}));
    QCOMPARE(m_worker->findingCount(), 6);
}

void TestObjRegRepair::destroyWhileScanning()
{
    Timing::setForTests(Timing::WorkerPacing, 20);
    for (int i = 0; i < 5; ++i)
        addRule(2, kHklmBase + "\\Check2");
    m_rec.clear();
    QMetaObject::invokeMethod(m_worker, "startScan", Qt::QueuedConnection);
    QTRY_VERIFY(!m_rec.scannedPairs.isEmpty());
    // The worker is mid-scan and may be waiting on a blocking status hand-over to this thread.
    m_worker = nullptr;
    m_ownedWorker.reset();
    // The destruction stopped the scan at its next pace point: the dump it left holds at most the first
    // rule's findings, not the ten of a whole scan.
    QFile dump(m_programDir + "/dumpReg.txt");
    QVERIFY(dump.open(QIODevice::ReadOnly));
    QVERIFY(dump.readAll().count("missing") <= 2);
    connectWorker();
    QVERIFY(scan());
    QCOMPARE(m_worker->findingCount(), 10);
}

QTEST_GUILESS_MAIN(TestObjRegRepair)
#include "tst_objregrepair.moc"

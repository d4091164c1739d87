// Two pages on the running Windows, shown on the desktop: the startup page's switches moving real Run
// values into the system configuration tool's disabled store and back, checked with the raw registry API
// as well as through the program's own adapter; and the file repair page refusing to fetch anything while
// 7z.exe is not beside the program.

#include "core/global.h"
#include "support/testedition.h"
#include "pages/cregrow_com.h"
#include "pages/widgetfilerepair.h"
#include "pages/startuppage.h"
#include "platform/platform.h"
#include "platform/registrydata.h"
#include "workers/objfilerepair.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include "windows/rawregistry.h"

#include <windows.h>

using platform::RegRoot;

namespace {

const QString kRun = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kRun32 = QStringLiteral("SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kStore = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSConfig\\startupreg");
const QString kNotepad = QStringLiteral("C:\\windows\\notepad.exe");

// A key this test may create on the way (a fresh Windows has no disabled store, nor perhaps a Run key
// for the user): removed again afterwards when it was not there before and is empty once more.
struct PlantedPath {
    HKEY root;
    QString path;
    REGSAM view;
    bool existed;
};

// ---- The program's own view, through its registry adapter ----

bool adapterHasValue(RegRoot root, const QString &path, const QString &name, QString *text = nullptr)
{
    platform::RegKeyData key;
    platform::registry().readKey(root, path, &key);
    const platform::RegValue *v = platform::findValue(key, name);
    if (v && text)
        *text = platform::regDataToString(v->data);
    return v != nullptr;
}

bool adapterHasKey(RegRoot root, const QString &path)
{
    platform::RegKeyData key;
    return platform::registry().readKey(root, path, &key);
}

// ---- The pages ----

int rowOf(const StartupPage &page, const QString &id, int enabled)
{
    int found = -1;
    for (int i = 0; i < page.items().size(); ++i) {
        const StartupItem &item = page.items().at(i);
        if (item.sItemEnId == id && item.bEnable == enabled) {
            if (found >= 0)
                return -2;      // listed twice
            found = i;
        }
    }
    return found;
}

CRegRow_Com *row(const StartupPage &page, int i)
{
    return qobject_cast<CRegRow_Com *>(page.list()->itemWidget(page.list()->item(i)));
}

QString rowText(CRegRow_Com *r, const char *name) { return r->findChild<QLabel *>(QLatin1String(name))->text(); }

bool showsImage(QPushButton *button, const QString &resource)
{
    return button->icon().pixmap(56, 24).toImage() == QIcon(resource).pixmap(56, 24).toImage();
}

// Answers every message box as it opens (they are modal and block the click that opens them) and keeps
// their texts.
class BoxAnswerer final : public QObject {
public:
    BoxAnswerer()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            texts.append(box->text());
            box->buttons().first()->click();
        });
        m_timer.start(10);
    }
    QStringList texts;

private:
    QTimer m_timer;
};

} // namespace

class TestWinPages final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void startupSwitchOffAndOn_data();
    void startupSwitchOffAndOn();
    void startupNameTooLongForARecordStaysOn();
    void startupNameInTwoRunKeysLosesNeither_data();
    void startupNameInTwoRunKeysLosesNeither();
    void fileRepairWithout7zFetchesNothing();

private:
    // Plants a Run value through the raw API and remembers it for removal.
    bool plant(HKEY root, const QString &path, REGSAM view, const QString &name, const QString &command)
    {
        m_planted.append({root, path, view, name});
        return rawSetString(root, path, name, command, view);
    }
    // Switches row `id` (in state `enabled`) of a freshly shown page and presses Save.
    static bool flipAndSave(const QString &id, int enabled, QString *message, bool *saveStillOffered);

    struct Planted {
        HKEY root;
        QString path;
        REGSAM view;
        QString name;
    };
    QVector<Planted> m_planted;
    QStringList m_records;             // disabled-store records this run may have made
    QVector<PlantedPath> m_paths;
};

void TestWinPages::initTestCase()
{
    // The running Windows' edition, as at the program's start: the home page shows it, the rules follow it.
    startEngine(QCoreApplication::applicationDirPath());
    // The keys a run may create, outermost first, so they can be removed innermost first.
    const QStringList storeChain{QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools"),
                                 QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSConfig"), kStore};
    for (const QString &path : storeChain)
        m_paths.append({HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY, rawKeyExists(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY)});
    m_paths.append({HKEY_CURRENT_USER, kRun, 0, rawKeyExists(HKEY_CURRENT_USER, kRun, 0)});
    m_paths.append({HKEY_LOCAL_MACHINE, kRun, KEY_WOW64_64KEY, rawKeyExists(HKEY_LOCAL_MACHINE, kRun, KEY_WOW64_64KEY)});
    m_paths.append({HKEY_LOCAL_MACHINE, kRun, KEY_WOW64_32KEY, rawKeyExists(HKEY_LOCAL_MACHINE, kRun, KEY_WOW64_32KEY)});
}

void TestWinPages::cleanup()
{
    for (const Planted &p : qAsConst(m_planted))
        rawDeleteValue(p.root, p.path, p.name, p.view);
    m_planted.clear();
    for (const QString &record : qAsConst(m_records))
        rawDeleteKey(HKEY_LOCAL_MACHINE, kStore + QLatin1Char('\\') + record, KEY_WOW64_64KEY);
    m_records.clear();
}

void TestWinPages::cleanupTestCase()
{
    for (int i = m_paths.size() - 1; i >= 0; --i) {
        const PlantedPath &p = m_paths.at(i);
        if (!p.existed && rawKeyIsEmpty(p.root, p.path, p.view))
            rawDeleteKey(p.root, p.path, p.view);
    }
}

bool TestWinPages::flipAndSave(const QString &id, int enabled, QString *message, bool *saveStillOffered)
{
    StartupPage page;
    page.show();
    if (!QTest::qWaitForWindowExposed(&page))
        return false;
    const int at = rowOf(page, id, enabled);
    if (at < 0)
        return false;
    QTest::mouseClick(row(page, at)->switchButton(), Qt::LeftButton);
    if (!page.applyButton()->isEnabled())
        return false;
    QTest::mouseClick(page.applyButton(), Qt::LeftButton);
    *message = page.messageLabel()->text();
    *saveStillOffered = page.applyButton()->isEnabled();
    return true;
}

// An entry of each Run key Windows reads at logon, planted as an installer would (the one for 32-bit
// programs through the 32-bit view, as a 32-bit installer writes it), is listed with its program's icon,
// switched off and on again through the page: off, Windows no longer sees it in that Run key and the
// disabled store holds the system configuration tool's record of it; on, Windows sees it again with the
// same command line and the record is gone. The names hold characters outside any 8-bit code page.
void TestWinPages::startupSwitchOffAndOn_data()
{
    QTest::addColumn<QString>("hkey");
    QTest::addColumn<QString>("shownKey");   // the key the page lists and records
    QTest::addColumn<int>("view");           // how Windows itself reads that Run key

    QTest::newRow("HKCU") << "HKCU" << kRun << int(KEY_WOW64_64KEY);
    QTest::newRow("HKLM") << "HKLM" << kRun << int(KEY_WOW64_64KEY);
    QTest::newRow("HKLM, 32-bit programs") << "HKLM" << kRun32 << int(KEY_WOW64_32KEY);
}

void TestWinPages::startupSwitchOffAndOn()
{
    QFETCH(QString, hkey);
    QFETCH(QString, shownKey);
    QFETCH(int, view);
    if (shownKey == kRun32 && !platform::current().system().isNative64())
        QSKIP("32-bit Windows has one Run key per root");
    QVERIFY(QFileInfo::exists(kNotepad));
    const HKEY root = hkey == QLatin1String("HKCU") ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const RegRoot adapterRoot = hkey == QLatin1String("HKCU") ? RegRoot::CurrentUser : RegRoot::LocalMachine;
    const QString id = QStringLiteral("FixWarden test \u03A9\u8A66\u9A13 %1 %2")
                           .arg(QCoreApplication::applicationPid())
                           .arg(QString::fromLatin1(QTest::currentDataTag()));
    const QString command = QStringLiteral("\"%1\" /fwtest-%2").arg(kNotepad).arg(QCoreApplication::applicationPid());
    const QString record = kStore + QLatin1Char('\\') + id;
    m_records << id;
    QVERIFY(plant(root, kRun, REGSAM(view), id, command));

    // Listed once, switched on, with notepad's icon, under the key Windows reads it from.
    {
        StartupPage page;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const int at = rowOf(page, id, 1);
        QVERIFY2(at >= 0, at == -2 ? "listed twice" : "not listed");
        const StartupItem &item = page.items().at(at);
        QCOMPARE(item.sHKey, hkey);
        QCOMPARE(item.sKey, shownKey);
        QCOMPARE(item.sCommand, command);
        CRegRow_Com *r = row(page, at);
        QCOMPARE(rowText(r, "name"), id);
        QCOMPARE(rowText(r, "key"), shownKey);
        QCOMPARE(rowText(r, "command"), command);
        QVERIFY(showsImage(r->switchButton(), QStringLiteral(":/option/open")));
        QVERIFY(!r->findChild<QLabel *>(QStringLiteral("icon"))->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(!page.applyButton()->isEnabled());
    }

    // Off.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-999);
    QString message;
    bool saveOffered = true;
    QVERIFY(flipAndSave(id, 1, &message, &saveOffered));
    const QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(message, QString());
    QVERIFY(!saveOffered);

    QVERIFY(!rawValue(root, kRun, id, REGSAM(view)).present);
    QVERIFY(!adapterHasValue(adapterRoot, shownKey, id));
    const auto field = [&record](const char *name) { return rawValue(HKEY_LOCAL_MACHINE, record, QLatin1String(name), KEY_WOW64_64KEY); };
    for (const auto &expected : {std::make_pair("command", command), std::make_pair("hkey", hkey),
                                 std::make_pair("key", shownKey), std::make_pair("item", id),
                                 std::make_pair("inimapping", QStringLiteral("0"))}) {
        const RawValue v = field(expected.first);
        QVERIFY2(v.present && v.type == REG_SZ, expected.first);
        QCOMPARE(v.text, expected.second);
    }
    for (const char *name : {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"})
        QVERIFY2(field(name).present && field(name).type == REG_DWORD, name);
    const QDateTime stamped(QDate(int(field("YEAR").number), int(field("MONTH").number), int(field("DAY").number)),
                            QTime(int(field("HOUR").number), int(field("MINUTE").number), int(field("SECOND").number)));
    QVERIFY2(stamped >= before && stamped <= after, qPrintable(stamped.toString(Qt::ISODate)));
    QString adapterCommand;
    QVERIFY(adapterHasValue(RegRoot::LocalMachine, record, QStringLiteral("command"), &adapterCommand));
    QCOMPARE(adapterCommand, command);

    // On again, from a page that reads the record back.
    QVERIFY(flipAndSave(id, 0, &message, &saveOffered));
    QCOMPARE(message, QString());
    QVERIFY(!saveOffered);
    const RawValue back = rawValue(root, kRun, id, REGSAM(view));
    QVERIFY(back.present);
    QCOMPARE(back.type, DWORD(REG_SZ));
    QCOMPARE(back.text, command);
    QString adapterBack;
    QVERIFY(adapterHasValue(adapterRoot, shownKey, id, &adapterBack));
    QCOMPARE(adapterBack, command);
    QVERIFY(!rawKeyExists(HKEY_LOCAL_MACHINE, record, KEY_WOW64_64KEY));
    QVERIFY(!adapterHasKey(RegRoot::LocalMachine, record));
}

// Windows allows value names far longer than key names (255 characters): such an entry cannot get a record
// in the disabled store, so it must stay in its Run key, and the page names it while Save stays offered.
void TestWinPages::startupNameTooLongForARecordStaysOn()
{
    const QString id = QStringLiteral("FixWarden test %1 ").arg(QCoreApplication::applicationPid()).leftJustified(300, QLatin1Char('x'));
    const QString command = QStringLiteral("%1 /fwtest").arg(kNotepad);
    m_records << id;
    QVERIFY(plant(HKEY_CURRENT_USER, kRun, KEY_WOW64_64KEY, id, command));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot write the disabled record")));

    QString message;
    bool saveOffered = false;
    QVERIFY(flipAndSave(id, 1, &message, &saveOffered));
    QCOMPARE(message, QStringLiteral("Could not change: %1").arg(id));
    QVERIFY(saveOffered);
    const RawValue still = rawValue(HKEY_CURRENT_USER, kRun, id, KEY_WOW64_64KEY);
    QVERIFY(still.present);
    QCOMPARE(still.text, command);
    // No part of a record either (Windows refuses the name whole rather than cutting it).
    QVERIFY(!rawKeyExists(HKEY_LOCAL_MACHINE, kStore + QLatin1Char('\\') + id.left(255), KEY_WOW64_64KEY));
}

// The disabled store holds one record per name, and Windows knows a key by its name in any letter case;
// the Run keys may each hold an entry of that name (installers often write both the 64-bit and the
// 32-bit one). Switching both off and saving keeps the first as a record; the second must stay in its
// Run key, named on the page, rather than vanish or overwrite the first's record. Switching the record
// on again then brings back both entries as they were.
void TestWinPages::startupNameInTwoRunKeysLosesNeither_data()
{
    QTest::addColumn<QString>("secondHkey");
    QTest::addColumn<int>("secondView");
    QTest::addColumn<bool>("otherCase");

    QTest::newRow("HKLM 64-bit and 32-bit, same name") << "HKLM" << int(KEY_WOW64_32KEY) << false;
    QTest::newRow("HKCU and HKLM, other letter case") << "HKLM" << int(KEY_WOW64_64KEY) << true;
}

void TestWinPages::startupNameInTwoRunKeysLosesNeither()
{
    QFETCH(QString, secondHkey);
    QFETCH(int, secondView);
    QFETCH(bool, otherCase);
    if (secondView == KEY_WOW64_32KEY && !platform::current().system().isNative64())
        QSKIP("32-bit Windows has one Run key per root");
    const QString id = QStringLiteral("FixWarden Twin %1").arg(QCoreApplication::applicationPid());
    const QString secondId = otherCase ? id.toLower() : id;
    const HKEY firstRoot = otherCase ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const QString firstCommand = QStringLiteral("%1 /first").arg(kNotepad);
    const QString secondCommand = QStringLiteral("%1 /second").arg(kNotepad);
    m_records << id;
    QVERIFY(plant(firstRoot, kRun, KEY_WOW64_64KEY, id, firstCommand));
    QVERIFY(plant(HKEY_LOCAL_MACHINE, kRun, REGSAM(secondView), secondId, secondCommand));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("disabled store already holds")));

    QString message;
    {
        StartupPage page;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVector<int> rows;
        for (int i = 0; i < page.items().size(); ++i) {
            if (page.items().at(i).sItemEnId.compare(id, Qt::CaseInsensitive) == 0)
                rows << i;
        }
        QCOMPARE(rows.size(), 2);
        QCOMPARE(page.items().at(rows.first()).sCommand, firstCommand);
        for (int i : qAsConst(rows))
            QTest::mouseClick(row(page, i)->switchButton(), Qt::LeftButton);
        QTest::mouseClick(page.applyButton(), Qt::LeftButton);
        message = page.messageLabel()->text();
        QVERIFY(page.applyButton()->isEnabled());
    }
    QCOMPARE(message, QStringLiteral("Could not change: %1").arg(secondId));
    // The first is kept as a record of its own Run key; the second still starts.
    const QString record = kStore + QLatin1Char('\\') + id;
    QVERIFY(!rawValue(firstRoot, kRun, id, KEY_WOW64_64KEY).present);
    QCOMPARE(rawValue(HKEY_LOCAL_MACHINE, record, QStringLiteral("command"), KEY_WOW64_64KEY).text, firstCommand);
    QCOMPARE(rawValue(HKEY_LOCAL_MACHINE, record, QStringLiteral("hkey"), KEY_WOW64_64KEY).text,
             QString(otherCase ? "HKCU" : "HKLM"));
    QCOMPARE(rawValue(HKEY_LOCAL_MACHINE, record, QStringLiteral("key"), KEY_WOW64_64KEY).text, kRun);
    QCOMPARE(rawValue(HKEY_LOCAL_MACHINE, kRun, secondId, REGSAM(secondView)).text, secondCommand);

    // A Save that changes neither (the second switched off and on again) tells the first's record, which
    // the page lists as switched off, for its own: nothing is named and both stay as they are.
    {
        StartupPage page;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const int second = rowOf(page, secondId, 1);
        QVERIFY(second >= 0);
        QTest::mouseClick(row(page, second)->switchButton(), Qt::LeftButton);
        QTest::mouseClick(row(page, second)->switchButton(), Qt::LeftButton);
        QTest::mouseClick(page.applyButton(), Qt::LeftButton);
        QCOMPARE(page.messageLabel()->text(), QString());
    }
    QCOMPARE(rawValue(HKEY_LOCAL_MACHINE, record, QStringLiteral("command"), KEY_WOW64_64KEY).text, firstCommand);
    QCOMPARE(rawValue(HKEY_LOCAL_MACHINE, kRun, secondId, REGSAM(secondView)).text, secondCommand);

    // The record switched on: both entries are back where they were.
    bool saveOffered = true;
    QVERIFY(flipAndSave(id, 0, &message, &saveOffered));
    QCOMPARE(message, QString());
    QCOMPARE(rawValue(firstRoot, kRun, id, KEY_WOW64_64KEY).text, firstCommand);
    QCOMPARE(rawValue(HKEY_LOCAL_MACHINE, kRun, secondId, REGSAM(secondView)).text, secondCommand);
    QVERIFY(!rawKeyExists(HKEY_LOCAL_MACHINE, record, KEY_WOW64_64KEY));
}

// With no 7z.exe beside the program, asking for a DLL says so on the page, and no request leaves for the
// file server: a loopback server standing in for it sees no connection, and nothing is downloaded.
void TestWinPages::fileRepairWithout7zFetchesNothing()
{
    QVERIFY2(!QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/7z.exe")),
             "the test folder must not hold 7z.exe");
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QSignalSpy connections(&server, &QTcpServer::newConnection);
    QTemporaryDir downloads;
    QVERIFY(downloads.isValid());
    Global::strServerUrl = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
    TestEdition::change([](Edition &edition) { edition.serverUrl = Global::strServerUrl.value(); });
    Global::strDownloadPath = downloads.path() + QStringLiteral("/FileDownload");
    // Wine stands in for Windows here: the server really is reachable, so a fetch would be seen.
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(probe.waitForConnected(5000));
        QTRY_COMPARE(connections.count(), 1);
        delete server.nextPendingConnection();
        connections.clear();
    }

    WidgetFileRepair page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto *edit = page.findChild<QLineEdit *>(QStringLiteral("lineEdit"));
    auto *download = page.findChild<QPushButton *>(QStringLiteral("pushButton_download"));
    QVERIFY(edit && download);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("file repair of .*kernel32.dll.* failed: .*7z.exe is missing")));
    BoxAnswerer boxes;
    edit->setText(QStringLiteral("kernel32.dll"));
    QTest::mouseClick(download, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&page] { return !page.isBusy(); }, 30000));
    QTRY_COMPARE(boxes.texts.size(), 1);

    const QString text = ObjFileRepair::archiverMissingText();
    QCOMPARE(boxes.texts.first(), text);
    QVERIFY(text.startsWith(QStringLiteral("7z.exe is missing from the program folder ")));
    // The folder it names is the one the program looks in.
    QVERIFY2(text.contains(QDir::toNativeSeparators(QCoreApplication::applicationDirPath())), qPrintable(text));
    QCOMPARE(download->text(), QStringLiteral("download"));
    QCOMPARE(page.findChild<QTreeWidget *>(QStringLiteral("treeWidget"))->topLevelItemCount(), 0);
    // A request that left would have reached the server by now.
    QTest::qWait(1000);
    QCOMPARE(connections.count(), 0);
    QVERIFY(!server.hasPendingConnections());
    QVERIFY(!QFileInfo::exists(Global::strDownloadPath.value()));
}

QTEST_MAIN(TestWinPages)
#include "tst_winpages.moc"

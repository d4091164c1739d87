// The "Restore from" part of the settings on a real target and real install images: what each source holds
// and whether it fits, the order kept through Save, server URLs checked, and the settings page's way in.

#include "pages/restoresourcespage.h"
#include "pages/startuppage.h"
#include "restore/restorefixture.h"
#include "restore/restoresettings.h"
#include "support/targetbuilder.h"
#include "support/testedition.h"

#include "core/global.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace RestoreFixture;

class TestRestoreSourcesPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void showsWhatEachSourceHoldsAndWhetherItFits();
    void orderIsKeptBySave();
    void serverUrlsAreChecked_data();
    void serverUrlsAreChecked();
    void settingsPageOpensIt();

private:
    // Every name is resolved below the temporary folder.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    std::unique_ptr<TargetBuilder> m_target;
};

void TestRestoreSourcesPage::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir().mkpath(path(QStringLiteral("target"))));
    // The program folder becomes both the working folder and Global::strCurrentPath, apart from
    // the target and the data path.
    QVERIFY(QDir().mkpath(path(QStringLiteral("program"))));
    TargetBuilder::WindowsSpec home = TargetBuilder::spec(TargetBuilder::Windows10Homex64);
    home.kernel32Version = QStringLiteral("10.0.19041.1");
    m_target = std::make_unique<TargetBuilder>(path(QStringLiteral("target")));
    m_target->useWindows(home);
    QVERIFY(m_target->write());
    m_target->activate();
    QVERIFY(QDir::setCurrent(path(QStringLiteral("program"))));
    Global::strCurrentPath = path(QStringLiteral("program"));
    TestEdition::useDataPath(path(QStringLiteral("shared")));

    const QString folder = path(QStringLiteral("capture"));
    QVERIFY(writeFile(folder + QStringLiteral("/Windows/System32/user32.dll"), program(19041, 1)));
    // install.wim is captured twice, Professional and then Core. That gives two images in that
    // order, which is the order the list text shows.
    QVERIFY(capture(folder, path(QStringLiteral("install.wim")), {QStringLiteral("Professional")}));
    QVERIFY(capture(folder, path(QStringLiteral("install.wim")), {QStringLiteral("Core")}));
    QVERIFY(capture(folder, path(QStringLiteral("pro.wim")), {QStringLiteral("Professional")}));
}

void TestRestoreSourcesPage::init()
{
    // Each test starts with no saved sources or servers, so a row never sees another row's save.
    RestoreSettings::setSources({});
    RestoreSettings::setServers({});
}

void TestRestoreSourcesPage::cleanupTestCase()
{
    TargetBuilder::deactivate();
}

void TestRestoreSourcesPage::showsWhatEachSourceHoldsAndWhetherItFits()
{
    RestoreSourcesPage page;
    // With no local source, the note says the built-in server is used. After sources are added, it
    // says no file server is asked.
    QVERIFY(page.noteLabel()->text().contains(QStringLiteral("built-in file server")));
    QVERIFY(page.addSource(path(QStringLiteral("install.wim"))));
    QVERIFY(page.addSource(path(QStringLiteral("pro.wim"))));
    // A path already listed is refused, and the list keeps one entry.
    QVERIFY(!page.addSource(path(QStringLiteral("install.wim")))); // listed once

    const QString fits = page.sourceList()->item(0)->text();
    // install.wim fits through its Core image, although it also holds Professional.
    QVERIFY2(fits.contains(QStringLiteral("holds Professional x64 build 19041.1; Core x64 build 19041.1")),
             qPrintable(fits));
    QVERIFY2(fits.contains(QStringLiteral("fits this Windows (Windows 10 Home 64Bit build 19041)")), qPrintable(fits));
    const QString other = page.sourceList()->item(1)->text();
    QVERIFY2(other.contains(QStringLiteral("does not fit: ")), qPrintable(other));
    QVERIFY2(other.contains(QStringLiteral("holds no image of Core x64 build 19041")), qPrintable(other));
    QVERIFY(page.noteLabel()->text().contains(QStringLiteral("No file server is asked")));
}

void TestRestoreSourcesPage::orderIsKeptBySave()
{
    // dvd and xp are never created, yet addSource accepts them below; being there is not required
    // to be listed.
    const QStringList three{path(QStringLiteral("install.wim")), path(QStringLiteral("dvd")),
                            path(QStringLiteral("xp"))};
    {
        RestoreSourcesPage page;
        for (const QString &source : three)
            QVERIFY(page.addSource(source));
        // Stored without the trailing slash, as the expected list shows.
        QVERIFY(page.addServer(QStringLiteral("http://mirror.lan/fw/")));
        QVERIFY(page.addServer(QStringLiteral("https://files.example/base")));
        // The last source up to the top, the first server down to the end, the middle source out.
        page.serverList()->setCurrentRow(-1);
        // Each move is made while only one list has a current row. Traced for the sources:
        // install, dvd, xp; xp up twice gives xp, install, dvd; the third move stays; removing row
        // 1 leaves xp, dvd.
        page.sourceList()->setCurrentRow(2);
        page.moveCurrent(-1);
        page.moveCurrent(-1);
        page.moveCurrent(-1); // already at the top: stays
        page.sourceList()->setCurrentRow(1);
        page.removeCurrent();
        page.sourceList()->setCurrentRow(-1);
        // For the servers: mirror, files; mirror down one gives files, mirror.
        page.serverList()->setCurrentRow(0);
        page.moveCurrent(1);
        // Saved inside the block, so the page is destroyed before the settings are read.
        page.save();
    }
    const QStringList sources{three.at(2), three.at(1)};
    const QStringList servers{QStringLiteral("https://files.example/base"), QStringLiteral("http://mirror.lan/fw")};
    QCOMPARE(RestoreSettings::sources(), sources);
    QCOMPARE(RestoreSettings::servers(), servers);
    // A new page shows what was kept.
    RestoreSourcesPage again;
    QCOMPARE(again.sources(), sources);
    QCOMPARE(again.servers(), servers);
}

void TestRestoreSourcesPage::serverUrlsAreChecked_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("taken");
    // Only http and https URLs with a host are taken, whatever the path.
    QTest::newRow("http") << QStringLiteral("http://127.0.0.1:8080/base") << true;
    QTest::newRow("https") << QStringLiteral("https://files.example") << true;
    QTest::newRow("ftp") << QStringLiteral("ftp://files.example/base") << false;
    QTest::newRow("a file") << QStringLiteral("file:///srv/base") << false;
    QTest::newRow("no host") << QStringLiteral("http://") << false;
    QTest::newRow("words") << QStringLiteral("my mirror") << false;
}

void TestRestoreSourcesPage::serverUrlsAreChecked()
{
    QFETCH(QString, url);
    QFETCH(bool, taken);
    RestoreSourcesPage page;
    QCOMPARE(page.addServer(url), taken);
    // A refused URL is not added to the list.
    QCOMPARE(page.servers().size(), taken ? 1 : 0);
}

void TestRestoreSourcesPage::settingsPageOpensIt()
{
    StartupPage settings;
    auto *open = settings.findChild<QPushButton *>(QStringLiteral("pushButton_restoreFrom"));
    QVERIFY(open);
    open->click();
    // The page is a child of the settings page, which is how the single-instance check below finds
    // it.
    auto *part = settings.findChild<RestoreSourcesPage *>();
    QVERIFY(part);
    QVERIFY(part->window()->isVisible());
    // Asked again, the open one comes forward: there is never a second.
    open->click();
    QCOMPARE(settings.findChildren<RestoreSourcesPage *>().size(), 1);
    // Save closes it.
    part->findChild<QPushButton *>(QStringLiteral("pushButton_save"))->click();
    // Polled, because the page is not necessarily gone at the moment Save is clicked.
    QTRY_VERIFY(settings.findChildren<RestoreSourcesPage *>().isEmpty());
}

QTEST_MAIN(TestRestoreSourcesPage)
#include "tst_restoresourcespage.moc"

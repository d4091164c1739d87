// The startup items page on a real target: rows in store order with their icons, places and switches, dead
// entries marked and removable after a backup, Refresh, Save that is offered only after a switch was flipped,
// and failures that are named on the page while Save stays available.
#include "core/global.h"
#include "pages/cregrow_com.h"
#include "pages/startuppage.h"
#include "platform/platform.h"
#include "registry/registrywritelock.h"
#include "support/hivefile.h"
#include "support/pewriter.h"
#include "support/targetbuilder.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using platform::RegRoot;

namespace {

// The Run key as a path inside a hive, used under both the current user and the local machine. Its
// first nine characters, "SOFTWARE\", are dropped with mid(9) when reading the software hive file,
// whose root already stands for SOFTWARE; that leaves "Microsoft\Windows\CurrentVersion\Run".
const QString kRun = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
// Where switched-off entries are kept, each as a subkey holding the values command, hkey, key and
// item that init() writes for Updater.
const QString kStore = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSConfig\\startupreg");

// hivexsh's listing of one key as one text.
QString hivexshValues(const QString &hive, const QString &key)
{
    // The lines are joined with newlines, so a key with no values compares equal to QString(). The
    // tests expect "<missing>" for a key that is absent, and backslashes in values appear doubled.
    return testsupport::hivexshValues(hive, key).join(QLatin1Char('\n'));
}

// Each list item carries its row as an item widget. qobject_cast yields nullptr if that widget is
// not a CRegRow_Com.
CRegRow_Com *row(StartupPage &page, int i)
{
    return qobject_cast<CRegRow_Com *>(page.list()->itemWidget(page.list()->item(i)));
}

// Finds the row's label by object name: "name", "key", "command", "location" or "state".
QString rowText(CRegRow_Com *r, const char *name) { return r->findChild<QLabel *>(QLatin1String(name))->text(); }

// QIcon has no equality, so a switch's state is judged by rendering its icon and the resource at
// the same 56x24 size and comparing the images.
bool showsImage(QPushButton *button, const QString &resource)
{
    return button->icon().pixmap(56, 24).toImage() == QIcon(resource).pixmap(56, 24).toImage();
}

} // namespace

// Tests the startup page against a target built fresh for each test, with one enabled Run entry
// whose program has an icon and one switched-off entry whose program is gone.
class TestStartupPage : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test. The target is only described here; each test calls write() itself, so
    // a test can add files or values first.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_builder = std::make_unique<TargetBuilder>(m_dir->path());
        m_builder->useWindows(TargetBuilder::Windows7ProSP1x64);
        // An opaque 32x32 icon with a single pixel set to 0. rowsInStoreOrder finds that
        // transparent pixel at (0, 0), which proves the row shows this program's own icon.
        QVector<quint32> pixels(32 * 32, 0xFF00B450);
        pixels[0] = 0;
        PeWriter tray;
        tray.icons = {PeWriter::iconBitmap(32, 32, 32, pixels)};
        // The icon's program is written where the target's C: drive maps on the host.
        QVERIFY(tray.write(m_builder->hostPath(QStringLiteral("C:\\Program Files\\Tray\\tray.exe"))));
        // The command quotes the program path and adds an argument, so the page must split off the
        // program to find its icon.
        m_builder->setString(RegRoot::CurrentUser, kRun, QStringLiteral("Tray"),
                             QStringLiteral("\"C:\\Program Files\\Tray\\tray.exe\" /background"));
        // Updater is switched off: command is its data, while hkey, key and item tell where it
        // goes back to, as HKLM Run "Updater", when switched on.
        const QString off = kStore + QStringLiteral("\\Updater");
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("command"), QStringLiteral("C:\\Gone\\update.exe -q"));
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("hkey"), QStringLiteral("HKLM"));
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("key"), kRun);
        m_builder->setString(RegRoot::LocalMachine, off, QStringLiteral("item"), QStringLiteral("Updater"));
    }
    // The platform is pointed away from the target before the builder and the directory holding
    // its hives are deleted.
    void cleanup()
    {
        TargetBuilder::deactivate();
        m_builder.reset();
        m_dir.reset();
    }

    // The Run entry first with the "open" switch and its program's icon; the disabled one last with "dis"
    // and an empty icon cell, since its program is not there.
    void rowsInStoreOrder()
    {
        // The hives must be on disk before activate() points the platform at them. The page reads
        // the stores when it is constructed, so it is built after activate().
        QVERIFY(m_builder->write());
        m_builder->activate();
        StartupPage page;
        QCOMPARE(page.list()->count(), 2);
        CRegRow_Com *on = row(page, 0);
        CRegRow_Com *off = row(page, 1);
        QCOMPARE(rowText(on, "name"), QStringLiteral("Tray"));
        QCOMPARE(rowText(on, "key"), kRun);
        QCOMPARE(rowText(on, "command"), QStringLiteral("\"C:\\Program Files\\Tray\\tray.exe\" /background"));
        QVERIFY(showsImage(on->switchButton(), QStringLiteral(":/option/open")));
        const QPixmap icon = on->findChild<QLabel *>(QStringLiteral("icon"))->pixmap(Qt::ReturnByValue);
        QCOMPARE(icon.size(), QSize(32, 32));
        QCOMPARE(icon.toImage().pixel(1, 1), 0xFF00B450u);
        QCOMPARE(icon.toImage().pixel(0, 0), 0u);
        QCOMPARE(rowText(off, "name"), QStringLiteral("Updater"));
        QVERIFY(showsImage(off->switchButton(), QStringLiteral(":/option/dis")));
        QVERIFY(off->findChild<QLabel *>(QStringLiteral("icon"))->pixmap(Qt::ReturnByValue).isNull());
        // No switch has been flipped yet, so Save is not offered.
        QVERIFY(!page.applyButton()->isEnabled());

        // Screenshots are taken only when this variable names a directory.
        if (qEnvironmentVariableIsSet("FIXWARDEN_SCREENSHOTS"))
            page.grab().save(qEnvironmentVariable("FIXWARDEN_SCREENSHOTS") + QStringLiteral("/startuppage.png"));
    }

    // Any click offers Save, even one that puts a row back; Save moves both entries and is then withdrawn.
    void switchesAndSave()
    {
        QVERIFY(m_builder->write());
        m_builder->activate();
        StartupPage page;
        QTest::mouseClick(row(page, 0)->switchButton(), Qt::LeftButton);
        QVERIFY(showsImage(row(page, 0)->switchButton(), QStringLiteral(":/option/dis")));
        QVERIFY(page.applyButton()->isEnabled());
        // The second click puts Tray back to on, yet Save stays enabled: the page tracks clicks,
        // not the net change.
        QTest::mouseClick(row(page, 0)->switchButton(), Qt::LeftButton);
        QVERIFY(showsImage(row(page, 0)->switchButton(), QStringLiteral(":/option/open")));
        QVERIFY(page.applyButton()->isEnabled());
        // Tray goes off again and Updater comes on, so Save moves one entry each way.
        QTest::mouseClick(row(page, 0)->switchButton(), Qt::LeftButton);
        QTest::mouseClick(row(page, 1)->switchButton(), Qt::LeftButton);

        QTest::mouseClick(page.applyButton(), Qt::LeftButton);
        QVERIFY(!page.applyButton()->isEnabled());
        QVERIFY(page.messageLabel()->text().isEmpty());
        const QString software = m_builder->hivePath(TargetBuilder::Software);
        // Tray has left the user's Run key, and its stored copy records that it came from HKCU.
        QCOMPARE(hivexshValues(m_builder->hivePath(TargetBuilder::User), kRun), QString());
        QVERIFY(hivexshValues(software, kStore.mid(9) + QStringLiteral("\\Tray")).contains("\"hkey\"=\"HKCU\""));
        QCOMPARE(hivexshValues(software, kStore.mid(9) + QStringLiteral("\\Updater")), QStringLiteral("<missing>"));
        // Updater's store subkey is gone and its command is back in the machine Run key.
        QCOMPARE(hivexshValues(software, kRun.mid(9)), QStringLiteral("\"Updater\"=\"C:\\\\Gone\\\\update.exe -q\""));
    }

    // What cannot be saved is named in one message, and Save stays enabled for another try.
    void failuresNamed_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        // Both rows touch the software hive, because Tray's switched-off copy goes into the store
        // there, so a dirty hive names both entries.
        QTest::newRow("read-only machine hive") << "dirty" << "Could not change: Tray, Updater";
        // A directory made at the hive's path plus ".fixwarden-new" must end in "Nothing was
        // saved" rather than a partial save.
        QTest::newRow("commit fails") << "commit" << "Nothing was saved: cannot write SOFTWARE";
    }
    void failuresNamed()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QVERIFY(m_builder->write());
        const QString software = m_builder->hivePath(TargetBuilder::Software);
        // The fault is set up before activate(), so the page sees it from the start.
        if (fault == QLatin1String("dirty"))
            QVERIFY(testsupport::markHiveDirty(software));
        else
            QVERIFY(QDir().mkpath(software + QStringLiteral(".fixwarden-new/blocker")));
        m_builder->activate();
        // The user hive is writable in both cases. Comparing it afterwards shows that Tray was not
        // taken out of HKCU when its move into the store could not complete.
        const QString userBefore = hivexshValues(m_builder->hivePath(TargetBuilder::User), kRun);

        StartupPage page;
        QTest::mouseClick(row(page, 0)->switchButton(), Qt::LeftButton);
        QTest::mouseClick(row(page, 1)->switchButton(), Qt::LeftButton);
        QTest::mouseClick(page.applyButton(), Qt::LeftButton);
        QVERIFY2(page.messageLabel()->text().startsWith(message), qPrintable(page.messageLabel()->text()));
        QVERIFY(page.applyButton()->isEnabled());
        QCOMPARE(hivexshValues(m_builder->hivePath(TargetBuilder::User), kRun), userBefore);
        QVERIFY(hivexshValues(software, kStore.mid(9) + QStringLiteral("\\Updater")).contains("\"item\"=\"Updater\""));

        if (qEnvironmentVariableIsSet("FIXWARDEN_SCREENSHOTS"))
            page.grab().save(qEnvironmentVariable("FIXWARDEN_SCREENSHOTS") + QStringLiteral("/startuppage-%1.png").arg(fault));
    }

    // The registry clean removed an entry the page still shows switched on: Save of another row does not
    // put it back.
    void removedEntryNotPutBack()
    {
        QVERIFY(m_builder->write());
        m_builder->activate();
        StartupPage page;
        // Tray is deleted and committed behind the page's back, while its row still shows it on.
        QVERIFY(platform::registry().deleteValue(RegRoot::CurrentUser, kRun, QStringLiteral("Tray")));
        QVERIFY(platform::registry().commit());
        // Only Updater is switched. Saving must not write Tray back from the page's stale row, so
        // the user Run key stays empty.
        QTest::mouseClick(row(page, 1)->switchButton(), Qt::LeftButton);
        QTest::mouseClick(page.applyButton(), Qt::LeftButton);
        QCOMPARE(page.messageLabel()->text(), QString());
        QCOMPARE(hivexshValues(m_builder->hivePath(TargetBuilder::User), kRun), QString());
        QCOMPARE(hivexshValues(m_builder->hivePath(TargetBuilder::Software), kRun.mid(9)),
                 QStringLiteral("\"Updater\"=\"C:\\\\Gone\\\\update.exe -q\""));
    }

    // Save while the registry clean runs writes nothing, says why, and stays available.
    void noSaveDuringTheClean()
    {
        QVERIFY(m_builder->write());
        m_builder->activate();
        const QString user = hivexshValues(m_builder->hivePath(TargetBuilder::User), kRun);
        StartupPage page;
        QTest::mouseClick(row(page, 0)->switchButton(), Qt::LeftButton);
        {
            // While this lock is held, Save must refuse. ignoreMessage also makes the test fail if
            // the expected warning is never logged.
            const RegistryWriteLock clean;
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("registry clean is running")));
            QTest::mouseClick(page.applyButton(), Qt::LeftButton);
            QVERIFY2(page.messageLabel()->text().startsWith(
                         QStringLiteral("Nothing was saved: the registry clean is running")),
                     qPrintable(page.messageLabel()->text()));
            QVERIFY(page.applyButton()->isEnabled());
            QCOMPARE(hivexshValues(m_builder->hivePath(TargetBuilder::User), kRun), user);
        }
        // With the lock released at the end of the scope, the same pending switch saves on the
        // next click and the message clears.
        QTest::mouseClick(page.applyButton(), Qt::LeftButton);
        QCOMPARE(page.messageLabel()->text(), QString());
        QCOMPARE(hivexshValues(m_builder->hivePath(TargetBuilder::User), kRun), QString());
    }

    // Each row says where its entry lives; the row whose program is gone says "file not found" and keeps
    // an empty icon cell, a program without an icon of its own shows the generic program icon.
    void rowsTellLocationAndMissing()
    {
        // Plain has no icon of its own and sits in the machine Run key, so rows come out in this
        // order: this user, all users, switched off.
        QVERIFY(m_builder->addFile(QStringLiteral("C:\\Tools\\plain.exe")));
        m_builder->setString(RegRoot::LocalMachine, kRun, QStringLiteral("Plain"),
                             QStringLiteral("C:\\Tools\\plain.exe"));
        QVERIFY(m_builder->write());
        m_builder->activate();
        StartupPage page;
        QCOMPARE(page.list()->count(), 3);
        const struct {
            const char *name;
            const char *location;
            bool missing;
        } expected[] = {{"Tray", "this user", false}, {"Plain", "all users", false}, {"Updater", "switched off", true}};
        for (int i = 0; i < 3; ++i) {
            CRegRow_Com *r = row(page, i);
            QCOMPARE(rowText(r, "name"), QLatin1String(expected[i].name));
            QCOMPARE(rowText(r, "location"), QLatin1String(expected[i].location));
            QLabel *state = r->findChild<QLabel *>(QStringLiteral("state"));
            QCOMPARE(state->text(), expected[i].missing ? QStringLiteral("file not found") : QString());
            // isVisibleTo checks visibility relative to the row, because the page itself is never
            // shown here.
            QCOMPARE(state->isVisibleTo(r), expected[i].missing);
        }
        QCOMPARE(row(page, 2)->findChild<QLabel *>(QStringLiteral("state"))->toolTip(),
                 QStringLiteral("C:\\Gone\\update.exe is not there"));
        const QPixmap generic = row(page, 1)->findChild<QLabel *>(QStringLiteral("icon"))->pixmap(Qt::ReturnByValue);
        QVERIFY(!generic.isNull());
        // The generic icon is the style's file icon at the same 32x32 size.
        QCOMPARE(generic.toImage(), QApplication::style()->standardIcon(QStyle::SP_FileIcon).pixmap(32, 32).toImage());
    }

    // Remove is offered for a dead entry only, Open file location for a program that is there. Removing
    // the dead entry saves its .reg backup first, names it on the page and drops the row; an unsaved switch
    // of another row survives the rebuilt list.
    void removeDeadEntry()
    {
        QVERIFY(m_builder->write());
        m_builder->activate();
        QTemporaryDir programFolder;
        // The .reg backup is written under RegBackup in this folder. The global is cleared after
        // the click so it does not carry into later tests.
        Global::strCurrentPath = programFolder.path();
        StartupPage page;
        // Tray's program exists, so Open file location is offered and Remove is not. Updater's row
        // below is the reverse.
        page.list()->setCurrentRow(0);
        QVERIFY(page.openLocationButton()->isEnabled());
        QVERIFY(!page.removeButton()->isEnabled());
        // An unsaved switch of Tray, made before the list is rebuilt by the removal.
        QTest::mouseClick(row(page, 0)->switchButton(), Qt::LeftButton);
        page.list()->setCurrentRow(1);
        QVERIFY(!page.openLocationButton()->isEnabled());
        QVERIFY(page.removeButton()->isEnabled());

        QTest::mouseClick(page.removeButton(), Qt::LeftButton);
        Global::strCurrentPath.clear();
        QCOMPARE(page.list()->count(), 1);
        QCOMPARE(rowText(row(page, 0), "name"), QStringLiteral("Tray"));
        // After the rebuild Tray still shows off and Save is still offered.
        QVERIFY(showsImage(row(page, 0)->switchButton(), QStringLiteral(":/option/dis")));
        QVERIFY(page.applyButton()->isEnabled());
        // Exactly one backup file is written, and the page's message names it.
        const QStringList backups = QDir(programFolder.path() + QStringLiteral("/RegBackup")).entryList(QDir::Files);
        QCOMPARE(backups.size(), 1);
        QVERIFY2(page.messageLabel()->text().startsWith(QStringLiteral("Removed Updater."))
                     && page.messageLabel()->text().contains(backups.first()),
                 qPrintable(page.messageLabel()->text()));
        // The removal is written at once, without waiting for Save.
        QCOMPARE(
            hivexshValues(m_builder->hivePath(TargetBuilder::Software), kStore.mid(9) + QStringLiteral("\\Updater")),
            QStringLiteral("<missing>"));

        if (qEnvironmentVariableIsSet("FIXWARDEN_SCREENSHOTS"))
            page.grab().save(qEnvironmentVariable("FIXWARDEN_SCREENSHOTS")
                             + QStringLiteral("/startuppage-removed.png"));
    }

    // Refresh reads the stores again: an entry another program added appears, a switch not saved is dropped.
    void refreshRereads()
    {
        QVERIFY(m_builder->write());
        m_builder->activate();
        StartupPage page;
        QTest::mouseClick(row(page, 0)->switchButton(), Qt::LeftButton);
        // Another program adds "Later" to the user Run key. After Refresh it sits between Tray and
        // the switched-off Updater.
        QVERIFY(platform::registry().setString(RegRoot::CurrentUser, kRun, QStringLiteral("Later"),
                                               QStringLiteral("C:\\later.exe")));
        QVERIFY(platform::registry().commit());
        QTest::mouseClick(page.refreshButton(), Qt::LeftButton);
        QCOMPARE(page.list()->count(), 3);
        QCOMPARE(rowText(row(page, 1), "name"), QStringLiteral("Later"));
        // The unsaved switch of Tray is dropped and Save is withdrawn.
        QVERIFY(showsImage(row(page, 0)->switchButton(), QStringLiteral(":/option/open")));
        QVERIFY(!page.applyButton()->isEnabled());
    }

private:
    // Recreated for each test. The builder writes under this directory, so cleanup() resets the
    // builder first.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TargetBuilder> m_builder;
};

QTEST_MAIN(TestStartupPage)
#include "tst_startuppage.moc"

// The ignore list's part of the settings page, as a user meets it under the offscreen platform: the
// entries as the settings hold them, Remove, and a damaged list that is named instead of passed over.

#include "core/global.h"
#include "core/ignorelist.h"
#include "pages/ignorelistpanel.h"
#include "support/testedition.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Each test slot runs in a fresh temporary folder that is both the current directory and the data
// folder, so the ignore list it sees starts from that folder's settings.
class TstIgnoreListPanel final : public QObject {
    Q_OBJECT

private:
    // Replaced in init, which deletes the previous test's folder along with its settings file.
    QScopedPointer<QTemporaryDir> m_dir;

private slots:
    void init()
    {
        Global::resetForTests();
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        // Relative settings paths, such as option.ini in damagedListIsNamed, resolve against this
        // folder.
        QVERIFY(QDir::setCurrent(m_dir->path()));
        Global::setDataFolder(m_dir->path());
        TestEdition::useDataPath(m_dir->path() + QStringLiteral("/data"));
        // Reloaded after the folder change, so the list comes from this folder's settings and not
        // from the previous test's.
        IgnoreList::reload();
    }

    void cleanup()
    {
        // Moves off the temporary folder before it is deleted by the next init or at exit.
        Global::setDataFolder(QString());
        Global::resetForTests();
        QDir::setCurrent(QDir::tempPath());
    }

    void listsAndRemoves()
    {
        const QString markup = QStringLiteral("disk:C:\\Temp\\<b>bold</b>.tmp");
        const QString value = QStringLiteral("registry:HKLM\\SOFTWARE\\Foo\\\\Updater");
        QVERIFY(IgnoreList::add(markup));
        QVERIFY(IgnoreList::add(value));
        IgnoreListPanel panel;
        panel.show();
        QCOMPARE(panel.list()->count(), 2);
        QCOMPARE(panel.list()->item(0)->text(), markup);
        // Nothing is selected yet, so Remove stays disabled until row 0 is selected below.
        QVERIFY(!panel.removeButton()->isEnabled());
        QVERIFY(panel.problemLabel()->isHidden());

        panel.list()->item(0)->setSelected(true);
        QVERIFY(panel.removeButton()->isEnabled());
        QTest::mouseClick(panel.removeButton(), Qt::LeftButton);
        // Removing row 0, the markup entry, leaves only value in the settings.
        QCOMPARE(IgnoreList::entries(), QStringList{value});
        QCOMPARE(panel.list()->count(), 1);

        // Entries added elsewhere (the result list) show when the page is shown again.
        QVERIFY(IgnoreList::add(markup));
        // Showing the panel again rereads the list, so the count goes from 1 back to 2.
        panel.hide();
        panel.show();
        QCOMPARE(panel.list()->count(), 2);
    }

    void damagedListIsNamed()
    {
        {
            QSettings settings(QStringLiteral("option.ini"), QSettings::IniFormat);
            // A JSON array cut off after its first element and a trailing comma, so it cannot be
            // parsed.
            settings.setValue(QStringLiteral("Option/IgnoreList"), QStringLiteral("[\"disk:C:\\\\a.tmp\", "));
        }
        // Must be registered before reload emits the warning; if the warning never comes, the test
        // fails.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("ignore list in the settings is damaged")));
        IgnoreList::reload();
        IgnoreListPanel panel;
        panel.show();
        QVERIFY(panel.problemLabel()->isVisible());
        QVERIFY(panel.problemLabel()->text().contains(QStringLiteral("set aside")));
        // The readable first element is not kept either: the damaged list yields no entries.
        QCOMPARE(panel.list()->count(), 0);
    }
};

QTEST_MAIN(TstIgnoreListPanel)
#include "tst_ignorelistpanel.moc"

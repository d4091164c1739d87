// The ignore list kept with the settings: identities compared as Windows compares names, a list that
// survives a restart, a damaged list set aside without costing the other settings, and the command line's
// file of identities.

#include "core/global.h"
#include "core/ignorelist.h"
#include "support/testedition.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString iniValue(const QString &file, const QString &key)
{
    QSettings settings(file, QSettings::IniFormat);
    return settings.value(QStringLiteral("Option/") + key).toString();
}

void setIniValue(const QString &file, const QString &key, const QString &value)
{
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(QStringLiteral("Option/") + key, value);
}

} // namespace

class TstIgnoreList final : public QObject {
    Q_OBJECT

private:
    QScopedPointer<QTemporaryDir> m_dir;
    QString localIni() const { return m_dir->path() + QStringLiteral("/program/option.ini"); }
    QString sharedIni() const { return m_dir->path() + QStringLiteral("/data/fixwarden/option.ini"); }

private slots:
    void init()
    {
        Global::resetForTests();
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("program")));
        QVERIFY(QDir::setCurrent(m_dir->path() + QStringLiteral("/program")));
        Global::setDataFolder(m_dir->path() + QStringLiteral("/program"));
        TestEdition::useDataPath(m_dir->path() + QStringLiteral("/data"));
        IgnoreList::clearExtra();
        IgnoreList::reload();
    }

    void cleanup()
    {
        Global::setDataFolder(QString());
        Global::resetForTests();
        QDir::setCurrent(QDir::tempPath());
    }

    // What counts as the same finding: letter case never tells two apart, '/' and '\' do not in a file
    // path; a registry value is not its key, and a key path's '/' is its own.
    void identitiesMatchAsWindowsNames_data()
    {
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("found");
        QTest::addColumn<bool>("ignored");
        const QString value = IgnoreList::registryIdentity(QStringLiteral("HKLM"), QStringLiteral("SOFTWARE\\Foo"),
                                                           QStringLiteral("C:\\App\\a.exe"), true);
        QTest::newRow("file, other case") << IgnoreList::diskIdentity(QStringLiteral("C:\\Temp\\A.TMP"))
                                          << IgnoreList::diskIdentity(QStringLiteral("c:\\temp\\a.tmp")) << true;
        QTest::newRow("file, slashes") << QStringLiteral("system:C:/Windows/System32/x.dll")
                                       << IgnoreList::systemIdentity(QStringLiteral("C:\\Windows\\System32\\x.dll"))
                                       << true;
        QTest::newRow("same path, other category") << IgnoreList::diskIdentity(QStringLiteral("C:\\x.dll"))
                                                   << IgnoreList::systemIdentity(QStringLiteral("C:\\x.dll")) << false;
        QTest::newRow("value, other case") << value.toUpper() << value << true;
        QTest::newRow("value is not its key")
            << value
            << IgnoreList::registryIdentity(QStringLiteral("HKLM"), QStringLiteral("SOFTWARE\\Foo\\C:\\App\\a.exe"),
                                            QString(), false)
            << false;
        QTest::newRow("default value is not the key")
            << IgnoreList::registryIdentity(QStringLiteral("HKLM"), QStringLiteral("SOFTWARE\\Foo"), QString(), true)
            << IgnoreList::registryIdentity(QStringLiteral("HKLM"), QStringLiteral("SOFTWARE\\Foo"), QString(), false)
            << false;
        QTest::newRow("slash in a key name is its own")
            << QStringLiteral("registry:HKLM\\SOFTWARE\\a/b")
            << IgnoreList::registryIdentity(QStringLiteral("HKLM"), QStringLiteral("SOFTWARE\\a\\b"), QString(), false)
            << false;
    }

    void identitiesMatchAsWindowsNames()
    {
        QFETCH(QString, kept);
        QFETCH(QString, found);
        QFETCH(bool, ignored);
        QVERIFY(IgnoreList::add(kept));
        QCOMPARE(IgnoreList::isIgnored(found), ignored);
    }

    // Added and removed through the list, kept in both copies of the settings and read back after a restart.
    void listOutlivesTheRun()
    {
        const QString a = IgnoreList::diskIdentity(QStringLiteral("C:\\Temp\\a, b.tmp"));
        const QString b = QStringLiteral("registry:HKCU\\Software\\\"Quoted\"\\\\=value");
        QVERIFY(IgnoreList::add(a));
        QVERIFY(IgnoreList::add(b));
        QVERIFY(IgnoreList::add(a.toUpper())); // there already
        QCOMPARE(IgnoreList::entries(), (QStringList{a, b}));
        QVERIFY(!iniValue(sharedIni(), QStringLiteral("IgnoreList")).isEmpty());

        IgnoreList::reload();
        QCOMPARE(IgnoreList::entries(), (QStringList{a, b}));
        QVERIFY(IgnoreList::remove(a.toLower()));
        IgnoreList::reload();
        QCOMPARE(IgnoreList::entries(), QStringList{b});
        QVERIFY(IgnoreList::problem().isEmpty());

        QString why;
        QVERIFY(!IgnoreList::add(QStringLiteral("disk:C:\\a\nb"), &why));
        QVERIFY(!why.isEmpty());
        QCOMPARE(IgnoreList::entries(), QStringList{b});
    }

    // A damaged list is reported and set aside under its own key; what of it could be read is kept, and the
    // other settings are untouched.
    void damagedListIsSetAside_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("cut short") << "[\"disk:C:\\\\a.tmp\", \"dis" << QStringList();
        QTest::newRow("not a list") << "{\"disk\": 1}" << QStringList();
        QTest::newRow("binary") << QString::fromLatin1("\x01\x02garbage\xff") << QStringList();
        QTest::newRow("some entries no finding")
            << "[\"disk:C:\\\\a.tmp\", 7, \"nothing\", \"system:\", \"registry:HKLM\\\\x\"]"
            << QStringList{QStringLiteral("disk:C:\\a.tmp"), QStringLiteral("registry:HKLM\\x")};
    }

    void damagedListIsSetAside()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, kept);
        setIniValue(localIni(), QStringLiteral("IgnoreList"), stored);
        setIniValue(localIni(), QStringLiteral("LastScanResult_RegErr"), QStringLiteral("4"));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("ignore list in the settings is damaged")));
        IgnoreList::reload();
        QVERIFY(!IgnoreList::problem().isEmpty());
        QCOMPARE(IgnoreList::entries(), kept);
        QCOMPARE(iniValue(localIni(), QStringLiteral("IgnoreListDamaged")), stored);
        QCOMPARE(iniValue(localIni(), QStringLiteral("LastScanResult_RegErr")), QStringLiteral("4"));
        // Set aside once: the list written back reads cleanly.
        IgnoreList::reload();
        QVERIFY(IgnoreList::problem().isEmpty());
        QCOMPARE(IgnoreList::entries(), kept);
    }

    // The command line's file: comments and blank lines skipped, Windows line ends taken; a line that is no
    // identity, or a file that cannot be read, refuses the whole file with the line named.
    void fileOfIdentities_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("identities");
        QTest::addColumn<QString>("error");
        QTest::newRow("comments and CRLF")
            << QByteArray("# kept\r\n\r\ndisk:C:\\a.tmp\r\nsystem:C:\\x.dll\n")
            << QStringList{QStringLiteral("disk:C:\\a.tmp"), QStringLiteral("system:C:\\x.dll")} << QString();
        QTest::newRow("a bare path") << QByteArray("disk:C:\\a.tmp\nC:\\b.tmp\n") << QStringList() << "line 2";
        QTest::newRow("unknown category") << QByteArray("memory:0x1000\n") << QStringList() << "line 1";
        QTest::newRow("missing file") << QByteArray() << QStringList() << "cannot read";
    }

    void fileOfIdentities()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, identities);
        QFETCH(QString, error);
        const QString path = m_dir->path() + QStringLiteral("/keep.txt");
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        QStringList read;
        QString why;
        QCOMPARE(IgnoreList::readFile(path, &read, &why), error.isEmpty());
        QCOMPARE(read, identities);
        QVERIFY2(why.contains(error), qPrintable(why));
        IgnoreList::addExtra(read);
        for (const QString &identity : identities)
            QVERIFY(IgnoreList::isIgnored(identity));
        // A run's own entries are never written to the settings.
        QVERIFY(IgnoreList::entries().isEmpty());
        IgnoreList::clearExtra();
    }
};

QTEST_GUILESS_MAIN(TstIgnoreList)
#include "tst_ignorelist.moc"

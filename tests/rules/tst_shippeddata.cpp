// Checks over the data the program ships in its folder: the rule database compiled from data/rules and the
// check lists of every edition. A bad row or list here silently breaks (or endangers) the scans on one
// Windows version, so every row and every list is checked, not just a sample.

#include "rules/cdiskscanconfig.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QtTest>

namespace {

const QString kProgramDir = QStringLiteral(FIXWARDEN_PROGRAM_DIR);
const QString kConnection = QStringLiteral("shipped-rules");

struct Pair {
    int code;
    int id;
    int cpu;
};
const Pair kPairs[] = {
    {510, 51, 0}, {521, 52, 1}, {600, 60, 0}, {601, 60, 1}, {610, 61, 0}, {611, 61, 1},
    {620, 62, 0}, {621, 62, 1}, {630, 63, 0}, {631, 63, 1}, {1000, 100, 0}, {1001, 100, 1},
};

bool isXp(int platformId) { return platformId == 51 || platformId == 52; }

// Variables every installation of the version sets (XP has no LOCALAPPDATA or ProgramData).
QStringList knownVariables(int platformId)
{
    QStringList names{QStringLiteral("SystemRoot"), QStringLiteral("windir"), QStringLiteral("SystemDrive"),
                      QStringLiteral("USERPROFILE"), QStringLiteral("ALLUSERSPROFILE"), QStringLiteral("APPDATA"),
                      QStringLiteral("TEMP"), QStringLiteral("TMP")};
    if (!isXp(platformId))
        names << QStringLiteral("LOCALAPPDATA") << QStringLiteral("ProgramData") << QStringLiteral("PUBLIC");
    return names;
}

// Folders where users keep their own files: no rule may point into one.
const QStringList kUserFolders{
    QStringLiteral("Documents"), QStringLiteral("My Documents"), QStringLiteral("Desktop"),
    QStringLiteral("Downloads"), QStringLiteral("Pictures"), QStringLiteral("My Pictures"),
    QStringLiteral("Music"), QStringLiteral("My Music"), QStringLiteral("Videos"), QStringLiteral("My Videos"),
    QStringLiteral("Favorites"), QStringLiteral("Contacts"), QStringLiteral("OneDrive"),
    QStringLiteral("Saved Games"), QStringLiteral("Links"), QStringLiteral("Searches")};

QSqlDatabase shippedDb() { return QSqlDatabase::database(kConnection, false); }

} // namespace

class TestShippedData final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void everyPairLoadsDiskAndRegistryRules_data();
    void everyPairLoadsDiskAndRegistryRules();
    void noRowsForUnknownPairs();
    void diskRulesAreSafe();
    void registryRulesAreWellFormed();
    void checkListsParse_data();
    void checkListsParse();
};

void TestShippedData::initTestCase()
{
    const QString dbPath = kProgramDir + QStringLiteral("/dedazada.db");
    QVERIFY2(QFile::exists(dbPath), qPrintable(dbPath + QStringLiteral(" is missing: build the fixwarden_data target")));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
    db.setDatabaseName(dbPath);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    QVERIFY2(db.open(), qPrintable(db.lastError().text()));
}

void TestShippedData::cleanupTestCase()
{
    shippedDb().close();
    QSqlDatabase::removeDatabase(kConnection);
}

void TestShippedData::everyPairLoadsDiskAndRegistryRules_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("platformId");
    QTest::addColumn<int>("platformCpu");
    for (const Pair &pair : kPairs)
        QTest::newRow(qPrintable(QString::number(pair.code))) << pair.code << pair.id << pair.cpu;
}

// Through the program's own loader, from the program folder, as a start-up on that Windows would.
void TestShippedData::everyPairLoadsDiskAndRegistryRules()
{
    QFETCH(int, code);
    QFETCH(int, platformId);
    QFETCH(int, platformCpu);

    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(kProgramDir));
    CDiskScanConfig::setVersionCodeForTests([code] { return code; });
    CDiskScanConfig *config = CDiskScanConfig::instance();
    const QList<TDiskScanInfo *> disk = *config->diskScanInfoList();
    const QList<TRegScanInfo *> reg = *config->regScanInfoList();
    QSet<int> checks;
    for (const TRegScanInfo *rule : reg) {
        QCOMPARE(rule->platform_id, platformId);
        QCOMPARE(rule->platform_cpu, platformCpu);
        checks.insert(rule->err_type);
    }
    for (const TDiskScanInfo *rule : disk) {
        QCOMPARE(rule->platform_id, platformId);
        QCOMPARE(rule->platform_cpu, platformCpu);
    }
    CDiskScanConfig::releaseInstance();
    CDiskScanConfig::setVersionCodeForTests({});
    QDir::setCurrent(oldCwd);

    QVERIFY(!disk.isEmpty());
    QVERIFY(!reg.isEmpty());
    // Every check of the registry scan has at least one rule on every version.
    for (int check = 1; check <= 8; ++check)
        QVERIFY2(checks.contains(check), qPrintable(QStringLiteral("no rule for check %1").arg(check)));
}

void TestShippedData::noRowsForUnknownPairs()
{
    for (const QString &table : {QStringLiteral("disk_scan_info"), QStringLiteral("reg_scan_info")}) {
        QSqlQuery query(shippedDb());
        QVERIFY2(query.exec(QStringLiteral("select platform_id, platform_cpu from ") + table),
                 qPrintable(query.lastError().text()));
        int rows = 0;
        while (query.next()) {
            ++rows;
            const int id = query.value(0).toInt();
            const int cpu = query.value(1).toInt();
            bool known = false;
            for (const Pair &pair : kPairs)
                known = known || (pair.id == id && pair.cpu == cpu);
            QVERIFY2(known, qPrintable(QStringLiteral("%1: row for %2/%3").arg(table).arg(id).arg(cpu)));
        }
        QVERIFY(rows > 0);
    }
}

void TestShippedData::diskRulesAreSafe()
{
    QSqlQuery query(shippedDb());
    QVERIFY2(query.exec(QStringLiteral("select platform_id, platform_name, desc_cn, desc_en, trash_path, ext_name, "
                                       "clean_all_flag, platform_cpu from disk_scan_info")),
             qPrintable(query.lastError().text()));
    const QRegularExpression variableForm(QStringLiteral("^%([A-Za-z]+)%\\\\(.+)$"));
    const QRegularExpression driveForm(QStringLiteral("^[A-Za-z]:\\\\(.+)$"));
    QHash<QString, int> seen;
    while (query.next()) {
        const int id = query.value(0).toInt();
        const QString path = query.value(4).toString();
        const QString ext = query.value(5).toString();
        const QString where = QStringLiteral("%1 (%2)").arg(path).arg(id);

        QVERIFY2(!query.value(1).toString().isEmpty(), qPrintable(where));
        QVERIFY2(!query.value(2).toString().isEmpty() && !query.value(3).toString().isEmpty(), qPrintable(where));

        // A known variable of that version, or a drive, and in both cases a literal folder after it: an unset
        // variable can then never turn the rule into the program folder or a drive root.
        QString rest;
        const QRegularExpressionMatch variable = variableForm.match(path);
        if (variable.hasMatch()) {
            QVERIFY2(knownVariables(id).contains(variable.captured(1), Qt::CaseInsensitive), qPrintable(where));
            rest = variable.captured(2);
        } else {
            const QRegularExpressionMatch drive = driveForm.match(path);
            QVERIFY2(drive.hasMatch(), qPrintable(where));
            rest = drive.captured(1);
        }
        QVERIFY2(!rest.contains(QLatin1Char('%')), qPrintable(where));   // one variable at most
        QVERIFY2(!rest.endsWith(QLatin1Char('\\')) && !rest.contains(QStringLiteral("\\\\")), qPrintable(where));
        for (const QString &part : rest.split(QLatin1Char('\\'))) {
            QVERIFY2(part != QStringLiteral("..") && part != QStringLiteral("."), qPrintable(where));
            QVERIFY2(!kUserFolders.contains(part, Qt::CaseInsensitive), qPrintable(where));
        }
        // A pattern rule with no pattern would find nothing.
        if (query.value(6).toInt() == 0)
            QVERIFY2(!ext.isEmpty() && !ext.split(QLatin1Char(';')).contains(QString()), qPrintable(where));

        const QString key = QStringLiteral("%1/%2|%3").arg(id).arg(query.value(7).toInt()).arg(path.toLower());
        QVERIFY2(!seen.contains(key), qPrintable(QStringLiteral("two rules for ") + where));
        seen.insert(key, 1);
    }
    QVERIFY(!seen.isEmpty());
}

void TestShippedData::registryRulesAreWellFormed()
{
    QSqlQuery query(shippedDb());
    QVERIFY2(query.exec(QStringLiteral("select platform_id, platform_cpu, err_type, desc_cn, desc_en, reg_path "
                                       "from reg_scan_info")),
             qPrintable(query.lastError().text()));
    const QRegularExpression keyForm(QStringLiteral("^(HKEY_LOCAL_MACHINE|HKEY_CURRENT_USER)\\\\([^\\\\]+(\\\\[^\\\\]+)*)$"));
    int rows = 0;
    while (query.next()) {
        ++rows;
        const int cpu = query.value(1).toInt();
        const int errType = query.value(2).toInt();
        const QString key = query.value(5).toString();
        const QString where = QStringLiteral("%1 (%2/%3, check %4)").arg(key).arg(query.value(0).toInt()).arg(cpu).arg(errType);

        QVERIFY2(errType >= 1 && errType <= 8, qPrintable(where));
        QVERIFY2(!query.value(3).toString().isEmpty() && !query.value(4).toString().isEmpty(), qPrintable(where));
        const QRegularExpressionMatch match = keyForm.match(key);
        QVERIFY2(match.hasMatch(), qPrintable(where));
        // The 32-bit copy of a key exists only on 64-bit Windows.
        if (key.contains(QStringLiteral("Wow6432Node"), Qt::CaseInsensitive))
            QCOMPARE(cpu, 1);
        // Checks that delete values whose file looks missing never read the 32-bit copies: their paths name
        // system32 for files that live in SysWOW64.
        if (errType != 4 && errType != 7 && errType != 8)
            QVERIFY2(!key.contains(QStringLiteral("Wow6432Node"), Qt::CaseInsensitive), qPrintable(where));
        // Leftover-software rules on a whole SOFTWARE key would flag every vendor key.
        if (errType == 8)
            QVERIFY2(match.captured(2).contains(QLatin1Char('\\')), qPrintable(where));
        // Windows Installer's own state is never a cleaning target.
        QVERIFY2(!key.contains(QStringLiteral("\\Classes\\Installer"), Qt::CaseInsensitive)
                     && !key.contains(QStringLiteral("\\Installer\\UserData"), Qt::CaseInsensitive),
                 qPrintable(where));
    }
    QVERIFY(rows > 0);
}

void TestShippedData::checkListsParse_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("is64");

    const struct {
        const char *family;
        const char *lists32;
        const char *lists64;
    } named[] = {
        {"winxp", "xpsp2_x86 xpsp3_x86_home xpsp3_x86", "xp_x64"},
        {"vista", "vista_x86_b vista_x86_e vista_x86_hb vista_x86_hp vista_x86_u vista_x86",
         "vista_x64_b vista_x64_hb vista_x64_hp"},
        {"win7", "win7_x86_home win7_x86_pro win7_x86_u win7_x86", "win7_x64_home win7_x64_pro win7_x64_u"},
        {"win8", "win8_x86_e win8_x86_pro win8_x86", "win8_x64_e win8_x64_pro win8_x64"},
        {"win8.1", "win8.1_x86_e win8.1_x86_pro", "win8.1_x64_e win8.1_x64_pro"},
        {"win10", "win10_x86_pro win10_x86_e win10_x86_h", "win10_x64_pro win10_x64_e win10_x64_h"},
    };
    for (const auto &entry : named) {
        for (int width = 0; width < 2; ++width) {
            const QString lists = QString::fromLatin1(width ? entry.lists64 : entry.lists32);
            for (const QString &list : lists.split(QLatin1Char(' ')))
                QTest::newRow(qPrintable(list)) << QString::fromLatin1(entry.family) << list + QStringLiteral(".txt")
                                                << bool(width);
        }
    }
}

void TestShippedData::checkListsParse()
{
    QFETCH(QString, family);
    QFETCH(QString, list);
    QFETCH(bool, is64);

    QFile file(QStringLiteral("%1/os/%2/%3").arg(kProgramDir, family, list));
    QVERIFY2(file.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(file.fileName()));
    QTextStream stream(&file);

    const QStringList knownSections{QStringLiteral("System32"), QStringLiteral("System32\\drivers"),
                                    QStringLiteral("SysWOW64")};
    const QRegularExpression fileName(QStringLiteral("^[A-Za-z0-9_.\\-]+\\.(dll|exe|sys|drv)$"));
    QString section;
    QHash<QString, QSet<QString>> names;   // section -> lower-case names
    int lineNo = 0;
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        ++lineNo;
        const QString where = QStringLiteral("%1:%2: %3").arg(list).arg(lineNo).arg(line);
        if (line.startsWith(QLatin1Char('['))) {
            // The reader takes the text between the first '[' and the first ']'.
            const int close = line.indexOf(QLatin1Char(']'));
            QVERIFY2(close == line.size() - 1, qPrintable(where));
            section = line.mid(1, close - 1);
            QVERIFY2(knownSections.contains(section), qPrintable(where));
            QVERIFY2(!names.contains(section), qPrintable(QStringLiteral("section twice: ") + where));
            names[section];
            continue;
        }
        // Before a section the reader would take the line as a path of its own; an empty line would name the
        // section folder itself.
        QVERIFY2(!section.isEmpty(), qPrintable(where));
        QVERIFY2(fileName.match(line).hasMatch(), qPrintable(where));
        QVERIFY2(!names[section].contains(line.toLower()), qPrintable(QStringLiteral("listed twice: ") + where));
        names[section].insert(line.toLower());
    }
    QVERIFY2(names.value(QStringLiteral("System32")).contains(QStringLiteral("kernel32.dll")), qPrintable(list));
    QVERIFY2(!names.value(QStringLiteral("System32\\drivers")).isEmpty(), qPrintable(list));
    // 32-bit Windows has no SysWOW64: a 32-bit list naming it would send every such file to be "restored".
    QCOMPARE(names.contains(QStringLiteral("SysWOW64")), is64);
    if (is64)
        QVERIFY(names.value(QStringLiteral("SysWOW64")).contains(QStringLiteral("kernel32.dll")));
    for (const QSet<QString> &section : names)
        QVERIFY(!section.isEmpty());
}

QTEST_GUILESS_MAIN(TestShippedData)
#include "tst_shippeddata.moc"

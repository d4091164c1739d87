// Checks over the data the program ships in its folder: the rule database compiled from data/rules and the
// check lists of every edition. A bad row or list here silently breaks (or endangers) the scans on one
// Windows version, so every row and every list is checked, not just a sample.

#include "core/editiondetection.h"
#include "core/engine.h"
#include "core/envexpand.h"
#include "core/global.h"
#include "rules/cdiskscanconfig.h"
#include "support/pewriter.h"
#include "support/targetbuilder.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QTemporaryDir>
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
    {620, 62, 0}, {621, 62, 1}, {630, 63, 0}, {631, 63, 1}, {1000, 100, 0}, {1001, 100, 1}, {1101, 110, 1},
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

// Profile folders whose names XP translates ("Lokale Einstellungen", "Datos de programa"): an XP rule that names
// one finds nothing on most languages.
const QStringList kLocalizedXpFolders{QStringLiteral("Local Settings"), QStringLiteral("Application Data"),
                                      QStringLiteral("Documents and Settings"), QStringLiteral("All Users"),
                                      QStringLiteral("My Documents"), QStringLiteral("Temporary Internet Files")};

// Files Windows cannot start without, or that depend on the hardware: on a running Windows they cannot be
// missing, and a copy from an edition's one server folder may not fit the installation it lands in.
const QSet<QString> kBootCritical{
    QStringLiteral("ntoskrnl.exe"), QStringLiteral("ntkrnlpa.exe"), QStringLiteral("ntkrnlmp.exe"),
    QStringLiteral("ntkrpamp.exe"), QStringLiteral("hal.dll"), QStringLiteral("halacpi.dll"),
    QStringLiteral("halaacpi.dll"), QStringLiteral("halmacpi.dll"), QStringLiteral("halapic.dll"),
    QStringLiteral("halmps.dll"), QStringLiteral("kdcom.dll"), QStringLiteral("bootvid.dll"), QStringLiteral("ci.dll"),
    QStringLiteral("winload.exe"), QStringLiteral("winresume.exe"), QStringLiteral("ntdll.dll"),
    QStringLiteral("kernel32.dll"), QStringLiteral("kernelbase.dll"), QStringLiteral("win32u.dll"), QStringLiteral("smss.exe"),
    QStringLiteral("csrss.exe"), QStringLiteral("wininit.exe"), QStringLiteral("winlogon.exe"),
    QStringLiteral("ntfs.sys"), QStringLiteral("fastfat.sys"), QStringLiteral("acpi.sys"), QStringLiteral("pci.sys"),
    QStringLiteral("atapi.sys"), QStringLiteral("ataport.sys"), QStringLiteral("pciide.sys"),
    QStringLiteral("pciidex.sys"), QStringLiteral("msahci.sys"), QStringLiteral("storahci.sys"),
    QStringLiteral("stornvme.sys"), QStringLiteral("storport.sys"), QStringLiteral("scsiport.sys"),
    QStringLiteral("disk.sys"), QStringLiteral("classpnp.sys"), QStringLiteral("partmgr.sys"),
    QStringLiteral("volmgr.sys"), QStringLiteral("volmgrx.sys"), QStringLiteral("volsnap.sys"),
    QStringLiteral("mountmgr.sys"), QStringLiteral("ftdisk.sys"), QStringLiteral("fltmgr.sys"),
    QStringLiteral("ksecdd.sys"), QStringLiteral("cng.sys"), QStringLiteral("wdf01000.sys"), QStringLiteral("clfs.sys")};

// A fixture installation of each version and width the rule database knows.
TargetBuilder::WindowsSpec specFor(int platformId, int cpu)
{
    TargetBuilder::WindowsSpec spec;
    switch (platformId) {
    case 51:
    case 52:
        spec = TargetBuilder::spec(TargetBuilder::WindowsXPHomeSP3x86);
        if (platformId == 52) {   // Professional x64 Edition, on the Server 2003 kernel
            spec.currentVersion = QStringLiteral("5.2");
            spec.buildNumber = QStringLiteral("3790");
            spec.csdVersion = QStringLiteral("Service Pack 2");
            spec.servicePackDword = 0x200;
            spec.productSuite = QStringList{QStringLiteral("Terminal Server")};
        }
        break;
    case 60: spec = TargetBuilder::spec(TargetBuilder::WindowsVistaUltimateSP2x64); break;
    case 61: spec = TargetBuilder::spec(TargetBuilder::Windows7ProSP1x64); break;
    case 62: spec = TargetBuilder::spec(TargetBuilder::Windows8Corex86); break;
    case 63: spec = TargetBuilder::spec(TargetBuilder::Windows81x64); break;
    case 110: spec = TargetBuilder::spec(TargetBuilder::Windows11Prox64); break;
    default: spec = TargetBuilder::spec(TargetBuilder::Windows10Homex64); break;
    }
    spec.architecture = cpu ? QStringLiteral("AMD64") : QStringLiteral("x86");
    return spec;
}

// Windows form, lower case, single backslashes, no trailing one: for comparing folders.
QString folderKey(QString path)
{
    path = QDir::cleanPath(path.replace(QLatin1Char('\\'), QLatin1Char('/'))).toLower();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// The sections of one shipped list, or an empty set when it cannot be read.
QSet<QString> listSections(const QString &path)
{
    QSet<QString> sections;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return sections;
    while (!file.atEnd()) {
        const QString line = QString::fromLatin1(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            sections.insert(line.mid(1, line.indexOf(QLatin1Char(']')) - 1));
    }
    return sections;
}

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
    void diskRulesStayOutOfUserFiles_data();
    void diskRulesStayOutOfUserFiles();
    void registryRulesAreWellFormed();
    void checkListsParse_data();
    void checkListsParse();
    void everyEditionHasAListAndAServerFolder();
    void wholeTargetsGetTheirShippedData_data();
    void wholeTargetsGetTheirShippedData();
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
    const QRegularExpression variableForm(QStringLiteral("^%([A-Za-z]+)%(?:\\\\(.+))?$"));
    const QRegularExpression driveForm(QStringLiteral("^[A-Za-z]:\\\\(.+)$"));
    QHash<QString, int> seen;
    while (query.next()) {
        const int id = query.value(0).toInt();
        const QString path = query.value(4).toString();
        const QString ext = query.value(5).toString();
        const QString where = QStringLiteral("%1 (%2)").arg(path).arg(id);

        QVERIFY2(!query.value(1).toString().isEmpty(), qPrintable(where));
        QVERIFY2(!query.value(2).toString().isEmpty() && !query.value(3).toString().isEmpty(), qPrintable(where));

        // A known variable of that version, or a drive, and a literal folder after either. A bare variable only
        // for a rule that takes named files alone, or for the user's temporary folder, which has no fixed name;
        // where the user's environment sets it to a drive root, a profile or a shell folder, the scan refuses
        // the rule (tst_objdiskclean_guard). (An unset variable skips the rule.)
        QString rest;
        const QRegularExpressionMatch variable = variableForm.match(path);
        if (variable.hasMatch()) {
            QVERIFY2(knownVariables(id).contains(variable.captured(1), Qt::CaseInsensitive), qPrintable(where));
            rest = variable.captured(2);
            if (rest.isEmpty() && query.value(6).toInt() != 0)
                QVERIFY2(variable.captured(1).compare(QLatin1String("TEMP"), Qt::CaseInsensitive) == 0,
                         qPrintable(where));
        } else {
            const QRegularExpressionMatch drive = driveForm.match(path);
            QVERIFY2(drive.hasMatch(), qPrintable(where));
            rest = drive.captured(1);
        }
        QVERIFY2(!rest.contains(QLatin1Char('%')), qPrintable(where));   // one variable at most
        QVERIFY2(!rest.endsWith(QLatin1Char('\\')) && !rest.contains(QStringLiteral("\\\\")), qPrintable(where));
        for (const QString &part : rest.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
            QVERIFY2(part != QStringLiteral("..") && part != QStringLiteral("."), qPrintable(where));
            QVERIFY2(!kUserFolders.contains(part, Qt::CaseInsensitive), qPrintable(where));
            if (isXp(id))
                QVERIFY2(!kLocalizedXpFolders.contains(part, Qt::CaseInsensitive), qPrintable(where));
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
         "vista_x64_b vista_x64_hb vista_x64_hp vista_x64_u"},
        {"win7", "win7_x86_home win7_x86_pro win7_x86_u win7_x86", "win7_x64_home win7_x64_pro win7_x64_u"},
        {"win8", "win8_x86_e win8_x86_pro", "win8_x64_e win8_x64_pro win8_x64"},
        {"win8.1", "win8.1_x86_e win8.1_x86_pro", "win8.1_x64_e win8.1_x64_pro"},
        {"win10", "win10_x86_pro win10_x86_e win10_x86_h", "win10_x64_pro win10_x64_e win10_x64_h"},
        {"win11", "", "win11_x64_pro win11_x64_e win11_x64_h"},
    };
    for (const auto &entry : named) {
        for (int width = 0; width < 2; ++width) {
            const QString lists = QString::fromLatin1(width ? entry.lists64 : entry.lists32);
            for (const QString &list : lists.split(QLatin1Char(' '), Qt::SkipEmptyParts))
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
        QVERIFY2(!kBootCritical.contains(line.toLower()), qPrintable(QStringLiteral("boot-critical: ") + where));
        names[section].insert(line.toLower());
    }
    QVERIFY2(names.value(QStringLiteral("System32")).contains(QStringLiteral("user32.dll")), qPrintable(list));
    QVERIFY2(!names.value(QStringLiteral("System32\\drivers")).isEmpty(), qPrintable(list));
    // 32-bit Windows has no SysWOW64: a 32-bit list naming it would send every such file to be "restored".
    QCOMPARE(names.contains(QStringLiteral("SysWOW64")), is64);
    if (is64)
        QVERIFY(names.value(QStringLiteral("SysWOW64")).contains(QStringLiteral("user32.dll")));
    for (const QSet<QString> &section : names)
        QVERIFY(!section.isEmpty());
}

void TestShippedData::diskRulesStayOutOfUserFiles_data()
{
    QTest::addColumn<int>("platformId");
    QTest::addColumn<int>("platformCpu");
    QTest::addColumn<bool>("german");
    for (const Pair &pair : kPairs)
        QTest::newRow(qPrintable(QString::number(pair.code))) << pair.id << pair.cpu << false;
    // XP in German: its profile folders carry German names, and the rules still find the user's junk.
    QTest::newRow("510 german") << 51 << 0 << true;
    QTest::newRow("521 german") << 52 << 1 << true;
}

// Every rule as it lands on an installation of its version: its variable is set there, and the folder it
// names is none of the places that hold the user's own files or settings.
void TestShippedData::diskRulesStayOutOfUserFiles()
{
    QFETCH(int, platformId);
    QFETCH(int, platformCpu);
    QFETCH(bool, german);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    TargetBuilder target(root.path());
    TargetBuilder::WindowsSpec spec = specFor(platformId, platformCpu);
    if (german)
        spec.profilesFolder = QStringLiteral("Dokumente und Einstellungen");
    target.useWindows(spec);
    if (german) {
        QVERIFY(target.setString(platform::RegRoot::CurrentUser, QStringLiteral("Environment"), QStringLiteral("TEMP"),
                                 QStringLiteral("%USERPROFILE%\\Lokale Einstellungen\\Temp"), platform::RegExpandSz));
        QVERIFY(target.setString(platform::RegRoot::CurrentUser,
                                 QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"),
                                 QStringLiteral("AppData"), QStringLiteral("%USERPROFILE%\\Anwendungsdaten"),
                                 platform::RegExpandSz));
    }
    QVERIFY(target.write());
    target.activate();
    const QProcessEnvironment env = platform::current().environment();
    TargetBuilder::deactivate();

    const QString profile = folderKey(env.value(QStringLiteral("USERPROFILE")));
    QVERIFY(profile.startsWith(QLatin1String("c:\\")));
    // No rule at all on these: they hold the user's files, or everything.
    QSet<QString> roots{QStringLiteral("c:"), profile, profile.section(QLatin1Char('\\'), 0, -2)};
    // No whole-tree rule on these: junk lives below them, beside what is not junk.
    QSet<QString> wholeTreeRoots = roots;
    for (const char *name : {"APPDATA", "LOCALAPPDATA", "PUBLIC", "ProgramData", "ALLUSERSPROFILE", "SystemRoot"}) {
        const QString value = env.value(QLatin1String(name));
        if (!value.isEmpty()) {
            roots.insert(folderKey(value));
            wholeTreeRoots.insert(folderKey(value));
        }
    }
    roots.remove(folderKey(env.value(QStringLiteral("SystemRoot"))));   // WindowsUpdate.log lies at its top
    wholeTreeRoots.insert(folderKey(env.value(QStringLiteral("SystemRoot")) + QStringLiteral("\\System32")));
    // Below a browser's profile only its cache is junk; its neighbours are history, cookies and passwords.
    const QRegularExpression browserProfile(QStringLiteral("\\\\user data\\\\|\\\\mozilla\\\\|\\\\webcache|\\\\cookies|\\\\history"));
    const QRegularExpression browserCache(QStringLiteral("\\\\user data\\\\[^\\\\]+\\\\cache$"));

    QSqlQuery query(shippedDb());
    QVERIFY(query.exec(QStringLiteral("select trash_path, clean_all_flag from disk_scan_info where platform_id=%1 "
                                      "and platform_cpu=%2").arg(platformId).arg(platformCpu)));
    const QString temp = folderKey(env.value(QStringLiteral("TEMP")));
    if (german)
        QCOMPARE(temp, profile + QStringLiteral("\\lokale einstellungen\\temp"));
    bool tempHasRule = false;
    int rules = 0;
    while (query.next()) {
        ++rules;
        QString path = query.value(0).toString();
        const QString where = path;
        QVERIFY2(expandEnvVariable(path, env), qPrintable(QStringLiteral("variable not set: ") + where));
        const QString folder = folderKey(path);
        tempHasRule = tempHasRule || folder == temp;
        QVERIFY2(folder.startsWith(QLatin1String("c:\\")), qPrintable(where));
        QVERIFY2(!roots.contains(folder), qPrintable(where));
        if (query.value(1).toInt() != 0)
            QVERIFY2(!wholeTreeRoots.contains(folder), qPrintable(where));
        for (const QString &part : folder.split(QLatin1Char('\\')))
            QVERIFY2(!kUserFolders.contains(part, Qt::CaseInsensitive), qPrintable(where));
        if (browserProfile.match(folder).hasMatch())
            QVERIFY2(browserCache.match(folder).hasMatch(), qPrintable(where));
    }
    QVERIFY(rules > 0);
    // The user's temporary folder, the first junk of every Windows, is found in every language.
    QVERIFY2(tempHasRule, qPrintable(temp));
}

// Every edition of every version and width the detection recognises gets a shipped list of its own width and
// a server folder: without a folder every download URL would be malformed, with the other width's list the
// repair would copy 32-bit files into a 64-bit system folder.
void TestShippedData::everyEditionHasAListAndAServerFolder()
{
    struct Version {
        const char *name;
        quint32 major, minor;
        bool exact62;
        int osDllMajor, osDllMinor, osDllBuild;
    };
    const Version versions[] = {
        {"XP", 5, 1, false, 0, 0, 2600}, {"XP x64", 5, 2, false, 0, 0, 3790}, {"Vista", 6, 0, false, 0, 0, 6002},
        {"7", 6, 1, false, 0, 0, 7601}, {"8", 6, 2, true, 6, 2, 9200}, {"8.1", 6, 2, true, 6, 3, 9600},
        {"10", 6, 2, true, 10, 0, 19041}, {"11", 6, 2, true, 10, 0, 22621}, {"11 24H2", 6, 2, true, 10, 0, 26100},
    };
    const quint32 editions[] = {0, 1, 2, 3, 4, 5, 6, 0x0B, 0x10, 0x1A, 0x1B, 0x1C, 0x30, 0x31, 0x65, 0x79};
    const QString sourceLists = QStringLiteral(FIXWARDEN_SOURCE_DIR "/data/os");
    QSet<QString> chosen;
    for (const Version &version : versions) {
        for (const bool x64 : {false, true}) {
            // XP reports 5.1 on 32-bit only and 5.2 on x64 only.
            if ((version.minor == 1 && version.major == 5 && x64) || (version.minor == 2 && version.major == 5 && !x64))
                continue;
            // Windows 11 is 64-bit only.
            if (version.osDllBuild >= EditionDetection::kFirstWindows11Build && !x64)
                continue;
            for (const quint32 edition : editions) {
                for (const quint16 servicePack : {0, 2, 3}) {
                    EditionDetection::Facts facts;
                    facts.systemDirectory = QStringLiteral("C:\\Windows\\system32");
                    facts.version.major = version.major;
                    facts.version.minor = version.minor;
                    facts.version.productType = 1;
                    facts.version.servicePackMajor = servicePack;
                    facts.version.suiteMask = (version.major == 5 && edition == 1) ? 0x0200 : 0;   // XP Home
                    facts.edition = version.major == 6 ? edition : 0;
                    facts.native64 = x64;
                    facts.exact62 = version.exact62;
                    facts.osDllMajor = version.osDllMajor;
                    facts.osDllMinor = version.osDllMinor;
                    facts.osDllBuild = version.osDllBuild;
                    const EditionDetection::Result r = EditionDetection::detect(facts);
                    const QString where = QStringLiteral("%1 %2 edition %3 SP%4: %5 %6")
                                              .arg(QLatin1String(version.name), x64 ? QStringLiteral("x64") : QStringLiteral("x86"))
                                              .arg(edition).arg(servicePack).arg(r.osListFile, r.serverFolder);
                    QVERIFY2(r.osListFile.endsWith(QLatin1String(".txt")), qPrintable(where));
                    const QString list = QString(r.osListFile).replace(QLatin1Char('\\'), QLatin1Char('/'));
                    chosen.insert(list.mid(3));
                    const QSet<QString> sections = listSections(kProgramDir + QLatin1Char('/') + list);
                    QVERIFY2(sections.contains(QStringLiteral("System32")), qPrintable(where));
                    QVERIFY2(sections.contains(QStringLiteral("SysWOW64")) == x64, qPrintable(where));
                    QVERIFY2(QRegularExpression(QStringLiteral("^/[a-z0-9.]+_x(86|64)[a-z0-9_]*/$"))
                                 .match(r.serverFolder).hasMatch(), qPrintable(where));
                    QVERIFY2(r.serverFolder.contains(x64 ? QLatin1String("_x64") : QLatin1String("_x86")),
                             qPrintable(where));
                }
            }
        }
    }
    // And no shipped list is left that no edition chooses.
    QStringList shipped;
    for (const QString &family : QDir(sourceLists).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QString &file : QDir(sourceLists + QLatin1Char('/') + family).entryList({QStringLiteral("*.txt")}))
            shipped << family + QLatin1Char('/') + file;
    }
    QVERIFY(!shipped.isEmpty());
    for (const QString &file : shipped)
        QVERIFY2(chosen.contains(file), qPrintable(QStringLiteral("no edition chooses ") + file));
}

void TestShippedData::wholeTargetsGetTheirShippedData_data()
{
    QTest::addColumn<int>("preset");
    QTest::addColumn<QString>("kernel32");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("code");

    QTest::newRow("xp home sp3") << int(TargetBuilder::WindowsXPHomeSP3x86) << "5.1.2600.5512"
                                 << "os\\winxp\\xpsp3_x86_home.txt" << "/xpsp3_x86_home/" << 510;
    QTest::newRow("vista ultimate x64") << int(TargetBuilder::WindowsVistaUltimateSP2x64) << "6.0.6002.18005"
                                        << "os\\vista\\vista_x64_u.txt" << "/vista_x64_u/" << 601;
    QTest::newRow("7 pro x64") << int(TargetBuilder::Windows7ProSP1x64) << "6.1.7601.17514"
                               << "os\\win7\\win7_x64_pro.txt" << "/win7_x64_pro/" << 611;
    QTest::newRow("8 core x86") << int(TargetBuilder::Windows8Corex86) << "6.2.9200.16384"
                                << "os\\win8\\win8_x86_e.txt" << "/win8_x86_e/" << 620;
    // 8.1 has a rule set of its own (its IE11 caches), not Windows 8's.
    QTest::newRow("8.1 pro x64") << int(TargetBuilder::Windows81x64) << "6.3.9600.17031"
                                 << "os\\win8.1\\win8.1_x64_pro.txt" << "/win8.1_x64_pro/" << 631;
    QTest::newRow("10 home x64") << int(TargetBuilder::Windows10Homex64) << "10.0.19041.1"
                                 << "os\\win10\\win10_x64_h.txt" << "/win10_x64_e/" << 1001;
    QTest::newRow("11 pro x64") << int(TargetBuilder::Windows11Prox64) << "10.0.22621.2506"
                                << "os\\win11\\win11_x64_pro.txt" << "/win11_x64_pro/" << 1101;
}

// The whole road on a real installation: detection from its hives and its kernel32, then the shipped list of
// its width and the rule set of its version.
void TestShippedData::wholeTargetsGetTheirShippedData()
{
    QFETCH(int, preset);
    QFETCH(QString, kernel32);
    QFETCH(QString, list);
    QFETCH(QString, server);
    QFETCH(int, code);

    QTemporaryDir programDir;
    QTemporaryDir dataDir;
    QTemporaryDir root;
    QVERIFY(programDir.isValid() && dataDir.isValid() && root.isValid());
    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(programDir.path()));   // os.dll lands in the program folder
    qputenv("FIXWARDEN_DATA_DIR", dataDir.path().toUtf8());
    Global::resetForTests();

    TargetBuilder target(root.path());
    target.useWindows(TargetBuilder::Preset(preset));
    const TargetBuilder::WindowsSpec &spec = target.windows();
    const bool x64 = spec.architecture == QLatin1String("AMD64");
    PeWriter pe;
    pe.machine = x64 ? PeWriter::Amd64 : PeWriter::I386;
    pe.dll = true;
    const QStringList parts = kernel32.split(QLatin1Char('.'));
    pe.setVersion(parts[0].toUShort(), parts[1].toUShort(), parts[2].toUShort(), parts[3].toUShort());
    QVERIFY(target.addFile(QStringLiteral("C:\\%1\\%2\\kernel32.dll").arg(spec.windowsFolder, spec.systemFolder),
                           pe.image()));
    QVERIFY(target.write());
    target.activate();
    const Edition &started = startEngine(programDir.path());   // os.dll lands in the program folder
    const QString chosenList = started.checkList;
    const QString chosenServer = started.serverUrl;
    const int chosenCode = started.versionCode;
    TargetBuilder::deactivate();
    QDir::setCurrent(oldCwd);

    QCOMPARE(chosenList, list);
    QCOMPARE(chosenServer, Global::strServerUrl + server);
    QCOMPARE(chosenCode, code);
    const QSet<QString> sections =
        listSections(kProgramDir + QLatin1Char('/') + QString(list).replace(QLatin1Char('\\'), QLatin1Char('/')));
    QVERIFY(sections.contains(QStringLiteral("System32")));
    QCOMPARE(sections.contains(QStringLiteral("SysWOW64")), x64);
}

QTEST_GUILESS_MAIN(TestShippedData)
#include "tst_shippeddata.moc"

// Windows edition detection: every edition row from the facts a Windows reports, then whole installations
// (real hive files and a real kernel32 image) through start-up.
#include "core/editiondetection.h"
#include "core/engine.h"
#include "core/global.h"
#include "core/tool.h"
#include "support/notafile.h"
#include "support/pewriter.h"
#include "support/targetbuilder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using EditionDetection::Facts;
// Facts must be a registered meta type to serve as a QTest column and be read back with QFETCH.
Q_DECLARE_METATYPE(EditionDetection::Facts)

namespace {

// Each value picks one version case in factsFor. A server value shares the numbers of the desktop
// value it falls through to and differs only in productType 3.
enum class Os { XP, XPx64, Vista, Win7, Win8, Win81, Win10, Win11, Server2008, Server2008R2, Server2012, Server2012R2, Server10 };

// The facts each Windows reports to a program without a compatibility manifest.
Facts factsFor(Os os, bool x64, quint32 edition, quint16 sp)
{
    // The defaults every case shares: system folder on drive C:, productType 1 unless a server
    // case sets 3, and the given service pack. edition is stored only after the switch, so the two
    // XP cases, which return early, never set it.
    Facts f;
    f.systemDirectory = QStringLiteral("C:\\Windows\\system32");
    f.native64 = x64;
    f.version.productType = 1;
    f.version.servicePackMajor = sp;
    switch (os) {
    // XP carries its edition only as the suite mask: any nonzero edition sets the same bit, so
    // edition 1 and, for example, 4 give identical facts.
    case Os::XP:
        f.version.major = 5;
        f.version.minor = 1;
        f.version.suiteMask = edition ? 0x0200 : 0;   // edition 1 here means the personal suite (Home)
        return f;
    // Ignores the edition argument altogether and reports 5.2 with productType 1. otherWindows
    // turns the same numbers into a server by setting productType 3, and into the Itanium case by
    // passing x64 false.
    case Os::XPx64:
        f.version.major = 5;
        f.version.minor = 2;
        return f;
    // Servers set productType and then take the desktop numbers through the fallthrough. Vista
    // sets only major 6, so its minor keeps the value Facts starts with.
    case Os::Server2008:
        f.version.productType = 3;
        Q_FALLTHROUGH();
    case Os::Vista:
        f.version.major = 6;
        break;
    case Os::Server2008R2:
        f.version.productType = 3;
        Q_FALLTHROUGH();
    case Os::Win7:
        f.version.major = 6;
        f.version.minor = 1;
        break;
    case Os::Server2012:
        f.version.productType = 3;
        Q_FALLTHROUGH();
    // exact62 records that the exact version test for 6.2 passes. The os.dll fields keep their
    // starting values, so nothing raises Windows 8 above 6.2.
    case Os::Win8:
        f.version.major = 6;
        f.version.minor = 2;
        f.exact62 = true;
        break;
    case Os::Server2012R2:
        f.version.productType = 3;
        Q_FALLTHROUGH();
    case Os::Win81:
        // Without a manifest 8.1 reports 6.2 and passes only the exact test for 6.2; its kernel32 says 6.3.
        f.version.major = 6;
        f.version.minor = 2;
        f.exact62 = true;
        f.osDllMajor = 6;
        f.osDllMinor = 3;
        break;
    // The registry build 19045 and the os.dll build 19041 differ but both lie below the first
    // Windows 11 build, so buildDecides expects no disagreement for them.
    case Os::Win10:
        f.version.major = 6;
        f.version.minor = 2;
        f.exact62 = true;
        f.osDllMajor = 10;
        f.osDllBuild = 19041;
        f.build = 19045;
        break;
    case Os::Server10:
        f.version.productType = 3;
        Q_FALLTHROUGH();
    case Os::Win11:
        // Windows 11 reports what Windows 10 reports; only the builds differ (23H2: 22631 on 22621's files).
        f.version.major = 6;
        f.version.minor = 2;
        f.exact62 = true;
        f.osDllMajor = 10;
        f.osDllBuild = 22621;
        f.build = 22631;
        break;
    }
    // Reached only by the Vista-and-later cases, which break out of the switch.
    f.edition = edition;
    return f;
}

// The data folder every Vista-or-later desktop row expects on drive C:; XP rows expect the All
// Users Application Data folder instead.
QString programData() { return QStringLiteral("C:\\ProgramData"); }

} // namespace

// Checks pure detection from hand-made Facts, then whole installations built on disk and run
// through startEngine. The latter share the current folder, where os.dll is written, and the data
// folder named in the environment.
class TestEditionDetection final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void editionRows_data();
    void editionRows();
    void otherWindows_data();
    void otherWindows();
    void servicePackText();
    void versionCodes_data();
    void versionCodes();
    void buildDecides_data();
    void buildDecides();
    void arm64HasNoList_data();
    void arm64HasNoList();
    void windows11Targets_data();
    void windows11Targets();

    void targets_data();
    void targets();
    void staleOsDllIsReplaced();
    void detectionFromTwoThreadsAgrees();
    void notAFileAtSystemPaths_data();
    void notAFileAtSystemPaths();

private:
    // Adds one editionRows row: the facts from factsFor, then the expected text, list file, server
    // folder and data folder. The data folder is XP's All Users path for both XP cases and
    // programData() for every other one.
    void addRow(const char *tag, Os os, bool x64, quint32 edition, quint16 sp, const QString &text,
                const QString &list, const QString &server);
    // Outlive every test function: the program folder is the current folder throughout, and the
    // data folder is what FIXWARDEN_DATA_DIR names.
    QTemporaryDir m_programDir;
    QTemporaryDir m_dataDir;
    QString m_oldCurrent;
};

// Runs once before any test: fails early if a temporary folder could not be made, then fixes the
// current folder and data folder that every start-up test relies on.
void TestEditionDetection::initTestCase()
{
    QVERIFY(m_programDir.isValid());
    QVERIFY(m_dataDir.isValid());
    m_oldCurrent = QDir::currentPath();
    // os.dll is a relative name: the program folder is the current folder.
    QVERIFY(QDir::setCurrent(m_programDir.path()));
    // Start-up tests compare edition.dataPath and Global::dataPath with this folder, so it must be
    // set before the first startEngine.
    qputenv("FIXWARDEN_DATA_DIR", m_dataDir.path().toUtf8());
}

// Before each test, os.dll is removed from the current folder so every test starts as a first run.
// Global is then reset, so no earlier start-up carries over.
void TestEditionDetection::init()
{
    QFile::remove(QStringLiteral("os.dll"));
    Global::resetForTests();
}

// Undoes the activate of tests that build a target; it also runs after tests that built none.
void TestEditionDetection::cleanup()
{
    TargetBuilder::deactivate();
}

void TestEditionDetection::addRow(const char *tag, Os os, bool x64, quint32 edition, quint16 sp,
                                  const QString &text, const QString &list, const QString &server)
{
    QTest::newRow(tag) << factsFor(os, x64, edition, sp) << text << list << server
                       << (os == Os::XP || os == Os::XPx64 ? QStringLiteral("C:\\Documents and Settings\\All Users\\Application Data")
                                        : programData());
}

void TestEditionDetection::editionRows_data()
{
    QTest::addColumn<Facts>("facts");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("dataFolder");

    // Named so each row reads as x86 or x64 rather than a bare bool.
    const bool x86 = false;
    const bool x64 = true;
    // Windows XP: Home is the personal suite bit, then the service pack decides.
    addRow("xp home sp2", Os::XP, x86, 1, 2, "Windows XP Home Edition Service Pack 2 32Bit", "os\\winxp\\xpsp2_x86.txt", "/xpsp2_x86/");
    addRow("xp home sp3", Os::XP, x86, 1, 3, "Windows XP Home Edition Service Pack 3 32Bit", "os\\winxp\\xpsp3_x86_home.txt", "/xpsp3_x86_home/");
    addRow("xp home sp1", Os::XP, x86, 1, 1, "Windows XP Home Edition Service Pack 1 32Bit", "os\\winxp\\xpsp2_x86.txt", "/xpsp2_x86/");
    addRow("xp pro sp2", Os::XP, x86, 0, 2, "Windows XP Professional Service Pack 2 32Bit", "os\\winxp\\xpsp2_x86.txt", "/xpsp2_x86/");
    addRow("xp pro sp3", Os::XP, x86, 0, 3, "Windows XP Professional Service Pack 3 32Bit", "os\\winxp\\xpsp3_x86.txt", "/xpsp3_x86/");
    addRow("xp pro no sp", Os::XP, x86, 0, 0, "Windows XP Professional 32Bit", "os\\winxp\\xpsp2_x86.txt", "/xpsp2_x86/");
    // Any 64-bit XP takes xp_x64, whatever its edition or service pack, and its text still names
    // the edition and service pack.
    addRow("xp home x64", Os::XP, x64, 1, 2, "Windows XP Home Edition Service Pack 2 64Bit", "os\\winxp\\xp_x64.txt", "/xp_x64/");
    addRow("xp pro x64", Os::XP, x64, 0, 3, "Windows XP Professional Service Pack 3 64Bit", "os\\winxp\\xp_x64.txt", "/xp_x64/");
    // XP x64 itself reports 5.2, like Server 2003.
    addRow("xp x64 reports 5.2", Os::XPx64, x64, 0, 2, "Windows XP Professional Service Pack 2 64Bit", "os\\winxp\\xp_x64.txt", "/xp_x64/");

    // Windows Vista.
    addRow("vista x86 business", Os::Vista, x86, 6, 0, "Windows Vista Business 32Bit", "os\\vista\\vista_x86_b.txt", "/vista_x86_b/");
    // The N edition goes with its full edition. " Service Pack 2" appears in the text only because
    // sp is nonzero here.
    addRow("vista x86 business n", Os::Vista, x86, 0x10, 2, "Windows Vista Business Service Pack 2 32Bit", "os\\vista\\vista_x86_b.txt", "/vista_x86_b/");
    addRow("vista x86 enterprise", Os::Vista, x86, 4, 0, "Windows Vista Enterprise 32Bit", "os\\vista\\vista_x86_e.txt", "/vista_x86_e/");
    addRow("vista x86 enterprise n", Os::Vista, x86, 0x1B, 0, "Windows Vista Enterprise 32Bit", "os\\vista\\vista_x86_e.txt", "/vista_x86_e/");
    addRow("vista x86 home basic", Os::Vista, x86, 2, 0, "Windows Vista Home Basic 32Bit", "os\\vista\\vista_x86_hb.txt", "/vista_x86_hb/");
    addRow("vista x86 home basic n", Os::Vista, x86, 5, 0, "Windows Vista Home Basic 32Bit", "os\\vista\\vista_x86_hb.txt", "/vista_x86_hb/");
    addRow("vista x86 home premium", Os::Vista, x86, 3, 0, "Windows Vista Home Premium 32Bit", "os\\vista\\vista_x86_hp.txt", "/vista_x86_hp/");
    addRow("vista x86 home premium n", Os::Vista, x86, 0x1A, 0, "Windows Vista Home Premium 32Bit", "os\\vista\\vista_x86_hp.txt", "/vista_x86_hp/");
    addRow("vista x86 ultimate", Os::Vista, x86, 1, 0, "Windows Vista Ultimate 32Bit", "os\\vista\\vista_x86_u.txt", "/vista_x86_u/");
    addRow("vista x86 ultimate n", Os::Vista, x86, 0x1C, 0, "Windows Vista Ultimate 32Bit", "os\\vista\\vista_x86_u.txt", "/vista_x86_u/");
    // Starter has no row of its own, so the text has no edition name and the bare vista_x86 list
    // is used.
    addRow("vista x86 starter", Os::Vista, x86, 0x0B, 0, "Windows Vista 32Bit", "os\\vista\\vista_x86.txt", "/vista_x86/");
    addRow("vista x64 business", Os::Vista, x64, 6, 0, "Windows Vista Business 64Bit", "os\\vista\\vista_x64_b.txt", "/vista_x64_b/");
    addRow("vista x64 business n", Os::Vista, x64, 0x10, 0, "Windows Vista Business 64Bit", "os\\vista\\vista_x64_b.txt", "/vista_x64_b/");
    addRow("vista x64 home basic", Os::Vista, x64, 2, 0, "Windows Vista Home Basic 64Bit", "os\\vista\\vista_x64_hb.txt", "/vista_x64_hb/");
    addRow("vista x64 home basic n", Os::Vista, x64, 5, 0, "Windows Vista Home Basic 64Bit", "os\\vista\\vista_x64_hb.txt", "/vista_x64_hb/");
    addRow("vista x64 home premium", Os::Vista, x64, 3, 0, "Windows Vista Home Premium 64Bit", "os\\vista\\vista_x64_hp.txt", "/vista_x64_hp/");
    addRow("vista x64 home premium n", Os::Vista, x64, 0x1A, 0, "Windows Vista Home Premium 64Bit", "os\\vista\\vista_x64_hp.txt", "/vista_x64_hp/");
    addRow("vista x64 ultimate", Os::Vista, x64, 1, 0, "Windows Vista Ultimate 64Bit", "os\\vista\\vista_x64_u.txt", "/vista_x64_u/");
    addRow("vista x64 ultimate n", Os::Vista, x64, 0x1C, 0, "Windows Vista Ultimate 64Bit", "os\\vista\\vista_x64_u.txt", "/vista_x64_u/");
    // Unlike 32-bit Enterprise, 64-bit Enterprise matches no row: no edition name in the text, and
    // it falls to the Home Basic list and folder.
    addRow("vista x64 enterprise", Os::Vista, x64, 4, 1, "Windows Vista Service Pack 1 64Bit", "os\\vista\\vista_x64_hb.txt", "/vista_x64_hb/");
    addRow("vista x64 enterprise n", Os::Vista, x64, 0x1B, 0, "Windows Vista 64Bit", "os\\vista\\vista_x64_hb.txt", "/vista_x64_hb/");

    // Windows 7.
    addRow("7 x86 home basic", Os::Win7, x86, 2, 0, "Windows 7 Home Basic 32Bit", "os\\win7\\win7_x86_home.txt", "/win7_x86_home/");
    addRow("7 x86 home basic n", Os::Win7, x86, 5, 0, "Windows 7 Home Basic 32Bit", "os\\win7\\win7_x86_home.txt", "/win7_x86_home/");
    addRow("7 x86 home premium", Os::Win7, x86, 3, 1, "Windows 7 Home Premium Service Pack 1 32Bit", "os\\win7\\win7_x86_home.txt", "/win7_x86_home/");
    addRow("7 x86 home premium n", Os::Win7, x86, 0x1A, 0, "Windows 7 Home Premium 32Bit", "os\\win7\\win7_x86_home.txt", "/win7_x86_home/");
    addRow("7 x86 professional", Os::Win7, x86, 0x30, 0, "Windows 7 Professional 32Bit", "os\\win7\\win7_x86_pro.txt", "/win7_x86_pro/");
    addRow("7 x86 professional n", Os::Win7, x86, 0x31, 0, "Windows 7 Professional 32Bit", "os\\win7\\win7_x86_pro.txt", "/win7_x86_pro/");
    addRow("7 x86 ultimate", Os::Win7, x86, 1, 0, "Windows 7 Ultimate 32Bit", "os\\win7\\win7_x86_u.txt", "/win7_x86_u/");
    addRow("7 x86 ultimate n", Os::Win7, x86, 0x1C, 0, "Windows 7 Ultimate 32Bit", "os\\win7\\win7_x86_u.txt", "/win7_x86_u/");
    // 32-bit Enterprise has no row either and takes the bare win7_x86 list; its 64-bit counterpart
    // below takes the home list instead.
    addRow("7 x86 enterprise", Os::Win7, x86, 4, 0, "Windows 7 32Bit", "os\\win7\\win7_x86.txt", "/win7_x86/");
    addRow("7 x64 home basic", Os::Win7, x64, 2, 0, "Windows 7 Home Basic 64Bit", "os\\win7\\win7_x64_home.txt", "/win7_x64_home/");
    addRow("7 x64 home basic n", Os::Win7, x64, 5, 0, "Windows 7 Home Basic 64Bit", "os\\win7\\win7_x64_home.txt", "/win7_x64_home/");
    addRow("7 x64 home premium", Os::Win7, x64, 3, 0, "Windows 7 Home Premium 64Bit", "os\\win7\\win7_x64_home.txt", "/win7_x64_home/");
    addRow("7 x64 home premium n", Os::Win7, x64, 0x1A, 0, "Windows 7 Home Premium 64Bit", "os\\win7\\win7_x64_home.txt", "/win7_x64_home/");
    addRow("7 x64 professional sp1", Os::Win7, x64, 0x30, 1, "Windows 7 Professional Service Pack 1 64Bit", "os\\win7\\win7_x64_pro.txt", "/win7_x64_pro/");
    addRow("7 x64 professional n", Os::Win7, x64, 0x31, 0, "Windows 7 Professional 64Bit", "os\\win7\\win7_x64_pro.txt", "/win7_x64_pro/");
    addRow("7 x64 ultimate", Os::Win7, x64, 1, 0, "Windows 7 Ultimate 64Bit", "os\\win7\\win7_x64_u.txt", "/win7_x64_u/");
    addRow("7 x64 ultimate n", Os::Win7, x64, 0x1C, 0, "Windows 7 Ultimate 64Bit", "os\\win7\\win7_x64_u.txt", "/win7_x64_u/");
    // No row for Enterprise: no suffix, the home list.
    addRow("7 x64 enterprise sp1", Os::Win7, x64, 4, 1, "Windows 7 Service Pack 1 64Bit", "os\\win7\\win7_x64_home.txt", "/win7_x64_home/");

    // Windows 8; the 32-bit editions without a row of their own take the Enterprise list and folder.
    addRow("8 x86 enterprise", Os::Win8, x86, 4, 0, "Windows 8 Enterprise 32Bit", "os\\win8\\win8_x86_e.txt", "/win8_x86_e/");
    addRow("8 x86 enterprise n", Os::Win8, x86, 0x1B, 0, "Windows 8 Enterprise 32Bit", "os\\win8\\win8_x86_e.txt", "/win8_x86_e/");
    addRow("8 x86 professional", Os::Win8, x86, 0x30, 0, "Windows 8 Professional 32Bit", "os\\win8\\win8_x86_pro.txt", "/win8_x86_pro/");
    addRow("8 x86 professional n", Os::Win8, x86, 0x31, 0, "Windows 8 Professional 32Bit", "os\\win8\\win8_x86_pro.txt", "/win8_x86_pro/");
    // Core takes the Enterprise list and folder but names no edition in its text.
    addRow("8 x86 core", Os::Win8, x86, 0x65, 0, "Windows 8 32Bit", "os\\win8\\win8_x86_e.txt", "/win8_x86_e/");
    addRow("8 x64 enterprise", Os::Win8, x64, 4, 0, "Windows 8 Enterprise 64Bit", "os\\win8\\win8_x64_e.txt", "/win8_x64_e/");
    addRow("8 x64 enterprise n", Os::Win8, x64, 0x1B, 0, "Windows 8 Enterprise 64Bit", "os\\win8\\win8_x64_e.txt", "/win8_x64_e/");
    addRow("8 x64 professional", Os::Win8, x64, 0x30, 0, "Windows 8 Professional 64Bit", "os\\win8\\win8_x64_pro.txt", "/win8_x64_pro/");
    addRow("8 x64 professional n", Os::Win8, x64, 0x31, 0, "Windows 8 Professional 64Bit", "os\\win8\\win8_x64_pro.txt", "/win8_x64_pro/");
    // 64-bit core, unlike 32-bit core, takes the bare win8_x64 list and folder.
    addRow("8 x64 core", Os::Win8, x64, 0x65, 0, "Windows 8 64Bit", "os\\win8\\win8_x64.txt", "/win8_x64/");

    // Windows 8.1.
    addRow("8.1 x86 enterprise", Os::Win81, x86, 4, 0, "Windows 8.1 Enterprise 32Bit", "os\\win8.1\\win8.1_x86_e.txt", "/win8.1_x86_e/");
    addRow("8.1 x86 enterprise n", Os::Win81, x86, 0x1B, 0, "Windows 8.1 Enterprise 32Bit", "os\\win8.1\\win8.1_x86_e.txt", "/win8.1_x86_e/");
    addRow("8.1 x86 professional", Os::Win81, x86, 0x30, 0, "Windows 8.1 Professional 32Bit", "os\\win8.1\\win8.1_x86_pro.txt", "/win8.1_x86_pro/");
    addRow("8.1 x86 professional n", Os::Win81, x86, 0x31, 0, "Windows 8.1 Professional 32Bit", "os\\win8.1\\win8.1_x86_pro.txt", "/win8.1_x86_pro/");
    addRow("8.1 x86 core", Os::Win81, x86, 0x65, 0, "Windows 8.1 32Bit", "os\\win8.1\\win8.1_x86_e.txt", "/win8.1_x86_e/");
    addRow("8.1 x64 enterprise", Os::Win81, x64, 4, 0, "Windows 8.1 Enterprise 64Bit", "os\\win8.1\\win8.1_x64_e.txt", "/win8.1_x64_e/");
    addRow("8.1 x64 enterprise n", Os::Win81, x64, 0x1B, 0, "Windows 8.1 Enterprise 64Bit", "os\\win8.1\\win8.1_x64_e.txt", "/win8.1_x64_e/");
    addRow("8.1 x64 professional", Os::Win81, x64, 0x30, 0, "Windows 8.1 Professional 64Bit", "os\\win8.1\\win8.1_x64_pro.txt", "/win8.1_x64_pro/");
    addRow("8.1 x64 professional n", Os::Win81, x64, 0x31, 0, "Windows 8.1 Professional 64Bit", "os\\win8.1\\win8.1_x64_pro.txt", "/win8.1_x64_pro/");
    // Here 8.1 differs from 8: 64-bit core takes the Enterprise list, not a bare one.
    addRow("8.1 x64 core", Os::Win81, x64, 0x65, 0, "Windows 8.1 64Bit", "os\\win8.1\\win8.1_x64_e.txt", "/win8.1_x64_e/");

    // Windows 10: the N editions are not matched and fall to Home, whose server folder is the Enterprise one.
    addRow("10 x86 professional", Os::Win10, x86, 0x30, 0, "Windows 10 Professional 32Bit", "os\\win10\\win10_x86_pro.txt", "/win10_x86_pro/");
    // The text reads Home and the list is Home's, while the server folder is Enterprise's.
    addRow("10 x86 professional n", Os::Win10, x86, 0x31, 0, "Windows 10 Home 32Bit", "os\\win10\\win10_x86_h.txt", "/win10_x86_e/");
    addRow("10 x86 enterprise", Os::Win10, x86, 4, 0, "Windows 10 Enterprise 32Bit", "os\\win10\\win10_x86_e.txt", "/win10_x86_e/");
    addRow("10 x86 enterprise n", Os::Win10, x86, 0x1B, 0, "Windows 10 Home 32Bit", "os\\win10\\win10_x86_h.txt", "/win10_x86_e/");
    addRow("10 x86 core", Os::Win10, x86, 0x65, 0, "Windows 10 Home 32Bit", "os\\win10\\win10_x86_h.txt", "/win10_x86_e/");
    addRow("10 x64 professional", Os::Win10, x64, 0x30, 0, "Windows 10 Professional 64Bit", "os\\win10\\win10_x64_pro.txt", "/win10_x64_pro/");
    addRow("10 x64 professional n", Os::Win10, x64, 0x31, 0, "Windows 10 Home 64Bit", "os\\win10\\win10_x64_h.txt", "/win10_x64_e/");
    addRow("10 x64 enterprise", Os::Win10, x64, 4, 0, "Windows 10 Enterprise 64Bit", "os\\win10\\win10_x64_e.txt", "/win10_x64_e/");
    addRow("10 x64 enterprise n", Os::Win10, x64, 0x1B, 0, "Windows 10 Home 64Bit", "os\\win10\\win10_x64_h.txt", "/win10_x64_e/");
    addRow("10 x64 core", Os::Win10, x64, 0x65, 0, "Windows 10 Home 64Bit", "os\\win10\\win10_x64_h.txt", "/win10_x64_e/");

    // Windows 11: 64-bit only; the N editions go with their full edition, Education with Enterprise.
    addRow("11 x64 professional", Os::Win11, x64, 0x30, 0, "Windows 11 Professional 64Bit", "os\\win11\\win11_x64_pro.txt", "/win11_x64_pro/");
    addRow("11 x64 professional n", Os::Win11, x64, 0x31, 0, "Windows 11 Professional 64Bit", "os\\win11\\win11_x64_pro.txt", "/win11_x64_pro/");
    addRow("11 x64 enterprise", Os::Win11, x64, 4, 0, "Windows 11 Enterprise 64Bit", "os\\win11\\win11_x64_e.txt", "/win11_x64_e/");
    addRow("11 x64 enterprise n", Os::Win11, x64, 0x1B, 0, "Windows 11 Enterprise 64Bit", "os\\win11\\win11_x64_e.txt", "/win11_x64_e/");
    addRow("11 x64 education", Os::Win11, x64, 0x79, 0, "Windows 11 Education 64Bit", "os\\win11\\win11_x64_e.txt", "/win11_x64_e/");
    addRow("11 x64 core", Os::Win11, x64, 0x65, 0, "Windows 11 Home 64Bit", "os\\win11\\win11_x64_h.txt", "/win11_x64_h/");
    // Core N (0x62) is named and listed as Home.
    addRow("11 x64 core n", Os::Win11, x64, 0x62, 0, "Windows 11 Home 64Bit", "os\\win11\\win11_x64_h.txt", "/win11_x64_h/");
}

// detect works on Facts alone. All five fields are checked, and the system drive is taken from
// systemDirectory ("C:\Windows\system32" gives "C:\").
void TestEditionDetection::editionRows()
{
    QFETCH(Facts, facts);
    QFETCH(QString, text);
    QFETCH(QString, list);
    QFETCH(QString, server);
    QFETCH(QString, dataFolder);

    const EditionDetection::Result r = EditionDetection::detect(facts);
    QCOMPARE(r.text, text);
    QCOMPARE(r.osListFile, list);
    QCOMPARE(r.serverFolder, server);
    QCOMPARE(r.dataFolder, dataFolder);
    QCOMPARE(r.systemDrive, QStringLiteral("C:\\"));
}

void TestEditionDetection::otherWindows_data()
{
    QTest::addColumn<Facts>("facts");
    QTest::addColumn<QString>("text");

    // The server cases are reached through factsFor's fallthroughs, so only productType 3
    // separates them from Vista and 7 or from 8 and 8.1.
    QTest::newRow("server 2008") << factsFor(Os::Server2008, false, 8, 2) << "Windows Server 2008 Service Pack 2 32Bit";
    QTest::newRow("server 2008 r2") << factsFor(Os::Server2008R2, true, 7, 1) << "Windows Server 2008 R2 Service Pack 1 64Bit";
    QTest::newRow("server 2012") << factsFor(Os::Server2012, true, 7, 0) << "Windows Server 2012 64Bit";
    QTest::newRow("server 2012 r2") << factsFor(Os::Server2012R2, true, 7, 0) << "Windows Server 2012 R2 64Bit";
    // Vista's facts with the version forced to 5.0. Nothing is named, so the text begins with the
    // space before the service pack.
    Facts w2000 = factsFor(Os::Vista, false, 0, 4);
    w2000.version.major = 5;
    w2000.version.minor = 0;
    QTest::newRow("windows 2000") << w2000 << " Service Pack 4 32Bit";
    // XP x64's numbers with productType 3 are not named XP; only the service pack and width
    // remain.
    Facts server2003 = factsFor(Os::XPx64, true, 0, 2);
    server2003.version.productType = 3;
    QTest::newRow("server 2003 x64") << server2003 << " Service Pack 2 64Bit";
    // 5.2 with native64 false is not named XP x64 either, and is reported as 32-bit.
    Facts server2003x86 = factsFor(Os::XPx64, false, 0, 2);
    QTest::newRow("5.2 workstation on Itanium") << server2003x86 << " Service Pack 2 32Bit";
    // Default Facts give only " 32Bit": with nothing known the width falls back to 32.
    QTest::newRow("nothing known") << Facts() << " 32Bit";
    // The servers on 10.0 report what Windows 10 and 11 report: no desktop list for them.
    const struct {
        const char *tag;
        int build;
        const char *text;
    } servers[] = {{"server 2016", 14393, "Windows Server 2016 64Bit"},
                   {"server 2019", 17763, "Windows Server 2019 64Bit"},
                   {"server 2022", 20348, "Windows Server 2022 64Bit"},
                   {"server 2025 (an 11 build)", 26100, "Windows Server 2025 64Bit"},
                   {"server semi-annual", 19042, "Windows Server 64Bit"}};
    for (const auto &server : servers) {
        Facts f = factsFor(Os::Server10, true, 7, 0);
        f.osDllBuild = server.build;
        // Both builds are set to the same value so they cannot disagree.
        f.build = quint32(server.build);
        QTest::newRow(server.tag) << f << server.text;
    }
}

// Servers and unknown versions only get a name: no data folder, no server folder, the bare list path.
void TestEditionDetection::otherWindows()
{
    QFETCH(Facts, facts);
    QFETCH(QString, text);

    const EditionDetection::Result r = EditionDetection::detect(facts);
    QCOMPARE(r.text, text);
    // "os\\" is the list folder with no file name. This differs from ARM64, whose list is empty.
    QCOMPARE(r.osListFile, QStringLiteral("os\\"));
    QVERIFY(r.dataFolder.isEmpty());
    QVERIFY(r.serverFolder.isEmpty());
}

void TestEditionDetection::servicePackText()
{
    // No service pack gives an empty string, so the names above carry no trailing text.
    QCOMPARE(EditionDetection::servicePackText(0), QString());
    QCOMPARE(EditionDetection::servicePackText(3), QStringLiteral(" Service Pack 3"));

    // The data folder follows the drive the system is on.
    Facts onD = factsFor(Os::Win7, true, 0x30, 1);
    onD.systemDirectory = QStringLiteral("D:\\Windows\\system32");
    const EditionDetection::Result r = EditionDetection::detect(onD);
    QCOMPARE(r.systemDrive, QStringLiteral("D:\\"));
    // The data folder is ProgramData on that same drive, not a fixed C: path.
    QCOMPARE(r.dataFolder, QStringLiteral("D:\\ProgramData"));
}

// The rows fit major times 100, plus minor times 10, plus 1 for 64-bit: 5.1 on x86 gives 510, and
// 6.1 on x64 gives 611. Windows 10 gives 1000 or 1001. Windows 11 gives 1101 even though it
// reports 6.2 and its os.dll says 10.
void TestEditionDetection::versionCodes_data()
{
    QTest::addColumn<Facts>("facts");
    QTest::addColumn<int>("code");
    QTest::newRow("xp sp3") << factsFor(Os::XP, false, 1, 3) << 510;
    QTest::newRow("xp x64") << factsFor(Os::XPx64, true, 0, 2) << 521;
    QTest::newRow("vista x64") << factsFor(Os::Vista, true, 1, 2) << 601;
    QTest::newRow("7 x86") << factsFor(Os::Win7, false, 0x30, 1) << 610;
    QTest::newRow("7 x64") << factsFor(Os::Win7, true, 0x30, 1) << 611;
    QTest::newRow("8 x86") << factsFor(Os::Win8, false, 4, 0) << 620;
    // 8.1 reports 6.2 without a manifest, but runs its own rules (its IE11 caches), not Windows 8's.
    QTest::newRow("8.1 x64") << factsFor(Os::Win81, true, 0x30, 0) << 631;
    QTest::newRow("8.1 x86") << factsFor(Os::Win81, false, 0x30, 0) << 630;
    QTest::newRow("10 x86") << factsFor(Os::Win10, false, 0x30, 0) << 1000;
    QTest::newRow("10 x64") << factsFor(Os::Win10, true, 0x30, 0) << 1001;
    // No os.dll yet (its version unreadable): the reported 6.2 stands.
    Facts noOsDll = factsFor(Os::Win10, true, 0x30, 0);
    noOsDll.osDllMajor = 0;
    QTest::newRow("10 x64 without os.dll") << noOsDll << 621;
    QTest::newRow("11 x64") << factsFor(Os::Win11, true, 0x30, 0) << 1101;
    // ARM64 is 64-bit Windows: the 64-bit rule sets, never the 32-bit ones.
    Facts arm11 = factsFor(Os::Win11, false, 0x30, 0);
    arm11.arm64 = true;
    QTest::newRow("11 arm64") << arm11 << 1101;
    Facts arm10 = factsFor(Os::Win10, false, 0x30, 0);
    arm10.arm64 = true;
    QTest::newRow("10 arm64") << arm10 << 1001;
    // The file's build wins over the registry's.
    Facts tenFile = factsFor(Os::Win11, true, 0x30, 0);
    tenFile.osDllBuild = 19041;
    QTest::newRow("registry 11, file 10") << tenFile << 1001;
}

// Windows 10 or 11: the build of os.dll, else the registry's, and a disagreement between them.
void TestEditionDetection::buildDecides_data()
{
    QTest::addColumn<int>("registryBuild");
    QTest::addColumn<int>("fileBuild");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("disagree");

    // 21999 still counts as 10 and 22000 as 11. Both builds above 22000 with different numbers
    // (22631 and 22621) still agree, and a zero build is not known, so the other one decides with
    // no disagreement.
    QTest::newRow("23H2 on 22621's files") << 22631 << 22621 << "Windows 11 Professional 64Bit" << false;
    QTest::newRow("21H2, the first 11") << 22000 << 22000 << "Windows 11 Professional 64Bit" << false;
    QTest::newRow("24H2") << 26100 << 26100 << "Windows 11 Professional 64Bit" << false;
    QTest::newRow("10 22H2 on 19041's files") << 19045 << 19041 << "Windows 10 Professional 64Bit" << false;
    QTest::newRow("last build before 11") << 21999 << 21999 << "Windows 10 Professional 64Bit" << false;
    QTest::newRow("no registry build: the file's") << 0 << 22621 << "Windows 11 Professional 64Bit" << false;
    QTest::newRow("no file build: the registry's") << 22631 << 0 << "Windows 11 Professional 64Bit" << false;
    // A disagreement is reported only when both builds are known and fall on different sides of
    // the first Windows 11 build.
    QTest::newRow("registry 10, file 11: the file wins") << 19045 << 22621 << "Windows 11 Professional 64Bit" << true;
    QTest::newRow("registry 11, file 10: the file wins") << 22631 << 19041 << "Windows 10 Professional 64Bit" << true;
}

// Starts from 64-bit Windows 11 Professional facts and replaces both builds with the row's;
// buildsDisagree is asked about the same facts.
void TestEditionDetection::buildDecides()
{
    QFETCH(int, registryBuild);
    QFETCH(int, fileBuild);
    QFETCH(QString, text);
    QFETCH(bool, disagree);

    Facts f = factsFor(Os::Win11, true, 0x30, 0);
    f.build = quint32(registryBuild);
    f.osDllBuild = fileBuild;
    QCOMPARE(EditionDetection::detect(f).text, text);
    QCOMPARE(EditionDetection::buildsDisagree(f), disagree);
}

// ARM64 Windows is named as such and has no list: neither x86 nor x64 files may be copied into it. Its
// data folder stays, for the other scans.
void TestEditionDetection::arm64HasNoList_data()
{
    QTest::addColumn<Facts>("facts");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");

    // The platform counts ARM64 as not x64 (native64 false).
    const struct {
        const char *tag;
        Os os;
        quint32 edition;
        const char *text;
        int code;
    } rows[] = {{"11 pro", Os::Win11, 0x30, "Windows 11 Professional ARM64", 1101},
                {"11 home", Os::Win11, 0x65, "Windows 11 Home ARM64", 1101},
                {"10 pro", Os::Win10, 0x30, "Windows 10 Professional ARM64", 1001}};
    for (const auto &row : rows) {
        // Neither native64 nor x64, only arm64 true: the facts the platform gives for ARM64.
        Facts f = factsFor(row.os, false, row.edition, 0);
        f.arm64 = true;
        QTest::newRow(row.tag) << f << row.text << row.code;
    }
}

// The list is empty, not "os\\", so no system-file list of either width applies. The server folder
// is empty and a skip reason is given. The data folder and the 64-bit version code stay.
void TestEditionDetection::arm64HasNoList()
{
    QFETCH(Facts, facts);
    QFETCH(QString, text);
    QFETCH(int, code);

    const EditionDetection::Result r = EditionDetection::detect(facts);
    QCOMPARE(r.text, text);
    QVERIFY(r.osListFile.isEmpty());
    QVERIFY(r.serverFolder.isEmpty());
    QCOMPARE(r.systemScanSkipReason, QStringLiteral("no list of system files for Windows on ARM yet"));
    QCOMPARE(r.dataFolder, programData());
    QCOMPARE(r.versionCode, code);
}

// Whole Windows 11 installations through start-up: the hives say "Windows 10 Pro" and 10.0, the build and
// kernel32 say 11; an ARM64 kernel32 or PROCESSOR_ARCHITECTURE says ARM64.
void TestEditionDetection::windows11Targets_data()
{
    QTest::addColumn<int>("preset");
    QTest::addColumn<QString>("architecture");   // PROCESSOR_ARCHITECTURE written to the hive
    QTest::addColumn<int>("machine");             // of kernel32.dll
    QTest::addColumn<QString>("registryBuild");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("arm64");

    // The machine field written into kernel32's image; 0xAA64 is the value the arm64 rows use.
    const int amd64 = PeWriter::Amd64;
    const int arm64 = 0xAA64;
    QTest::newRow("11 pro x64") << int(TargetBuilder::Windows11Prox64) << "AMD64" << amd64 << "22631"
                                << "Windows 11 Professional 64Bit" << "os\\win11\\win11_x64_pro.txt"
                                << "/win11_x64_pro/" << false;
    QTest::newRow("11 pro arm64") << int(TargetBuilder::Windows11ProArm64) << "ARM64" << arm64 << "22631"
                                  << "Windows 11 Professional ARM64" << QString() << QString() << true;
    // Either the hive's architecture or kernel32's machine alone is enough to make the
    // installation ARM64.
    QTest::newRow("arm64 by kernel32 alone") << int(TargetBuilder::Windows11ProArm64) << "AMD64" << arm64 << "22631"
                                             << "Windows 11 Professional ARM64" << QString() << QString() << true;
    QTest::newRow("arm64 by the environment alone") << int(TargetBuilder::Windows11ProArm64) << "ARM64" << amd64
                                                    << "22631" << "Windows 11 Professional ARM64" << QString()
                                                    << QString() << true;
    // A registry left at 10 (an in-place upgrade gone half-way): kernel32's build decides, with a warning.
    QTest::newRow("registry says 10") << int(TargetBuilder::Windows11Prox64) << "AMD64" << amd64 << "19045"
                                      << "Windows 11 Professional 64Bit" << "os\\win11\\win11_x64_pro.txt"
                                      << "/win11_x64_pro/" << false;
}

// Starts from a Windows 11 preset and overrides the hive's architecture and build. It drops the
// preset's system files and writes one kernel32 of 10.0.22621.2506 with the row's machine, then
// writes and activates the target before start-up.
void TestEditionDetection::windows11Targets()
{
    QFETCH(int, preset);
    QFETCH(QString, architecture);
    QFETCH(int, machine);
    QFETCH(QString, registryBuild);
    QFETCH(QString, text);
    QFETCH(QString, list);
    QFETCH(QString, server);
    QFETCH(bool, arm64);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    TargetBuilder target(root.path());
    TargetBuilder::WindowsSpec spec = TargetBuilder::spec(TargetBuilder::Preset(preset));
    spec.architecture = architecture;
    spec.buildNumber = registryBuild;
    spec.systemFiles.clear();   // only kernel32 matters here
    target.useWindows(spec);
    PeWriter pe;
    pe.machine = quint16(machine);
    pe.dll = true;
    pe.setVersion(10, 0, 22621, 2506);
    QVERIFY(target.addFile(QStringLiteral("C:\\Windows\\System32\\kernel32.dll"), pe.image()));
    QVERIFY(target.write());
    target.activate();

    // Only a registry build below the first Windows 11 build clashes with kernel32's 22621. The
    // warning is then required, since ignoreMessage fails the test if it never arrives.
    if (registryBuild.toInt() < EditionDetection::kFirstWindows11Build)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("build %1 and kernel32.dll build 22621: they name different Windows").arg(registryBuild)));
    // startEngine returns a reference to the edition the engine keeps; targets shows it is the
    // same object as engineEdition().
    const Edition &edition = startEngine(m_programDir.path());
    QCOMPARE(edition.text, text);
    QCOMPARE(edition.checkList, list);
    QCOMPARE(edition.serverFolder, server);
    // Every row, ARM64 included, has the Windows 11 code and counts as 64-bit.
    QCOMPARE(edition.versionCode, 1101);
    QVERIFY(edition.is64Bit);
    QCOMPARE(edition.width(), 64);
    QCOMPARE(edition.isArm64, arm64);
    QCOMPARE(edition.systemScanSkipReason,
             arm64 ? QStringLiteral("no list of system files for Windows on ARM yet") : QString());
    QCOMPARE(edition.dataPath, m_dataDir.path());
}

// The standalone versionCode and the one stored by detect must match, so neither path can drift
// from the other.
void TestEditionDetection::versionCodes()
{
    QFETCH(Facts, facts);
    QFETCH(int, code);
    QCOMPARE(EditionDetection::versionCode(facts), code);
    QCOMPARE(EditionDetection::detect(facts).versionCode, code);
}

// firstCode comes from the hive's facts before os.dll exists. laterCode comes after start-up has
// made os.dll from the target's kernel32, which is what lifts Windows 10 and 8.1 above 6.2.
void TestEditionDetection::targets_data()
{
    QTest::addColumn<int>("preset");
    QTest::addColumn<QString>("kernel32");      // file version of the target's kernel32.dll; "" none
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("server");        // "" the edition has no server folder: the base URL
    QTest::addColumn<bool>("desktop");          // a desktop family sets the data folder
    QTest::addColumn<int>("firstCode");         // from the reported facts alone (no os.dll yet)
    QTest::addColumn<int>("laterCode");
    QTest::addColumn<QString>("spText");

    QTest::newRow("xp home sp3") << int(TargetBuilder::WindowsXPHomeSP3x86) << "5.1.2600.5512"
                                 << "Windows XP Home Edition Service Pack 3 32Bit" << "os\\winxp\\xpsp3_x86_home.txt"
                                 << "/xpsp3_x86_home/" << true << 510 << 510 << " Service Pack 3";
    QTest::newRow("7 pro sp1 x64") << int(TargetBuilder::Windows7ProSP1x64) << "6.1.7601.17514"
                                   << "Windows 7 Professional Service Pack 1 64Bit" << "os\\win7\\win7_x64_pro.txt"
                                   << "/win7_x64_pro/" << true << 611 << 611 << " Service Pack 1";
    QTest::newRow("server 2008 r2") << int(TargetBuilder::WindowsServer2008R2) << "6.1.7601.17514"
                                    << "Windows Server 2008 R2 Service Pack 1 64Bit" << "os\\" << QString() << false
                                    << 611 << 611 << " Service Pack 1";
    // Windows 10 reports 6.2: the first run, without os.dll, has the Windows 8 code.
    QTest::newRow("10 home x64") << int(TargetBuilder::Windows10Homex64) << "10.0.19041.1"
                                 << "Windows 10 Home 64Bit" << "os\\win10\\win10_x64_h.txt" << "/win10_x64_e/" << true
                                 << 621 << 1001 << QString();
    // Without a readable kernel32 the Windows 10 rule cannot match: the reported 6.2 decides.
    QTest::newRow("10 without kernel32 version") << int(TargetBuilder::Windows10Homex64) << QString()
                                                 << "Windows 8 64Bit" << "os\\win8\\win8_x64.txt" << "/win8_x64/"
                                                 << true << 621 << 621 << QString();
    // 8.1 reports 6.2 and passes the exact test for 6.2 only, as on the machine itself: its kernel32's 6.3
    // picks the 8.1 list and 8.1's own rule set (its IE11 caches).
    QTest::newRow("8.1 x64") << int(TargetBuilder::Windows81x64) << "6.3.9600.17031"
                             << "Windows 8.1 Professional 64Bit" << "os\\win8.1\\win8.1_x64_pro.txt"
                             << "/win8.1_x64_pro/" << true << 621 << 631 << QString();
    // With no readable 6.3, 8.1 is named and listed as Windows 8 Professional, and its code stays
    // 621.
    QTest::newRow("8.1 x64 without kernel32 version") << int(TargetBuilder::Windows81x64) << QString()
                                                      << "Windows 8 Professional 64Bit" << "os\\win8\\win8_x64_pro.txt"
                                                      << "/win8_x64_pro/" << true << 621 << 621 << QString();
    QTest::newRow("vista ultimate sp2 x64") << int(TargetBuilder::WindowsVistaUltimateSP2x64) << "6.0.6002.18005"
                                            << "Windows Vista Ultimate Service Pack 2 64Bit"
                                            << "os\\vista\\vista_x64_u.txt" << "/vista_x64_u/" << true << 601 << 601
                                            << " Service Pack 2";
    // 32-bit Windows 8 core takes the Enterprise list from the start, and its code stays 620
    // because 6.2 is its real version.
    QTest::newRow("8 core x86") << int(TargetBuilder::Windows8Corex86) << "6.2.9200.16384" << "Windows 8 32Bit"
                                << "os\\win8\\win8_x86_e.txt" << "/win8_x86_e/" << true << 620 << 620 << QString();
}

// Builds the preset's installation; x64 is read from the preset's architecture. When the row gives
// a version, a kernel32 of the matching machine is placed at the preset's Windows and system
// folders on C:.
void TestEditionDetection::targets()
{
    QFETCH(int, preset);
    QFETCH(QString, kernel32);
    QFETCH(QString, text);
    QFETCH(QString, list);
    QFETCH(QString, server);
    QFETCH(bool, desktop);
    QFETCH(int, firstCode);
    QFETCH(int, laterCode);
    QFETCH(QString, spText);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    TargetBuilder target(root.path());
    target.useWindows(TargetBuilder::Preset(preset));
    const TargetBuilder::WindowsSpec &spec = target.windows();
    const bool x64 = spec.architecture == QLatin1String("AMD64");
    if (!kernel32.isEmpty()) {
        PeWriter pe;
        pe.machine = x64 ? PeWriter::Amd64 : PeWriter::I386;
        pe.dll = true;
        const QStringList parts = kernel32.split(QLatin1Char('.'));
        // Every row's version has four dot-separated parts or is empty, so parts[0] to parts[3]
        // exist whenever this runs.
        pe.setVersion(parts[0].toUShort(), parts[1].toUShort(), parts[2].toUShort(), parts[3].toUShort());
        QVERIFY(target.addFile(QStringLiteral("C:\\%1\\%2\\kernel32.dll").arg(spec.windowsFolder, spec.systemFolder),
                               pe.image()));
    }
    QVERIFY(target.write());
    target.activate();

    // Reading the facts copies nothing; before os.dll exists the reported version alone gives the code.
    const Facts reported = EditionDetection::readFacts();
    QCOMPARE(EditionDetection::versionCode(reported), firstCode);
    QCOMPARE(EditionDetection::servicePackText(reported.version.servicePackMajor), spText);
    // Reading facts must not create os.dll; start-up is what makes it, as the loop checks.
    QVERIFY(!QFile::exists(QStringLiteral("os.dll")));

    for (int run = 0; run < 2; ++run) {   // a second start gives the same values
        const Edition &edition = startEngine(m_programDir.path());
        QCOMPARE(&engineEdition(), &edition);
        QCOMPARE(edition.text, text);
        QCOMPARE(edition.checkList, list);
        QCOMPARE(edition.serverFolder, server);
        // Server 2008 R2 has no server folder, so its URL is the base URL alone.
        QCOMPARE(edition.serverUrl, Global::strServerUrl + server);
        // Only a desktop family sets the edition's data path; Server 2008 R2 leaves it empty.
        QCOMPARE(edition.dataPath, desktop ? m_dataDir.path() : QString());
        QCOMPARE(Global::dataPath(), m_dataDir.path());   // offline, the host's folder either way
        QCOMPARE(edition.systemDrive, QStringLiteral("C:\\"));
        QCOMPARE(edition.is64Bit, x64);
        QCOMPARE(edition.width(), x64 ? 64 : 32);
        QVERIFY(QFile::exists(QStringLiteral("os.dll")));
        QCOMPARE(edition.versionCode, laterCode);
    }
}

// An os.dll left by another Windows must not decide which Windows this is.
void TestEditionDetection::staleOsDllIsReplaced()
{
    // Writes a Windows 10 os.dll into the current folder, which init emptied, before start-up. If
    // that stale file decided, the code would be 1001; the Windows 7 kernel32 must replace it and
    // give 611.
    PeWriter windows10;
    windows10.machine = PeWriter::Amd64;
    windows10.setVersion(10, 0, 19041, 1);
    QVERIFY(windows10.write(QStringLiteral("os.dll")));

    QTemporaryDir root;
    QVERIFY(root.isValid());
    TargetBuilder target(root.path());
    target.useWindows(TargetBuilder::Windows7ProSP1x64);
    PeWriter windows7;
    windows7.machine = PeWriter::Amd64;
    windows7.setVersion(6, 1, 7601, 17514);
    QVERIFY(target.addFile(QStringLiteral("C:\\Windows\\System32\\kernel32.dll"), windows7.image()));
    QVERIFY(target.write());
    target.activate();

    const Edition &edition = startEngine(m_programDir.path());
    QCOMPARE(edition.text, QStringLiteral("Windows 7 Professional Service Pack 1 64Bit"));
    QCOMPARE(edition.checkList, QStringLiteral("os\\win7\\win7_x64_pro.txt"));
    QCOMPARE(edition.versionCode, 611);
}

// Two threads may detect at the same time (each refreshes os.dll) while a worker reads the kept edition; all
// must see whole values.
void TestEditionDetection::detectionFromTwoThreadsAgrees()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    TargetBuilder target(root.path());
    target.useWindows(TargetBuilder::Windows7ProSP1x64);
    QVERIFY(target.write());
    target.activate();
    // Start-up runs once before the threads, so engineEdition already holds a kept edition when
    // the worker reads it.
    startEngine(m_programDir.path());

    QString workerText;
    QStringList workerLists;
    QStringList keptLists;
    // The lambda captures the locals by reference; the main thread reads them only after wait, so
    // no list is read while the worker still writes it.
    QThread *worker = QThread::create([&] {
        for (int i = 0; i < 50; ++i) {
            const Edition edition = detectEdition();
            workerText = edition.text;
            workerLists << edition.checkList;
            keptLists << engineEdition().checkList;
        }
    });
    worker->start();
    QStringList guiLists;
    // The main thread detects at the same time, twice per pass, so both threads refresh os.dll
    // over and over.
    for (int i = 0; i < 50; ++i) {
        QCOMPARE(detectEdition().text, QStringLiteral("Windows 7 Professional Service Pack 1 64Bit"));
        guiLists << detectEdition().checkList;
    }
    // The join waits up to a minute; the lists are checked only once the worker has finished.
    QVERIFY(worker->wait(60000));
    delete worker;
    const QString text = QStringLiteral("Windows 7 Professional Service Pack 1 64Bit");
    const QString list = QStringLiteral("os\\win7\\win7_x64_pro.txt");
    QCOMPARE(workerText, text);
    // Fifty copies of the one list: every read, in either thread and from the kept edition, must
    // give the whole value.
    QCOMPARE(workerLists, QVector<QString>(50, list).toList());
    QCOMPARE(keptLists, QVector<QString>(50, list).toList());
    QCOMPARE(guiLists, QVector<QString>(50, list).toList());
}

// Start-up reads the target's kernel32.dll (its version, and the copy os.dll) and its hives. Something that
// is not a file at those places (put there by whoever could write to the disk) is "not a file": start-up
// goes on without it instead of waiting for ever.
void TestEditionDetection::notAFileAtSystemPaths_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("at");
    // One row for each NotAFile kind at each of two paths, tagged with the kind and the path's
    // last part, such as "... kernel32.dll" or "... SOFTWARE".
    for (const QString &kind : NotAFile::kinds()) {
        for (const char *at : {"C:\\Windows\\System32\\kernel32.dll", "C:\\Windows\\System32\\config\\SOFTWARE"})
            QTest::newRow(qPrintable(kind + QLatin1Char(' ') + QString::fromLatin1(at).section(QLatin1Char('\\'), -1)))
                << kind << QString::fromLatin1(at);
    }
}

// Writes a Windows 7 target with a readable kernel32, then puts the row's non-file at the host
// path that maps to the row's Windows path. Start-up and the three Tool reads run inside
// NotAFile::returns, and QVERIFY needs it to report true.
void TestEditionDetection::notAFileAtSystemPaths()
{
    QFETCH(QString, kind);
    QFETCH(QString, at);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    TargetBuilder target(root.path());
    target.useWindows(TargetBuilder::Windows7ProSP1x64);
    PeWriter windows7;
    windows7.setVersion(6, 1, 7601, 17514);
    QVERIFY(target.addFile(QStringLiteral("C:\\Windows\\System32\\kernel32.dll"), windows7.image()));
    QVERIFY(target.write());
    const QString host = target.hostPath(at);
    QVERIFY(NotAFile::make(kind, host));

    const QString kernel32 = QStringLiteral("C:\\Windows\\System32\\kernel32.dll");
    QString text;
    // Starting values that differ from every expected result, so a read that never ran cannot
    // pass: "unset" is not empty, -1 is not 0, and true is not false.
    QString version = QStringLiteral("unset");
    int sizeKB = -1;
    bool pe32 = true;
    QVERIFY(NotAFile::returns([&] {
        target.activate();
        text = startEngine(m_programDir.path()).text;
        version = Tool::getFileVersion(kernel32);
        sizeKB = Tool::getFileSizeKB(kernel32);
        pe32 = Tool::isPe32(kernel32);
    }, {host}));
    // With kernel32 replaced, the hives still name Windows 7. The version is empty, the size 0,
    // the file not PE32, and no os.dll copy is made. With a hive replaced instead, only kernel32's
    // version is checked, and it still reads 6.1.7601.17514.
    if (at == kernel32) {
        // The hives still tell the Windows; only the copy and the version are missing.
        QCOMPARE(text, QStringLiteral("Windows 7 Professional Service Pack 1 64Bit"));
        QVERIFY(version.isEmpty());
        QCOMPARE(sizeKB, 0);
        QVERIFY(!pe32);
        QVERIFY(!QFile::exists(QStringLiteral("os.dll")));
    } else {
        QCOMPARE(version, QStringLiteral("6.1.7601.17514"));
    }
}

QTEST_GUILESS_MAIN(TestEditionDetection)
#include "tst_editiondetection.moc"

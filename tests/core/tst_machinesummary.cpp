// The home page's own Windows names, from the reported version, the product type, the edition number, the
// width, the exact-version tests and os.dll's major version; the service pack line with the width.
#include "core/machinesummary.h"

#include <QtTest>

using MachineSummary::OsFacts;

namespace {

// major.minor, product type (1 workstation, 3 server), edition, 64-bit, R2, os.dll major
OsFacts facts(quint32 major, quint32 minor, quint8 type, quint32 edition = 0, bool x64 = false, bool r2 = false,
              int osDll = 0, int osDllMinor = 0)
{
    // Sets only the fields these rows need; exact62 and exact63 follow from major and minor, so
    // the exact-version tests always agree with the reported version, and osDllBuild keeps its
    // default.
    OsFacts f;
    f.version.major = major;
    f.version.minor = minor;
    f.version.productType = type;
    f.edition = edition;
    f.native64 = x64;
    f.serverR2 = r2;
    f.exact62 = major == 6 && minor == 2;
    f.exact63 = major == 6 && minor == 3;
    f.osDllMajor = osDll;
    f.osDllMinor = osDllMinor;
    return f;
}

} // namespace

// Lets OsFacts serve as a QTest data column and pass through QFETCH.
Q_DECLARE_METATYPE(MachineSummary::OsFacts)

class TestMachineSummary : public QObject {
    Q_OBJECT

private slots:
    void windowsName_data()
    {
        QTest::addColumn<OsFacts>("facts");
        QTest::addColumn<QString>("name");
        // The name depends on major.minor and the product type together: 5.2 and 6.0 to 6.3 each
        // give one workstation name and one server name.
        QTest::newRow("NT 4.0") << facts(4, 0, 1) << "Windows NT 4.0";
        QTest::newRow("2000") << facts(5, 0, 1) << "Windows 2000";
        QTest::newRow("XP: no edition") << facts(5, 1, 1, 0x30) << "Windows XP";
        // Workstation 5.2 with the 64-bit flag gives the XP x64 name, while server 5.2 gives 2003,
        // or 2003 R2 when serverR2 is set.
        QTest::newRow("XP x64 reports 5.2") << facts(5, 2, 1, 0, true) << "Windows XP Professional x64 Edition";
        QTest::newRow("2003") << facts(5, 2, 3) << "Windows Server 2003";
        QTest::newRow("2003 R2") << facts(5, 2, 3, 0, false, true) << "Windows Server 2003 R2";
        QTest::newRow("Vista Business") << facts(6, 0, 1, 0x10) << "Windows Vista Business";
        QTest::newRow("Vista Home Premium") << facts(6, 0, 1, 3) << "Windows Vista Home Premium";
        QTest::newRow("Vista Enterprise 32-bit") << facts(6, 0, 1, 0x1B) << "Windows Vista Enterprise";
        // Some edition numbers give no suffix and leave the bare name, as here, on 7 with the same
        // number, and on 8 with 0x65; on 10 that same 0x65 gives Home.
        QTest::newRow("Vista Enterprise 64-bit: no suffix") << facts(6, 0, 1, 4, true) << "Windows Vista";
        QTest::newRow("Vista Ultimate 64-bit") << facts(6, 0, 1, 0x1C, true) << "Windows Vista Ultimate";
        QTest::newRow("Server 2008") << facts(6, 0, 3, 7) << "Windows Server 2008";
        QTest::newRow("7 Professional") << facts(6, 1, 1, 0x30, true) << "Windows 7 Professional";
        QTest::newRow("7 Home Basic") << facts(6, 1, 1, 5) << "Windows 7 Home Basic";
        QTest::newRow("7 Enterprise: no suffix") << facts(6, 1, 1, 4) << "Windows 7";
        QTest::newRow("Server 2008 R2") << facts(6, 1, 3, 7, true) << "Windows Server 2008 R2";
        QTest::newRow("8 Enterprise") << facts(6, 2, 1, 4, true) << "Windows 8 Enterprise";
        QTest::newRow("8 core: no suffix") << facts(6, 2, 1, 0x65, true) << "Windows 8";
        QTest::newRow("Server 2012") << facts(6, 2, 3, 7, true) << "Windows Server 2012";
        QTest::newRow("8.1 as itself reports it") << facts(6, 3, 1, 0x31, true) << "Windows 8.1 Professional";
        // When the reported version is 6.2, os.dll's version decides: major 6 with minor 3 gives
        // 8.1 or 2012 R2, minor 2 keeps 8, and major 10 gives Windows 10.
        QTest::newRow("8.1 reporting 6.2, kernel32 6.3") << facts(6, 2, 1, 0x30, true, false, 6, 3) << "Windows 8.1 Professional";
        QTest::newRow("2012 R2 reporting 6.2, kernel32 6.3") << facts(6, 2, 3, 7, true, false, 6, 3) << "Windows Server 2012 R2";
        QTest::newRow("8 with its own kernel32 6.2") << facts(6, 2, 1, 0x30, true, false, 6, 2) << "Windows 8 Professional";
        QTest::newRow("Server 2012 R2") << facts(6, 3, 3, 7, true) << "Windows Server 2012 R2";
        QTest::newRow("10 Professional") << facts(6, 2, 1, 0x30, true, false, 10) << "Windows 10 Professional";
        QTest::newRow("10 Enterprise") << facts(6, 2, 1, 4, true, false, 10) << "Windows 10 Enterprise";
        QTest::newRow("10 any other edition") << facts(6, 2, 1, 0x65, true, false, 10) << "Windows 10 Home";
        // Windows 11 reports what 10 reports; its kernel32's build is 22000 or later.
        OsFacts eleven = facts(6, 2, 1, 0x30, true, false, 10);
        eleven.osDllBuild = 22621;
        QTest::newRow("11 Professional") << eleven << "Windows 11 Professional";
        eleven.osDllBuild = 19041;
        QTest::newRow("10 by its build") << eleven << "Windows 10 Professional";
        // A version outside the table gives an empty name rather than a guess.
        QTest::newRow("unknown version") << facts(7, 0, 1) << "";
    }
    void windowsName()
    {
        QFETCH(OsFacts, facts);
        QFETCH(QString, name);
        // windowsName gets the whole facts value and returns the full name, "Windows" prefix
        // included.
        QCOMPARE(MachineSummary::windowsName(facts), name);
    }

    void packageText_data()
    {
        QTest::addColumn<QString>("csd");
        QTest::addColumn<bool>("x64");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("arm64");
        // The text is csdVersion, then a space and the width in parentheses; with no service pack,
        // the result starts with that space.
        QTest::newRow("SP1 64-bit") << "Service Pack 1" << true << "Service Pack 1 (64Bit)" << false;
        QTest::newRow("none 32-bit") << "" << false << " (32Bit)" << false;
        // The platform counts ARM64 as not x64: it is neither that nor 32-bit x86.
        QTest::newRow("ARM64") << "" << false << " (ARM64)" << true;
    }
    void packageText()
    {
        QFETCH(QString, csd);
        QFETCH(bool, x64);
        QFETCH(QString, text);
        QFETCH(bool, arm64);
        // Only csdVersion, native64 and arm64 are set; every other field keeps its default.
        OsFacts f;
        f.version.csdVersion = csd;
        f.native64 = x64;
        // With arm64 true and native64 false, the width reads ARM64 rather than 32Bit.
        f.arm64 = arm64;
        QCOMPARE(MachineSummary::packageText(f), text);
    }
};

QTEST_GUILESS_MAIN(TestMachineSummary)
#include "tst_machinesummary.moc"

// Who besides the administrators can change a file or folder, read from its ACL through the Win32 security
// calls, under Wine: the data folder the program creates, and the same folder once an ACE lets users write,
// has no DACL at all, or only lets users add entries (which a folder above may allow).

#include "core/tool.h"
#include "core/trust.h"
#include "platform/filetrust.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace {

std::wstring wide(const QString &path) { return QDir::toNativeSeparators(path).toStdWString(); }

// Puts the DACL of the SDDL text on path, protected from what the folder above hands down.
bool setAccess(const QString &path, const wchar_t *sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    std::wstring name = wide(path);
    const DWORD result = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                               nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    return result == ERROR_SUCCESS;
}

// The owner and DACL of path as SDDL text, for the failure messages.
QString accessText(const QString &path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &descriptor)
        != ERROR_SUCCESS)
        return QStringLiteral("(unreadable)");
    wchar_t *text = nullptr;
    QString result = QStringLiteral("(no text)");
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr)) {
        result = QString::fromWCharArray(text);
        LocalFree(text);
    }
    LocalFree(descriptor);
    return result;
}

} // namespace

class TestWinFileTrust final : public QObject {
    Q_OBJECT

private slots:
    void createdFolderIsForAdministratorsAlone()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString folder = root.filePath(QStringLiteral("ProgramData/FixWarden"));
        QString reason;
        QVERIFY2(platform::makePrivateFolder(folder, &reason), qPrintable(reason));
        QVERIFY(QFileInfo(folder).isDir());
        const QString problem = platform::writableByOthers(folder);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void aclThatLetsOthersWrite_data()
    {
        QTest::addColumn<QString>("sddl");
        QTest::addColumn<bool>("whole");        // refused when judged whole
        QTest::addColumn<bool>("folderAbove");  // refused as a folder above a trusted path
        QTest::addColumn<QString>("says");      // the account the reason names, or its text
        QTest::newRow("administrators and SYSTEM only") << "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
                                                        << false << false << "";
        QTest::newRow("users may write") << "D:P(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)" << true << true << "BU";
        QTest::newRow("everyone has full control") << "D:P(A;OICI;FA;;;WD)" << true << true << "WD";
        QTest::newRow("users may only add entries, like C:\\")
            << "D:P(A;OICI;FA;;;BA)(A;;0x1200af;;;BU)" << true << false << "BU";
        QTest::newRow("users' rights only for what is made inside") << "D:P(A;OICI;FA;;;BA)(A;OICIIO;FA;;;BU)"
                                                                    << false << false << "";
        QTest::newRow("no DACL at all") << "D:NO_ACCESS_CONTROL" << true << true << "no access list";
    }

    void aclThatLetsOthersWrite()
    {
        QFETCH(QString, sddl);
        QFETCH(bool, whole);
        QFETCH(bool, folderAbove);
        QFETCH(QString, says);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString folder = root.filePath(QStringLiteral("judged"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(setAccess(folder, reinterpret_cast<const wchar_t *>(sddl.utf16())));
        // Wine keeps no ACL on a file: SetSecurityInfo only changes the Unix mode, and every open builds the
        // descriptor anew from the Unix owner and mode (the owner, SYSTEM, and Everyone from the "other" bits).
        // An ACE for any other account (Users) and a missing DACL have no mode to live in, so they are gone by
        // the time the judgement opens the folder, whatever the file system could store. Such a row is skipped
        // with what Wine shows instead; where the ACL stays (Windows) it is judged.
        const QString kept = accessText(folder);
        const bool stayed = sddl.contains(QStringLiteral("NO_ACCESS_CONTROL"))
                                ? kept.contains(QStringLiteral("NO_ACCESS_CONTROL"))
                                : !whole || kept.contains(QStringLiteral(";;;") + says + QLatin1Char(')'));
        if (!stayed)
            QSKIP(qPrintable(QStringLiteral("the ACL was not kept: this system rebuilds a file's ACL from its "
                                            "Unix owner and mode, which cannot hold it; it reads ")
                             + kept));

        const QString asWhole = platform::writableByOthers(folder, platform::TrustScope::Whole);
        const QString asAbove = platform::writableByOthers(folder, platform::TrustScope::FolderAbove);
        const QByteArray access = accessText(folder).toUtf8();
        QVERIFY2(!asWhole.isEmpty() == whole, access.constData());
        QVERIFY2(!asAbove.isEmpty() == folderAbove, access.constData());
        const QHash<QString, QString> sids{{QStringLiteral("BU"), QStringLiteral("S-1-5-32-545")},
                                           {QStringLiteral("WD"), QStringLiteral("S-1-1-0")}};
        if (whole)
            QVERIFY2(asWhole.contains(sids.value(says, says)), qPrintable(asWhole));
        // A folder of the program below it is judged by it as well.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/inner")));
        QVERIFY(setAccess(folder + QStringLiteral("/inner"), L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"));
        QCOMPARE(!Trust::pathProblem(folder + QStringLiteral("/inner")).isEmpty(), folderAbove);
        QVERIFY(setAccess(folder, L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"));   // QTemporaryDir removes it
    }

    // A file written in place of another (a damaged system file replaced) takes the replaced file's DACL,
    // protected as it was, instead of what the folder hands down.
    void replacementKeepsTheDacl()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString file = root.filePath(QStringLiteral("a.dll"));
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old bytes") == 9);
        old.close();
        const wchar_t *sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)";
        QVERIFY(setAccess(file, sddl));
        const QString before = accessText(file);
        const QString dacl = before.mid(before.indexOf(QStringLiteral("D:")));
        if (!dacl.startsWith(QStringLiteral("D:P")) || !dacl.contains(QStringLiteral(";;;BU)")))
            QSKIP(qPrintable(QStringLiteral("the ACL was not kept: this system rebuilds a file's ACL from its "
                                            "Unix owner and mode, which cannot hold it; it reads ")
                             + before));

        QString reason;
        bool deferred = true;
        QVERIFY2(Tool::writeFileReplacing(file, "new bytes", QString(), &reason, &deferred), qPrintable(reason));
        QVERIFY(!deferred);
        QFile now(file);
        QVERIFY(now.open(QIODevice::ReadOnly));
        QCOMPARE(now.readAll(), QByteArray("new bytes"));
        now.close();
        const QString after = accessText(file);
        QCOMPARE(after.mid(after.indexOf(QStringLiteral("D:"))), dacl);
        QVERIFY(setAccess(file, L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;WD)")); // QTemporaryDir removes it
    }
};

QTEST_GUILESS_MAIN(TestWinFileTrust)
#include "tst_winfiletrust.moc"

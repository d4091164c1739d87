#include "platform/filesecurity.h"

#include "util/logcategories.h"

#include <QDebug>
#include <QDir>

#include <windows.h>

#include <aclapi.h>

namespace platform {

namespace {

std::wstring wide(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

QString systemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString message = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return message;
}

// Turns the restore privilege on for this process, which lets an administrator name any owner
// (TrustedInstaller owns most system files). False when the account does not hold it.
bool enableRestorePrivilege()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return false;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    bool enabled = LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege", &privileges.Privileges[0].Luid)
                   && AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr)
                   && GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return enabled;
}

} // namespace

bool copyFileSecurity(const QString &fromHost, const QString &toHost, QString *reason)
{
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD result = GetNamedSecurityInfoW(wide(fromHost).c_str(), SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION
                                             | DACL_SECURITY_INFORMATION,
                                         &owner, &group, &dacl, nullptr, &descriptor);
    if (result != ERROR_SUCCESS) {
        *reason = QStringLiteral("Cannot read the permissions of %1: %2")
                      .arg(QDir::toNativeSeparators(fromHost), systemMessage(result));
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    // A DACL that takes nothing from the folder above stays so; one that inherits keeps inheriting, from the
    // same folder, since the new file takes the old one's place.
    const SECURITY_INFORMATION protection = (control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                               : UNPROTECTED_DACL_SECURITY_INFORMATION;
    std::wstring to = wide(toHost);
    result = SetNamedSecurityInfoW(to.data(), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | protection, nullptr, group,
                                   dacl, nullptr);
    if (result != ERROR_SUCCESS) {
        LocalFree(descriptor);
        *reason = QStringLiteral("Cannot give %1 the permissions of the file it replaces: %2")
                      .arg(QDir::toNativeSeparators(toHost), systemMessage(result));
        return false;
    }
    result = SetNamedSecurityInfoW(to.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr,
                                   nullptr);
    if (result != ERROR_SUCCESS && enableRestorePrivilege())
        result = SetNamedSecurityInfoW(to.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr,
                                       nullptr);
    // The DACL is what grants access; an owner the program may not give only changes who may rewrite it.
    if (result != ERROR_SUCCESS)
        qCWarning(lcPlatform).noquote() << "the replacement" << QDir::toNativeSeparators(toHost)
                                        << "keeps its own owner, not the original's:" << systemMessage(result);
    LocalFree(descriptor);
    return true;
}

} // namespace platform

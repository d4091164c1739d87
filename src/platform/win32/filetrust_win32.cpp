/*
 * Judges on Windows whether a file or folder could be changed by an account other than SYSTEM,
 * Administrators, CREATOR OWNER, TrustedInstaller or the running account, and creates folders that
 * only those may change. writableByOthers reads the owner and DACL and returns an empty string
 * when it finds nothing untrusted, otherwise a sentence naming the path and the reason.
 * makePrivateFolder builds any missing ancestors first, each with the same protected descriptor.
 */
#include "platform/filetrust.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace platform {

namespace {

std::wstring wide(const QString &path)
{
    // Win32 calls want backslashes, while Qt paths may carry forward slashes.
    return QDir::toNativeSeparators(path).toStdWString();
}

QString systemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    // Falls back to the bare code when the system has no text for it.
    const QString message = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return message;
}

// Rights that let their holder change a file or a folder's entries, its permissions or its owner.
constexpr DWORD kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES
                                | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// Rights on a folder above that let their holder rename or replace what is inside: creating new entries
// (which every user may do at the root of a drive) is not among them.
constexpr DWORD kReplaceRights = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    return IsWellKnownSid(sid, type) != FALSE;
}

// TrustedInstaller's service SID: S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464.
bool isTrustedInstaller(PSID sid)
{
    PSID installer = nullptr;
    // The SID is rebuilt on each call; if that fails, the account is simply not trusted.
    if (!ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &installer))
        return false;
    const bool same = EqualSid(sid, installer) != FALSE;
    LocalFree(installer);
    return same;
}

bool isRunningAccount(PSID sid)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    // The first call only reports the size needed. A buffer of at least one byte keeps data()
    // valid if it reports none; then the second call fails and the account counts as foreign.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size ? size : 1);
    bool same = false;
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        same = EqualSid(sid, reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid) != FALSE;
    CloseHandle(token);
    return same;
}

bool trustedSid(PSID sid)
{
    // The token is opened only after the well-known and TrustedInstaller tests have all failed.
    return isWellKnown(sid, WinLocalSystemSid) || isWellKnown(sid, WinBuiltinAdministratorsSid)
           || isWellKnown(sid, WinCreatorOwnerSid) || isTrustedInstaller(sid) || isRunningAccount(sid);
}

QString sidText(PSID sid)
{
    wchar_t *text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QStringLiteral("an unknown account");
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

} // namespace

QString writableByOthers(const QString &hostPath, TrustScope scope)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result = GetNamedSecurityInfoW(wide(hostPath).c_str(), SE_FILE_OBJECT,
                                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                               &dacl, nullptr, &descriptor);
    // A path whose security cannot be read gives a non-empty result, the same as one writable by
    // others.
    if (result != ERROR_SUCCESS)
        return QStringLiteral("%1 cannot be checked: %2").arg(hostPath, systemMessage(result));
    QString reason;
    if (!dacl) {
        reason = QStringLiteral("%1 has no access list: every user can change it").arg(hostPath);
    } else if (owner && !trustedSid(owner)) {
        reason = QStringLiteral("%1 is owned by %2, not by the administrators").arg(hostPath, sidText(owner));
    } else {
        // The scan stops at the first untrusted grant, and only access-allowed entries are
        // weighed.
        for (DWORD i = 0; i < dacl->AceCount && reason.isEmpty(); ++i) {
            ACE_HEADER *header = nullptr;
            if (!GetAce(dacl, i, reinterpret_cast<void **>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE)
                continue;
            if (header->AceFlags & INHERIT_ONLY_ACE)
                continue; // applies to what is created below, judged when that is checked
            auto *ace = reinterpret_cast<ACCESS_ALLOWED_ACE *>(header);
            PSID sid = &ace->SidStart;
            // Whole looks for any right to change the object itself; the other scope looks only
            // for rights to delete, rename or re-permission what is inside.
            const DWORD rights = scope == TrustScope::Whole ? kChangeRights : kReplaceRights;
            if ((ace->Mask & rights) && !trustedSid(sid))
                reason = QStringLiteral("%1 is writable by %2").arg(hostPath, sidText(sid));
        }
    }
    LocalFree(descriptor);
    return reason;
}

bool makePrivateFolder(const QString &hostPath, QString *reason)
{
    // An existing folder is accepted as it is: its access list is neither checked nor changed.
    if (QFileInfo::exists(hostPath)) {
        if (QFileInfo(hostPath).isDir())
            return true;
        *reason = QStringLiteral("%1 exists and is not a folder").arg(hostPath);
        return false;
    }
    const QString parent = QFileInfo(hostPath).absolutePath();
    // Missing ancestors are made first, by recursion, and each is private too. At a drive root
    // absolutePath returns the path itself, which ends the recursion. For C:/a/b with only C:/
    // present, C:/a is created, then C:/a/b.
    if (parent != hostPath && !QFileInfo::exists(parent) && !makePrivateFolder(parent, reason))
        return false;
    // Protected from what the folder above hands down: full control for SYSTEM and Administrators, read and
    // execute for users, inherited by every file and folder created inside.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", SDDL_REVISION_1, &descriptor, nullptr)) {
        *reason = QStringLiteral("cannot describe the access of %1: %2").arg(hostPath, systemMessage(GetLastError()));
        return false;
    }
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = descriptor;
    // Losing a race to another creator still counts as success, though that folder keeps whatever
    // access its creator gave it.
    const bool made = CreateDirectoryW(wide(hostPath).c_str(), &attributes) || GetLastError() == ERROR_ALREADY_EXISTS;
    if (!made)
        *reason = QStringLiteral("cannot create %1: %2").arg(hostPath, systemMessage(GetLastError()));
    LocalFree(descriptor);
    return made;
}

} // namespace platform

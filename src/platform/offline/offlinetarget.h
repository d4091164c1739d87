#pragma once
// What a mounted installation is made of: its Windows folder, its hive files, and the user whose profile
// stands for the person at the keyboard.

#include "platform/platform.h"

#include <QString>

namespace platform {
namespace offline {

class HiveRegistry;
class PathDoor;

struct TargetLayout {
    QString windowsFolder;       // "C:\\Windows", "C:\\WINDOWS", "C:\\WINNT" as spelled on disk; empty: no Windows
    QString configHost;          // host path of its system32\config
    QString profile;             // "C:\\Users\\bob" (Windows form), empty when there is no user profile
    QString userName;            // the profile folder's name
    QString userSid;
    QString ntuserHost;          // host paths of the user's hives (empty when absent)
    QString usrClassHost;
};

// The Windows folder and its hive folder (FIXWARDEN_TARGET's content, through the door).
TargetLayout findWindows(PathDoor &door);

// The profile: FIXWARDEN_TARGET_USER's folder name when given, else the non-system profile of ProfileList
// whose NTUSER.DAT changed last. Fills the profile fields of the layout.
void selectProfile(PathDoor &door, HiveRegistry &registry, const QString &wantedUser, TargetLayout *layout);

// The text of a REG_SZ or REG_EXPAND_SZ value of a key read whole (name case-insensitive); empty when it is
// absent or of another type.
QString stringValue(const RegKeyData &key, const char *name);

// %SystemDrive%, %SystemRoot% and %windir% in a registry path, as Windows expands them before the user's
// environment exists.
QString expandSystemVariables(const QString &text, const QString &windowsFolder);

} // namespace offline
} // namespace platform

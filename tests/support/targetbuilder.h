#pragma once
// TargetBuilder: a Windows installation on disk for tests, a folder that stands for C:\ with real hive files.
//
//   QTemporaryDir dir;
//   TargetBuilder b(dir.path());                          // dir.path() is C:\ of the target
//   b.useWindows(TargetBuilder::Windows7ProSP1x64);       // or spec(...), tweak it, useWindows(spec)
//   b.addFile("C:\\Windows\\System32\\foo.dll", bytes);   // any bytes at any target path, written at once
//   b.setString(platform::RegRoot::LocalMachine, "SOFTWARE\\Vendor", "Path", "C:\\x.exe");
//   b.setValue(platform::RegRoot::CurrentUser, "Software\\A", "Raw", platform::RegBinary, QByteArray(...));
//   QVERIFY(b.write());                                   // writes the hives (keys above, in order)
//   b.activate();                                          // FIXWARDEN_TARGET(_USER) set, backend rebuilt
//   ... platform::registry(), platform::hostPath("C:\\Windows") ...
//   TargetBuilder::deactivate();                           // no target again
//
// Registry paths as on Windows: HKLM\SYSTEM\CurrentControlSet is written to the ControlSet that
// Select\Current names; HKCU is the user's NTUSER.DAT and HKCU\Software\Classes their UsrClass.dat;
// HKCR is HKLM\SOFTWARE\Classes; HKU\.DEFAULT is the DEFAULT hive. Every ready-made target has a user
// profile, ProfileList, the environment keys, ProductOptions, ComputerName, Select and ControlSet001,
// and System32\kernel32.dll (a small image without a version resource unless the preset names its version: put
// another PE there with addFile when a test needs one). The Windows 11 presets also hold what a clean Windows 11 keeps in System32,
// System32\drivers and SysWOW64 (systemFiles).
// write() may be called again after more changes: the hives are rebuilt from everything set so far.

#include "platform/platform.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

class TargetBuilder final {
public:
    enum Preset {
        WindowsXPHomeSP3x86,
        Windows7ProSP1x64,
        WindowsServer2008R2,
        Windows81x64,
        Windows10Homex64,
        WindowsVistaUltimateSP2x64,
        Windows8Corex86,
        Windows11Prox64,   // 23H2: build 22631 on 22621's files
        Windows11ProArm64, // the same on ARM64: PROCESSOR_ARCHITECTURE and kernel32.dll say ARM64
    };

    // What a ready-made target is made of; every field may be changed before useWindows().
    struct WindowsSpec {
        QString windowsFolder = QStringLiteral("Windows");      // "WINDOWS" on XP
        QString systemFolder = QStringLiteral("System32");      // "system32" on XP
        QString profilesFolder = QStringLiteral("Users");       // "Documents and Settings" on XP
        bool xpLayout = false;                                  // Application Data / Local Settings layout
        QString currentVersion;                                 // "5.1", "6.1", "6.3"
        quint32 majorNumber = 0;                                // CurrentMajorVersionNumber (10 only; 0: absent)
        quint32 minorNumber = 0;
        QString buildNumber;                                    // CurrentBuildNumber
        QString csdVersion;                                     // "Service Pack 3"; empty: absent
        quint32 servicePackDword = 0;                           // Control\Windows CSDVersion (0x300 = SP3)
        QString editionId;                                      // empty: absent (XP)
        QString productName;
        QString installationType;                               // "Client" / "Server"; empty: absent
        QString productType = QStringLiteral("WinNT");          // ServerNT, LanmanNT
        QStringList productSuite;
        QString architecture = QStringLiteral("AMD64");         // PROCESSOR_ARCHITECTURE
        // kernel32.dll's file version ("10.0.22621.2506"): a real image of the architecture's machine with
        // that version; empty: the placeholder.
        QString kernel32Version;
        // Further files below the Windows folder ("System32\\user32.dll") that a clean installation of it
        // holds, written as small images of the architecture's machine.
        QStringList systemFiles;
        QString computerName = QStringLiteral("TESTPC");
        QString userName = QStringLiteral("bob");
        QString userSid = QStringLiteral("S-1-5-21-1004336348-1177238915-682003330-1001");
    };

    static WindowsSpec spec(Preset preset);

    // hostRoot: an existing folder that becomes the target's C:\.
    explicit TargetBuilder(const QString &hostRoot);
    TargetBuilder(const TargetBuilder &) = delete;
    TargetBuilder &operator=(const TargetBuilder &) = delete;

    void useWindows(Preset preset);
    void useWindows(const WindowsSpec &spec);
    const WindowsSpec &windows() const { return m_spec; }

    // Registry content; false for a root or path the builder cannot place in a hive.
    bool setValue(platform::RegRoot root, const QString &path, const QString &name, quint32 type,
                  const QByteArray &data);
    bool setString(platform::RegRoot root, const QString &path, const QString &name, const QString &text,
                   quint32 type = platform::RegSz);
    bool setDword(platform::RegRoot root, const QString &path, const QString &name, quint32 number);
    bool setMultiString(platform::RegRoot root, const QString &path, const QString &name, const QStringList &list);
    bool createKey(platform::RegRoot root, const QString &path);
    bool removeValue(platform::RegRoot root, const QString &path, const QString &name);
    bool removeKey(platform::RegRoot root, const QString &path);

    // Files and folders, written at once. Existing folders are matched case-insensitively, so an XP
    // target's "WINDOWS" is found as "C:\\Windows" too.
    bool addFile(const QString &windowsPath, const QByteArray &bytes = QByteArray("MZ"));
    bool addFolder(const QString &windowsPath);
    bool removePath(const QString &windowsPath);
    // Host path of a target path (existing components matched case-insensitively, the rest as written).
    QString hostPath(const QString &windowsPath) const;

    // Writes every hive that has content (SOFTWARE, SYSTEM, DEFAULT, NTUSER.DAT, UsrClass.dat).
    bool write();

    enum HiveFile { Software, System, Default, User, UserClasses };
    QString hivePath(HiveFile hive) const;       // host path
    QString profilePath() const;                 // "C:\\Users\\bob" (Windows form), empty without a user
    QString root() const { return m_root; }

    // Points the program at this target (and its user), and rebuilds the backend.
    void activate() const;
    static void deactivate();

private:
    struct Key {
        QStringList path;
        QVector<platform::RegValue> values;
        QHash<QString, int> valueIndex;  // folded value name -> position in values: a key of thousands of
                                         // values is filled in linear time
    };
    struct HiveModel {
        QVector<Key> keys;               // creation order
        QHash<QString, int> index;       // folded path -> position in keys
    };
    bool place(platform::RegRoot root, const QString &path, HiveFile *hive, QStringList *parts) const;
    Key &key(HiveFile hive, const QStringList &parts);
    bool writeHive(HiveFile hive, const HiveModel &model) const;

    QString m_root;
    WindowsSpec m_spec;
    bool m_hasWindows = false;
    HiveModel m_hives[5];
};

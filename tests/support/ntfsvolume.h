#pragma once
// NtfsVolume: a real NTFS volume for tests, made with mkntfs in a sparse image file and mounted with ntfs-3g
// (FUSE) in the test process's own mount namespace, so nothing of it is seen outside the test.
//
//   int main(int argc, char **argv) {
//       NtfsVolume::enterPrivateMountNamespace();     // first, while the process has one thread
//       QApplication app(argc, argv); ...
//   }
//   if (!NtfsVolume::unavailableReason().isEmpty()) QSKIP(...);
//   NtfsVolume volume(dir.path());                    // image and mount point below this folder
//   QVERIFY2(volume.create() && volume.mount(), qPrintable(volume.errorText()));
//   TargetBuilder b(volume.mountPoint()); ...          // the volume's root is C:\ of the target
//   NtfsVolume::makeJunction(host, "C:\\Users");       // reparse points as Windows writes them
//   QVERIFY(volume.remount());                         // ntfs-3g shows new reparse points after a remount
//   QVERIFY(volume.unmount()); QVERIFY(volume.check(&report));   // ntfsfix -n on the image
//
// ntfs-3g runs in the foreground as a child of the test, so an unmount waits until it wrote everything.
// Used by one thread.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class NtfsVolume final {
public:
    // Gives this process (and the programs it starts) a mount namespace of its own whose mounts do not
    // propagate back. Must run before the process starts a thread. Remembers why it failed, if it did.
    static void enterPrivateMountNamespace();
    // Why no volume can be made and mounted here (not root, no /dev/fuse, a tool missing, no private mount
    // namespace); empty when it can.
    static QString unavailableReason();

    // folder: an existing folder that gets the image file and the mount point. sizeBytes: the image's size.
    explicit NtfsVolume(const QString &folder, qint64 sizeBytes = 96 * 1024 * 1024);
    ~NtfsVolume();
    NtfsVolume(const NtfsVolume &) = delete;
    NtfsVolume &operator=(const NtfsVolume &) = delete;

    // mkntfs on a fresh sparse image.
    bool create();
    // ntfs-3g image mountPoint, with these -o options ("ro", "streams_interface=windows", ...); returns once
    // the mount is in place.
    bool mount(const QStringList &options = {});
    bool unmount();
    // Unmounts and mounts again with the options of the last mount.
    bool remount();
    bool isMounted() const;

    QString image() const { return m_image; }
    QString mountPoint() const { return m_mountPoint; }
    // What ntfs-3g said while it ran (its "Mounted ... (Read-Write ...)" line among them).
    QByteArray mountLog() const { return m_log; }
    QString errorText() const { return m_error; }

    // ntfsfix -n on the unmounted image: true when it reports the volume processed without a problem; its
    // output goes to *report.
    bool check(QString *report) const;
    // ntfsls -l of a folder of the unmounted image (path with '/', from the root); empty when it fails.
    QString list(const QString &path) const;

    // Reparse points, written through ntfs-3g's system.ntfs_reparse_data attribute onto an empty folder
    // created here (host path on the mounted volume). target: a Windows path ("C:\\Users\\bob\\AppData\\Roaming",
    // or for a relative symbolic link "..\\..\\Documents"). Visible as links after remount().
    static bool makeJunction(const QString &hostFolder, const QString &target);
    static bool makeDirectorySymlink(const QString &hostFolder, const QString &target);
    // The reparse data as Windows stores it: a mount point (junction) or a symbolic link.
    static QByteArray mountPointData(const QString &target);
    static QByteArray symlinkData(const QString &target);

private:
    bool fail(const QString &text);

    QString m_image;
    QString m_mountPoint;
    qint64 m_size;
    QStringList m_options;
    std::unique_ptr<QProcess> m_daemon;
    QByteArray m_log;
    QString m_error;
};

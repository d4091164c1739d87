// wimlib as the Windows build links it (cross-built by scripts/build-wimlib-windows), under Wine, on install
// images made on the build machine by wimtools. The test fixture windows.wim_fixtures (wimfixtures.py)
// makes, in FIXWARDEN_WIM_FIXTURES:
//
//   install.wim    two LZX images: Professional build 19041 and Enterprise build 17763, properties as
//                  Windows setup writes them (WINDOWS/EDITIONID, WINDOWS/ARCH, WINDOWS/VERSION/BUILD)
//   install.esd    the same two images in one solid LZMS resource
//   corrupt.wim    an uncompressed image with an integrity table, one byte of kernel32.dll changed
//   truncated.wim, notawim.wim   what is no image
//   trees/<pro|ent|corrupt>/     the folders the images were captured from, to compare with
//
// The calls are wimlib's C API as the restore code makes them: open, read the XML, pick the image by its
// edition, extract one file by its path.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <wimlib.h>

#include <memory>
#include <string>

namespace {

// wimlib's strings are UTF-16 (wchar_t) on Windows and UTF-8 elsewhere.
#ifdef _WIN32
using TString = std::wstring;
TString tstring(const QString &text)
{
    return text.toStdWString();
}
QString fromTString(const wimlib_tchar *text)
{
    return text ? QString::fromWCharArray(text) : QString();
}
#else
using TString = std::string;
TString tstring(const QString &text)
{
    return text.toStdString();
}
QString fromTString(const wimlib_tchar *text)
{
    return text ? QString::fromUtf8(text) : QString();
}
#endif

QString fixture(const QString &name)
{
    return QStringLiteral(FIXWARDEN_WIM_FIXTURES "/") + name;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString errorText(int code)
{
    return QStringLiteral("wimlib error %1: %2")
        .arg(code)
        .arg(fromTString(wimlib_get_error_string(wimlib_error_code(code))));
}

struct WimCloser {
    void operator()(WIMStruct *wim) const { wimlib_free(wim); }
};
using Wim = std::unique_ptr<WIMStruct, WimCloser>;

int openWim(const QString &path, int flags, Wim *wim)
{
    WIMStruct *raw = nullptr;
    const int code = wimlib_open_wim(tstring(QDir::toNativeSeparators(path)).c_str(), flags, &raw);
    wim->reset(raw);
    return code;
}

// The index of the image whose WINDOWS/EDITIONID is the one asked for, 0 when none is.
int imageOfEdition(WIMStruct *wim, const QString &edition)
{
    wimlib_wim_info info{};
    if (wimlib_get_wim_info(wim, &info) != 0)
        return 0;
    for (int image = 1; image <= int(info.image_count); ++image) {
        if (fromTString(wimlib_get_image_property(wim, image, tstring(QStringLiteral("WINDOWS/EDITIONID")).c_str()))
            == edition)
            return image;
    }
    return 0;
}

// One file of the image by its path in the image, into the folder without the path's folders.
int extractFile(WIMStruct *wim, int image, const QString &pathInImage, const QString &folder)
{
    const TString target = tstring(QDir::toNativeSeparators(folder));
    const TString path = tstring(QDir::toNativeSeparators(pathInImage));
    const wimlib_tchar *paths[] = {path.c_str()};
    return wimlib_extract_paths(wim, image, target.c_str(), paths, 1,
                                WIMLIB_EXTRACT_FLAG_NO_PRESERVE_DIR_STRUCTURE | WIMLIB_EXTRACT_FLAG_NO_ACLS);
}

} // namespace

class TstWinapiWim final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(wimlib_global_init(0), 0);
        QVERIFY2(QFile::exists(fixture(QStringLiteral("install.wim"))),
                 qPrintable(fixture(QStringLiteral("install.wim"))));
    }

    void cleanupTestCase() { wimlib_global_cleanup(); }

    // Each image's edition, architecture and build, from the properties and from the XML document itself
    // (UTF-16LE, as Windows writes it), in the LZX image and in the solid ESD alike.
    void imageXml_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("compression");
        QTest::newRow("LZX install.wim") << QStringLiteral("install.wim") << int(WIMLIB_COMPRESSION_TYPE_LZX);
        QTest::newRow("solid LZMS install.esd") << QStringLiteral("install.esd") << int(WIMLIB_COMPRESSION_TYPE_LZMS);
    }
    void imageXml()
    {
        QFETCH(QString, file);
        QFETCH(int, compression);
        Wim wim;
        const int opened = openWim(fixture(file), 0, &wim);
        QVERIFY2(opened == 0, qPrintable(errorText(opened)));
        wimlib_wim_info info{};
        QCOMPARE(wimlib_get_wim_info(wim.get(), &info), 0);
        QCOMPARE(int(info.image_count), 2);
        QCOMPARE(int(info.compression_type), compression);

        const struct {
            const char *edition;
            const char *build;
        } expected[] = {{"Professional", "19041"}, {"Enterprise", "17763"}};
        for (int image = 1; image <= 2; ++image) {
            const auto property = [&](const char *name) {
                return fromTString(wimlib_get_image_property(wim.get(), image, tstring(QLatin1String(name)).c_str()));
            };
            QCOMPARE(property("WINDOWS/EDITIONID"), QLatin1String(expected[image - 1].edition));
            QCOMPARE(property("WINDOWS/VERSION/BUILD"), QLatin1String(expected[image - 1].build));
            QCOMPARE(property("WINDOWS/ARCH"), QStringLiteral("9"));
            QCOMPARE(property("WINDOWS/VERSION/SPBUILD"), QStringLiteral("1"));
        }

        void *buffer = nullptr;
        size_t size = 0;
        QCOMPARE(wimlib_get_xml_data(wim.get(), &buffer, &size), 0);
        const QString xml = QString::fromUtf16(static_cast<const char16_t *>(buffer), int(size / 2));
        free(buffer);
        QVERIFY2(xml.contains(QStringLiteral("<EDITIONID>Enterprise</EDITIONID>")), qPrintable(xml.left(400)));
        QVERIFY(xml.contains(QStringLiteral("<BUILD>19041</BUILD>")));
    }

    // The file of the image picked by its edition, by its path in the image, byte for byte as captured;
    // the WinSxS hard link gives the same stream. The two editions' files differ, so a file from the other
    // image, or one decompressed wrongly, does not pass.
    void extractByPath_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("edition");
        QTest::addColumn<QString>("tree");
        QTest::addColumn<QString>("path");
        const QString kernel32 = QStringLiteral("/Windows/System32/kernel32.dll");
        const QString winsxs = QStringLiteral(
            "/Windows/WinSxS/amd64_microsoft-windows-kernel32_31bf3856ad364e35/kernel32.dll");
        const QString hosts = QStringLiteral("/Windows/System32/drivers/etc/hosts");
        QTest::newRow("LZX, first image")
            << QStringLiteral("install.wim") << QStringLiteral("Professional") << QStringLiteral("pro") << kernel32;
        QTest::newRow("LZX, second image")
            << QStringLiteral("install.wim") << QStringLiteral("Enterprise") << QStringLiteral("ent") << kernel32;
        QTest::newRow("LZX, WinSxS hard link")
            << QStringLiteral("install.wim") << QStringLiteral("Enterprise") << QStringLiteral("ent") << winsxs;
        QTest::newRow("solid ESD, second image")
            << QStringLiteral("install.esd") << QStringLiteral("Enterprise") << QStringLiteral("ent") << kernel32;
        QTest::newRow("solid ESD, nested folder")
            << QStringLiteral("install.esd") << QStringLiteral("Professional") << QStringLiteral("pro") << hosts;
        QTest::newRow("solid ESD, WinSxS hard link")
            << QStringLiteral("install.esd") << QStringLiteral("Professional") << QStringLiteral("pro") << winsxs;
    }
    void extractByPath()
    {
        QFETCH(QString, file);
        QFETCH(QString, edition);
        QFETCH(QString, tree);
        QFETCH(QString, path);
        Wim wim;
        const int opened = openWim(fixture(file), 0, &wim);
        QVERIFY2(opened == 0, qPrintable(errorText(opened)));
        const int image = imageOfEdition(wim.get(), edition);
        QVERIFY2(image > 0, qPrintable(edition));

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const int extracted = extractFile(wim.get(), image, path, folder.path());
        QVERIFY2(extracted == 0, qPrintable(errorText(extracted)));
        const QByteArray expected = readFile(fixture(QStringLiteral("trees/") + tree + path));
        QVERIFY(!expected.isEmpty());
        const QByteArray got = readFile(folder.filePath(path.section(QLatin1Char('/'), -1)));
        QCOMPARE(got.size(), expected.size());
        QVERIFY(got == expected);
    }

    // A changed byte in a stream: the integrity table refuses the file when asked to check it, and without
    // that check the extraction fails the stream's SHA-1 instead of handing out the changed bytes.
    void corruptStreamFailsItsHash()
    {
        const QString kernel32 = QStringLiteral("/Windows/System32/kernel32.dll");
        {
            Wim wim;
            QCOMPARE(openWim(fixture(QStringLiteral("corrupt.wim")), WIMLIB_OPEN_FLAG_CHECK_INTEGRITY, &wim),
                     int(WIMLIB_ERR_INTEGRITY));
        }
        Wim wim;
        const int opened = openWim(fixture(QStringLiteral("corrupt.wim")), 0, &wim);
        QVERIFY2(opened == 0, qPrintable(errorText(opened)));
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QCOMPARE(extractFile(wim.get(), 1, kernel32, folder.path()), int(WIMLIB_ERR_INVALID_RESOURCE_HASH));
        // The good file beside it still comes out whole.
        const QString hosts = QStringLiteral("/Windows/System32/drivers/etc/hosts");
        const int extracted = extractFile(wim.get(), 1, hosts, folder.path());
        QVERIFY2(extracted == 0, qPrintable(errorText(extracted)));
        QCOMPARE(readFile(folder.filePath(QStringLiteral("hosts"))),
                 readFile(fixture(QStringLiteral("trees/corrupt") + hosts)));
    }

    // What is not an image is refused when it is opened, with the reason, never taken for an empty image.
    void notAnImage_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("error");
        QTest::newRow("text file") << QStringLiteral("notawim.wim") << int(WIMLIB_ERR_NOT_A_WIM_FILE);
        // The header is whole; the tables it points to are past the end.
        QTest::newRow("truncated image") << QStringLiteral("truncated.wim") << int(WIMLIB_ERR_UNEXPECTED_END_OF_FILE);
        QTest::newRow("missing file") << QStringLiteral("no-such.wim") << int(WIMLIB_ERR_OPEN);
    }
    void notAnImage()
    {
        QFETCH(QString, file);
        QFETCH(int, error);
        Wim wim;
        const int code = openWim(fixture(file), 0, &wim);
        QVERIFY2(code == error, qPrintable(errorText(code)));
        QVERIFY(!wim);
    }
};

QTEST_GUILESS_MAIN(TstWinapiWim)
#include "tst_winapi_wim.moc"

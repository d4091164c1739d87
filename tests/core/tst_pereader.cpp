// The portable PE reader: machine and file version of written and real images, and damaged or hostile
// images that must give false or "" without reading outside the data (the sanitizer build checks that).
#include "util/pereader.h"
#include "support/notafile.h"
#include "support/pewriter.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Both helpers read the array through a MemorySource sized to the array, so the reader is given no
// bytes past its end.
QString versionOf(const QByteArray &bytes)
{
    pe::MemorySource src(bytes.constData(), size_t(bytes.size()));
    return QString::fromStdString(pe::fileVersionText(src));
}

bool pe32(const QByteArray &bytes)
{
    pe::MemorySource src(bytes.constData(), size_t(bytes.size()));
    return pe::isPe32(src);
}

// Write a little-endian field in place; the caller must keep the field inside the array, because
// data() does no bounds check.
void patch32(QByteArray &b, int at, quint32 v) { qToLittleEndian<quint32>(v, b.data() + at); }
void patch16(QByteArray &b, int at, quint16 v) { qToLittleEndian<quint16>(v, b.data() + at); }

// Where the fields of a written i386 image lie (PE header at 0x40, one .text and one .rsrc section).
constexpr int kSectionCount = 0x46;
// 0x40 + 4 + 16: SizeOfOptionalHeader.
constexpr int kOptionalSize = 0x54;
// 0x40 + 4 + 20: the optional header starts here, and its first field is the magic.
constexpr int kMagic = 0x58;
// NumberOfRvaAndSizes lies 92 bytes into a PE32 optional header.
constexpr int kDirectoryCount = 0x58 + 92;
// The data directories start 96 bytes in, at 8 bytes each, so the resource entry, the third one,
// is 16 bytes further; its size follows 4 bytes after its address.
constexpr int kResourceRva = 0x58 + 96 + 16;
constexpr int kResourceSize = kResourceRva + 4;
// After the 224-byte PE32 optional header come 40-byte section headers; this is the second one,
// .rsrc.
constexpr int kRsrcHeader = 0x58 + 224 + 40;
// The resource data starts at file offset 0x400; after the root directory's 16-byte header, the
// first entry holds its id and, 4 bytes on, its target.
constexpr int kRootEntryId = 0x400 + 16;
constexpr int kRootEntryTarget = 0x400 + 20;
// The version resource's data entry: its RVA here and its size 4 bytes on; the version block it
// points to begins at 0x460.
constexpr int kDataEntryRva = 0x448;
constexpr int kDataEntrySize = 0x44C;

} // namespace

class TestPeReader final : public QObject {
    Q_OBJECT

private slots:
    void writtenImages_data();
    void writtenImages();
    void withoutVersionOrTranslation();
    void realImages_data();
    void realImages();
    void damagedFields_data();
    void damagedFields();
    void everyTruncation();
    void randomDamage();
    void machineOfShortFiles();
    void stdioSource();
    void firstIcon_data();
    void firstIcon();
    void iconOfDamagedImages();
    void stdioSourceReadsOnlyFiles_data();
    void stdioSourceReadsOnlyFiles();
};

void TestPeReader::writtenImages_data()
{
    QTest::addColumn<int>("machine");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("isPe32");

    // isPe32 is true only for the i386 rows, and the 65535 row tests the largest value each 16-bit
    // part can hold.
    QTest::newRow("i386") << int(PeWriter::I386) << "6.1.7601.17514" << true;
    QTest::newRow("amd64") << int(PeWriter::Amd64) << "10.0.19041.1" << false;
    QTest::newRow("zeros") << int(PeWriter::I386) << "0.0.0.0" << true;
    QTest::newRow("largest parts") << int(PeWriter::Amd64) << "65535.65535.65535.65535" << false;
    // A machine other than i386 and amd64 still reads back and carries a version, but is not PE32.
    QTest::newRow("arm64 is not i386") << 0xAA64 << "1.2.3.4" << false;
}

void TestPeReader::writtenImages()
{
    QFETCH(int, machine);
    QFETCH(QString, version);
    QFETCH(bool, isPe32);

    // The expected string is split into the four 16-bit parts given to the writer.
    const QStringList parts = version.split(QLatin1Char('.'));
    PeWriter pe;
    pe.machine = quint16(machine);
    pe.setVersion(parts[0].toUShort(), parts[1].toUShort(), parts[2].toUShort(), parts[3].toUShort());
    const QByteArray image = pe.image();
    QCOMPARE(versionOf(image), version);
    QCOMPARE(pe32(image), isPe32);

    pe::MemorySource src(image.constData(), size_t(image.size()));
    quint16 read = 0;
    // readMachine reports the machine exactly as the writer stored it.
    QVERIFY(pe::readMachine(src, &read));
    QCOMPARE(int(read), machine);
}

void TestPeReader::withoutVersionOrTranslation()
{
    PeWriter plain;
    // With no version, the reader gives an empty string, yet the image is still PE32.
    QCOMPARE(versionOf(plain.image()), QString());
    QVERIFY(pe32(plain.image()));

    // The version functions of Windows fail without "\VarFileInfo\Translation", and so does the reader.
    PeWriter noTranslation;
    noTranslation.setVersion(1, 2, 3, 4);
    noTranslation.withTranslation = false;
    QCOMPARE(versionOf(noTranslation.image()), QString());
}

void TestPeReader::realImages_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("isPe32");

    // Images built by real linkers (seeds of the fuzz corpus too); the expected answers are those of the
    // version functions of Windows (checked under Wine).
    QTest::newRow("amd64 with version") << "wine-amd64-lz32.dll" << "5.1.2600.2180" << false;
    // A version resource filed under number 102, not VS_VERSION_INFO's 1: Windows reports no version.
    QTest::newRow("i386 version under another number") << "launcher-i386-version-id102.exe" << QString() << true;
    QTest::newRow("amd64 without version") << "launcher-amd64-noversion.exe" << QString() << false;
}

void TestPeReader::realImages()
{
    QFETCH(QString, file);
    QFETCH(QString, version);
    QFETCH(bool, isPe32);

    // The source directory macro is a string literal joined to the path at compile time;
    // encodeName gives the local 8-bit form that StdioSource takes.
    const QString path = QStringLiteral(FIXWARDEN_SOURCE_DIR "/fuzz/corpus/pe/") + file;
    pe::StdioSource src(QFile::encodeName(path).toStdString());
    QVERIFY(src.isOpen());
    QCOMPARE(QString::fromStdString(pe::fileVersionText(src)), version);
    QCOMPARE(pe::isPe32(src), isPe32);
}

void TestPeReader::damagedFields_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<int>("width");   // bytes written: 2 or 4

    // Each row changes one field of a valid i386 image, and each change must give an empty
    // version: broken signatures, offsets or sizes past the data, counts that are zero or far too
    // large, and a version under the wrong type or id.
    QTest::newRow("no MZ") << 0 << quint32(0x5A4E) << 2;
    QTest::newRow("PE offset far past the end") << 0x3C << quint32(0xFFFFFFFF) << 4;
    QTest::newRow("PE offset just past the end") << 0x3C << quint32(0x5FE) << 4;
    QTest::newRow("no PE signature") << 0x40 << quint32(0x4550 + 1) << 4;
    QTest::newRow("unknown optional magic") << kMagic << quint32(0x107) << 2;
    QTest::newRow("optional header too small") << kOptionalSize << quint32(0x60) << 2;
    QTest::newRow("optional header size 0") << kOptionalSize << quint32(0) << 2;
    QTest::newRow("section table past the end") << kOptionalSize << quint32(0xFFF0) << 2;
    QTest::newRow("65535 sections") << kSectionCount << quint32(0xFFFF) << 2;
    QTest::newRow("no sections") << kSectionCount << quint32(0) << 2;
    QTest::newRow("two data directories") << kDirectoryCount << quint32(2) << 4;
    QTest::newRow("resource rva outside every section") << kResourceRva << quint32(0x7FFFF000) << 4;
    QTest::newRow("resource rva at the top") << kResourceRva << quint32(0xFFFFFFF0) << 4;
    QTest::newRow("resource size 0") << kResourceSize << quint32(0) << 4;
    QTest::newRow("rsrc raw pointer beyond file") << kRsrcHeader + 20 << quint32(0xFFFFFE00) << 4;
    QTest::newRow("no version type") << kRootEntryId << quint32(3) << 4;
    // The id of the first entry in the directory at 0x418, whose id lies at 0x428; 2 files the
    // version under a number other than 1.
    QTest::newRow("version filed under number 2") << 0x400 + 0x18 + 16 << quint32(2) << 4;
    // 0x18 without the high bit reads as a data entry, not as the subdirectory the reader needs at
    // this level.
    QTest::newRow("type entry not a directory") << kRootEntryTarget << quint32(0x18) << 4;
    QTest::newRow("type directory outside") << kRootEntryTarget << quint32(0xFFFFFFF0) << 4;
    // The count of named entries sits at offset 12 of the root header; 65535 of them reach far
    // beyond the section.
    QTest::newRow("65535 named root entries") << 0x400 + 12 << quint32(0xFFFF) << 2;
    QTest::newRow("data rva outside") << kDataEntryRva << quint32(0xFFFFFFFF) << 4;
    QTest::newRow("data size huge") << kDataEntrySize << quint32(0xFFFFFFFF) << 4;
    QTest::newRow("data size tiny") << kDataEntrySize << quint32(4) << 4;
    // 0x460 holds the version block's length, 0x462 its value length and 0x466 the first character
    // of its key; 8 is too short for the fixed file info, and W in place of V breaks the
    // VS_VERSION_INFO key.
    QTest::newRow("block length 0") << 0x460 << quint32(0) << 2;
    QTest::newRow("block length past the data") << 0x460 << quint32(0xFFFF) << 2;
    QTest::newRow("value longer than block") << 0x462 << quint32(0xFFFF) << 2;
    QTest::newRow("fixed info too short") << 0x462 << quint32(8) << 2;
    QTest::newRow("wrong root key") << 0x466 << quint32('W') << 2;
}

void TestPeReader::damagedFields()
{
    QFETCH(int, offset);
    QFETCH(quint32, value);
    QFETCH(int, width);

    PeWriter pe;
    pe.setVersion(1, 2, 3, 4);
    QByteArray image = pe.image();
    // Checking the untouched image first shows that the empty result below comes from the patch
    // alone.
    QCOMPARE(versionOf(image), QStringLiteral("1.2.3.4"));   // the untouched image reads
    if (width == 2)
        patch16(image, offset, quint16(value));
    else
        patch32(image, offset, value);
    QCOMPARE(versionOf(image), QString());
}

void TestPeReader::everyTruncation()
{
    PeWriter pe;
    pe.machine = PeWriter::Amd64;
    pe.setVersion(10, 0, 19041, 1);
    const QByteArray image = pe.image();
    // Stays -1 if no prefix ever reads, which makes the final check fail.
    int firstReadable = -1;
    // Every prefix from empty to whole: any version read must be the full correct one, never one
    // pieced together from partial bytes.
    for (int size = 0; size <= image.size(); ++size) {
        const QString version = versionOf(image.left(size));
        if (!version.isEmpty() && firstReadable < 0)
            firstReadable = size;
        QVERIFY2(version.isEmpty() || version == QLatin1String("10.0.19041.1"), qPrintable(version));
        // The amd64 image is not PE32, whole or cut.
        QCOMPARE(pe32(image.left(size)), false);
    }
    // Readable only once the whole version block is there.
    QVERIFY(firstReadable > pe.versionBlockOffset());
}

// Bytes flipped at random places of real and written images: every answer is "" or a well-formed version.
void TestPeReader::randomDamage()
{
    PeWriter written;
    written.setVersion(5, 1, 2600, 5512);
    QFile real(QStringLiteral(FIXWARDEN_SOURCE_DIR "/fuzz/corpus/pe/wine-amd64-lz32.dll"));
    QVERIFY(real.open(QIODevice::ReadOnly));
    const QByteArray seeds[] = {written.image(), real.readAll()};
    const QRegularExpression wellFormed(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"));
    // A fixed seed damages the same bytes on every run, so a failure can be reproduced.
    QRandomGenerator random(20261215);
    for (const QByteArray &seed : seeds) {
        for (int round = 0; round < 1500; ++round) {
            QByteArray image = seed;
            // bounded(8) gives 0 to 7, so each round changes 1 to 8 bytes of a fresh copy.
            const int flips = 1 + int(random.bounded(8));
            for (int i = 0; i < flips; ++i) {
                // Aim at the headers and the resource part, where the offsets live.
                const int at = int(random.bounded(quint32(image.size())));
                image[at] = char(random.bounded(256));
            }
            // In about one round in four, the image is also cut to a length from 0 up to one byte
            // short of its size.
            if (random.bounded(4) == 0)
                image.truncate(int(random.bounded(quint32(image.size()))));
            const QString version = versionOf(image);
            // A well-formed answer is four dot-separated decimal numbers; anything else is printed
            // in the failure message.
            QVERIFY2(version.isEmpty() || wellFormed.match(version).hasMatch(), qPrintable(version));
        }
    }
}

void TestPeReader::machineOfShortFiles()
{
    quint16 machine = 0;
    // 63 bytes cannot hold the PE offset at 0x3C to 0x3F, so no machine can be read.
    const QByteArray tooShortForDos(63, 'M');
    pe::MemorySource a(tooShortForDos.constData(), size_t(tooShortForDos.size()));
    QVERIFY(!pe::readMachine(a, &machine));

    // The file header must be there whole (PE offset 0x40 + 4 + 20 bytes).
    QByteArray header = PeWriter().image().left(0x40 + 4 + 20);
    pe::MemorySource whole(header.constData(), size_t(header.size()));
    QVERIFY(pe::isPe32(whole));
    header.chop(1);
    pe::MemorySource cut(header.constData(), size_t(header.size()));
    QVERIFY(!pe::isPe32(cut));

    // Like the loader's quick test, the width test reads the machine without the signatures.
    QByteArray unsigned_ = PeWriter().image();
    // The DOS magic is overwritten, yet the width test still answers true.
    unsigned_[0] = 'X';
    QVERIFY(pe32(unsigned_));

    // A source that claims 100 bytes but has no data must be refused rather than read.
    pe::MemorySource empty(nullptr, 100);
    QVERIFY(!pe::readMachine(empty, &machine));
}

void TestPeReader::stdioSource()
{
    // A file that cannot be opened gives not open, not PE32 and an empty version.
    pe::StdioSource missing("/nonexistent/fixwarden/none.dll");
    QVERIFY(!missing.isOpen());
    QVERIFY(!pe::isPe32(missing));
    QCOMPARE(pe::fileVersionText(missing), std::string());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PeWriter pe;
    pe.setVersion(3, 2, 1, 0);
    pe.minimumSize = 3 * 1024 * 1024;   // a trailing overlay does not disturb the reader
    const QString path = dir.filePath(QStringLiteral("big.dll"));
    QVERIFY(pe.write(path));
    // The writer pads the file to exactly minimumSize, which this check confirms before the reader
    // runs.
    QCOMPARE(QFileInfo(path).size(), pe.minimumSize);
    pe::StdioSource file(QFile::encodeName(path).toStdString());
    QCOMPARE(pe::fileVersionText(file), std::string("3.2.1.0"));
    QVERIFY(pe::isPe32(file));
}

namespace {

// A w x h icon: a diagonal of one colour over another, the top-left pixel transparent.
QVector<quint32> iconPixels(int side, quint32 ink, quint32 paper)
{
    // All paper, then ink along the anti-diagonal: for side 5, ink lands at indices 4, 8, 12, 16
    // and 20; index 0 then becomes 0, fully transparent.
    QVector<quint32> p(side * side, paper);
    for (int i = 0; i < side; ++i)
        p[i * side + (side - 1 - i)] = ink;
    p[0] = 0;
    return p;
}

// The eight-byte PNG signature plus 64 filler bytes: an icon entry in PNG form, which the reader
// is expected to pass over.
QByteArray pngBytes() { return QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, 'p'); }

} // namespace

void TestPeReader::firstIcon_data()
{
    QTest::addColumn<QVector<QByteArray>>("images");
    QTest::addColumn<int>("side");                    // 0: no icon
    QTest::addColumn<QVector<quint32>>("pixels");

    const QVector<quint32> plain32 = iconPixels(32, 0xFF102030, 0xFFF0E0D0);
    QVector<quint32> alpha32 = plain32;
    alpha32[5] = 0x80112233;                          // straight alpha kept as stored
    const QVector<quint32> plain16 = iconPixels(16, 0xFF00FF00, 0xFF0000FF);
    QTest::newRow("32-bit with alpha") << QVector<QByteArray>{PeWriter::iconBitmap(32, 32, 32, alpha32)} << 32 << alpha32;
    // A 24-bit bitmap has no alpha, so the clear top-left pixel must come from the mask.
    QTest::newRow("24-bit, mask makes the corner clear")
        << QVector<QByteArray>{PeWriter::iconBitmap(32, 32, 24, plain32)} << 32 << plain32;
    QTest::newRow("8-bit palette") << QVector<QByteArray>{PeWriter::iconBitmap(16, 16, 8, plain16)} << 16 << plain16;
    // A width of 5 makes each row of packed 4-bit pixels need padding before the next row begins.
    QTest::newRow("4-bit palette, odd width")
        << QVector<QByteArray>{PeWriter::iconBitmap(5, 5, 4, iconPixels(5, 0xFFFFFFFF, 0xFF000000))} << 5
        << iconPixels(5, 0xFFFFFFFF, 0xFF000000);
    // Of 16, 48 and 32, the 32 entry must be picked; the 48 entry has colours of its own, so a
    // wrong pick shows.
    QTest::newRow("nearest to 32 of 16, 48 and 32")
        << QVector<QByteArray>{PeWriter::iconBitmap(16, 16, 32, plain16),
                               PeWriter::iconBitmap(48, 48, 32, iconPixels(48, 0xFF000001, 0xFF000002)),
                               PeWriter::iconBitmap(32, 32, 24, plain32)}
        << 32 << plain32;
    // Between two entries of the same size, the 24-bit one wins over the 8-bit one.
    QTest::newRow("deeper colour among equal sizes")
        << QVector<QByteArray>{PeWriter::iconBitmap(16, 16, 8, iconPixels(16, 0xFF111111, 0xFF222222)),
                               PeWriter::iconBitmap(16, 16, 24, plain16)}
        << 16 << plain16;
    QTest::newRow("PNG passed over") << QVector<QByteArray>{pngBytes(), PeWriter::iconBitmap(16, 16, 24, plain16)} << 16
                                     << plain16;
    QTest::newRow("only PNG: none") << QVector<QByteArray>{pngBytes()} << 0 << QVector<quint32>();
    QTest::newRow("no icon") << QVector<QByteArray>() << 0 << QVector<quint32>();
    QTest::newRow("compressed bitmap: none") << QVector<QByteArray>{[&] {
        QByteArray b = PeWriter::iconBitmap(16, 16, 24, plain16);
        // Offset 16 of the bitmap info header is the compression field.
        patch32(b, 16, 1);                            // BI_RLE8
        return b;
    }()} << 0 << QVector<quint32>();
    QTest::newRow("larger than 256: none") << QVector<QByteArray>{[&] {
        QByteArray b = PeWriter::iconBitmap(16, 16, 24, plain16);
        // Offset 4 is the width; 4096 is beyond the 256 limit.
        patch32(b, 4, 4096);
        return b;
    }()} << 0 << QVector<quint32>();
}

void TestPeReader::firstIcon()
{
    QFETCH(QVector<QByteArray>, images);
    QFETCH(int, side);
    QFETCH(QVector<quint32>, pixels);
    // Each row runs for both machines, so both the PE32 and the PE32+ header layouts are covered.
    for (const quint16 machine : {PeWriter::I386, PeWriter::Amd64}) {
        PeWriter pe;
        pe.machine = machine;
        pe.setVersion(1, 2, 3, 4);                    // icons and a version side by side
        pe.icons = images;
        const QByteArray image = pe.image();
        pe::MemorySource src(image.constData(), size_t(image.size()));
        pe::IconPixels icon;
        QCOMPARE(pe::readFirstIcon(src, &icon), side > 0);
        // Reading the icon and then the version from one source shows that both resources are
        // found side by side.
        QCOMPARE(pe::fileVersionText(src), std::string("1.2.3.4"));
        if (side == 0)
            continue;
        QCOMPARE(icon.width, side);
        QCOMPARE(icon.height, side);
        // Pixels must come out in the order and with the values given to iconBitmap, alpha
        // included.
        QCOMPARE(QVector<quint32>(icon.argb.begin(), icon.argb.end()), pixels);
    }
}

// Truncated and damaged images: no icon or a well-formed one, never a read outside the data.
void TestPeReader::iconOfDamagedImages()
{
    PeWriter pe;
    pe.icons = {PeWriter::iconBitmap(16, 16, 4, iconPixels(16, 0xFFFFFFFF, 0xFF000000)),
                PeWriter::iconBitmap(32, 32, 32, iconPixels(32, 0xFF102030, 0xFFF0E0D0))};
    const QByteArray image = pe.image();
    // On failure, argb must stay empty; on success, width and height must lie in 1 to 256 and argb
    // must hold exactly width times height pixels.
    const auto wellFormed = [](const QByteArray &bytes) {
        pe::MemorySource src(bytes.constData(), size_t(bytes.size()));
        pe::IconPixels icon;
        if (!pe::readFirstIcon(src, &icon))
            return icon.argb.empty();
        return icon.width > 0 && icon.width <= 256 && icon.height > 0 && icon.height <= 256 &&
               icon.argb.size() == size_t(icon.width) * size_t(icon.height);
    };
    // Prefixes in steps of 7 bytes, then 3000 rounds of 1 to 8 random byte changes without
    // truncation.
    for (int size = 0; size <= image.size(); size += 7)
        QVERIFY2(wellFormed(image.left(size)), qPrintable(QString::number(size)));
    QRandomGenerator random(20261216);
    for (int round = 0; round < 3000; ++round) {
        QByteArray damaged = image;
        for (int i = 0, flips = 1 + int(random.bounded(8)); i < flips; ++i)
            damaged[int(random.bounded(quint32(damaged.size())))] = char(random.bounded(256));
        QVERIFY2(wellFormed(damaged), qPrintable(QString::number(round)));
    }
}

void TestPeReader::stdioSourceReadsOnlyFiles_data()
{
    QTest::addColumn<QString>("kind");
    // One row for each kind of non-regular file that NotAFile::kinds lists.
    for (const QString &kind : NotAFile::kinds())
        QTest::newRow(qPrintable(kind)) << kind;
}

void TestPeReader::stdioSourceReadsOnlyFiles()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("kernel32.dll"));
    QVERIFY(NotAFile::make(kind, path));
    // Starts true, so the last check also fails if the lambda never ran.
    bool open = true;
    // The source is built and dropped inside the lambda; only whether it opened is kept.
    QVERIFY(NotAFile::returns([&] { open = pe::StdioSource(QFile::encodeName(path).toStdString()).isOpen(); },
                              {path}));
    QVERIFY(!open);
}

QTEST_GUILESS_MAIN(TestPeReader)
#include "tst_pereader.moc"

// Renders the artwork sources (SVG) to the PNG files the program compiles in, at the size each SVG
// declares, through Qt's own SVG image plugin: the pictures come out as Qt draws them. Every size is drawn
// from the vector source, never scaled from another picture.
// Usage: svg2png <source.svg> <target.png> [size]
//        svg2png <source.svg> <target.ico> <size>[,<size>...]
// An .ico holds one picture per size: up to 48 pixels as 32-bit bitmaps with their mask, which every
// Windows and every icon reader takes; larger ones as PNG, as Windows Vista and later read them.

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QStringList>
#include <QTextStream>
#include <QVector>

namespace {

QImage render(const QString &source, int side, QString *error)
{
    QImageReader reader(source, "svg");
    if (side > 0)
        reader.setScaledSize(QSize(side, side));
    QImage image = reader.read();
    if (image.isNull())
        *error = source + QStringLiteral(": ") + reader.errorString();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// One picture of an .ico as a 32-bit bitmap: the header with the height doubled (colour rows, then mask
// rows), the colour rows bottom up in BGRA, then the AND mask, one bit a pixel, set where it is transparent.
QByteArray bitmapEntry(const QImage &image)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    const int side = image.width();
    const quint32 maskStride = ((side + 31) / 32) * 4;
    out << quint32(40) << qint32(side) << qint32(side * 2) << quint16(1) << quint16(32) << quint32(0)
        << quint32(side * side * 4 + maskStride * side) << qint32(0) << qint32(0) << quint32(0) << quint32(0);
    for (int y = side - 1; y >= 0; --y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < side; ++x)
            out << quint8(qBlue(line[x])) << quint8(qGreen(line[x])) << quint8(qRed(line[x]))
                << quint8(qAlpha(line[x]));
    }
    for (int y = side - 1; y >= 0; --y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        QByteArray mask(int(maskStride), '\0');
        for (int x = 0; x < side; ++x) {
            if (qAlpha(line[x]) == 0)
                mask[x / 8] = char(mask[x / 8] | (0x80 >> (x % 8)));
        }
        out.writeRawData(mask.constData(), mask.size());
    }
    return bytes;
}

QByteArray pngEntry(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool writeIcon(const QString &source, const QString &target, const QStringList &sides, QTextStream &err)
{
    QVector<QByteArray> entries;
    QVector<int> sizes;
    for (const QString &text : sides) {
        const int side = text.toInt();
        if (side < 1 || side > 256) {
            err << "svg2png: an icon size is 1 to 256 pixels, not " << text << "\n";
            return false;
        }
        QString error;
        const QImage image = render(source, side, &error);
        if (image.isNull()) {
            err << error << "\n";
            return false;
        }
        entries.append(side <= 48 ? bitmapEntry(image) : pngEntry(image));
        sizes.append(side);
    }
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(entries.size());
    quint32 offset = 6 + 16 * entries.size();
    for (int i = 0; i < entries.size(); ++i) {
        // 256 is written as 0 in the one-byte width and height.
        out << quint8(sizes[i] & 0xff) << quint8(sizes[i] & 0xff) << quint8(0) << quint8(0) << quint16(1) << quint16(32)
            << quint32(entries[i].size()) << offset;
        offset += entries[i].size();
    }
    for (const QByteArray &entry : entries)
        out.writeRawData(entry.constData(), entry.size());
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        err << target << ": " << file.errorString() << "\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc < 3) {
        err << "usage: svg2png <source.svg> <target.png> [size] | <source.svg> <target.ico> <size>[,<size>...]\n";
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString target = QString::fromLocal8Bit(argv[2]);
    if (target.endsWith(QLatin1String(".ico"), Qt::CaseInsensitive)) {
        if (argc < 4) {
            err << "svg2png: an .ico needs its sizes\n";
            return 2;
        }
        return writeIcon(source, target, QString::fromLatin1(argv[3]).split(QLatin1Char(',')), err) ? 0 : 1;
    }
    QString error;
    const QImage image = render(source, argc > 3 ? QString::fromLatin1(argv[3]).toInt() : 0, &error);
    if (image.isNull()) {
        err << error << "\n";
        return 1;
    }
    QImageWriter writer(target);
    if (!writer.write(image)) {
        err << target << ": " << writer.errorString() << "\n";
        return 1;
    }
    return 0;
}

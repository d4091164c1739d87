// Renders the artwork sources (SVG) to the PNG files the program compiles in, at the size each SVG
// declares, through Qt's own SVG image plugin: the pictures come out as Qt draws them.
// Usage: svg2png <source.svg> <target.png|target.ico> [size]

#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc < 3) {
        err << "usage: svg2png <source.svg> <target> [size]\n";
        return 2;
    }
    QImageReader reader(QString::fromLocal8Bit(argv[1]), "svg");
    if (argc > 3) {
        const int side = QString::fromLatin1(argv[3]).toInt();
        reader.setScaledSize(QSize(side, side));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        err << argv[1] << ": " << reader.errorString() << "\n";
        return 1;
    }
    image = image.convertToFormat(QImage::Format_ARGB32);
    QImageWriter writer(QString::fromLocal8Bit(argv[2]));
    if (!writer.write(image)) {
        err << argv[2] << ": " << writer.errorString() << "\n";
        return 1;
    }
    return 0;
}

#include "core/global.h"

#include <QApplication>
#include <QDir>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Global::strCurrentPath = QCoreApplication::applicationDirPath();
    QDir::setCurrent(Global::strCurrentPath);
    Global::initEnvironment();
    return 0;
}

/*
 * Builds the title bar across the top of the window: a logo, the version text, an About button and
 * two image buttons for minimise and close, laid out in one row on a fixed-height coloured band.
 * The minimise and About buttons are wired here to this class's own slots. The close button gets
 * no connection here; whoever owns the bar reaches it through closeButton() and decides what it
 * does.
 */
#include "app/widgettop.h"

#include "core/global.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>

namespace {

const QColor kBarColor(96, 107, 136);

// Makes a flat 28×28 button that takes no focus and draws itself from stylesheet images named
// after `name`. For "min" it shows ":/frame/min_std" at rest and ":/frame/min_hot" while hovered
// or pressed.
QPushButton *frameButton(QWidget *parent, const QString &name)
{
    auto *button = new QPushButton(parent);
    button->setFixedSize(28, 28);
    button->setIconSize(QSize(28, 28));
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoFillBackground(true);
    button->setStyleSheet(QStringLiteral("QPushButton{background-color:transparent;border-image:url(:/frame/%1_std);}"
                                         "QPushButton:hover{border-image:url(:/frame/%1_hot);}"
                                         "QPushButton:pressed{border-image:url(:/frame/%1_hot);}")
                              .arg(name));
    return button;
}

} // namespace

// The bar paints its own background because autoFillBackground is set. Without that, the Window
// colour put in the palette would not be drawn behind the children.
WidgetTop::WidgetTop(QWidget *parent) : QWidget(parent)
{
    QFont barFont(QStringLiteral("Arial"));
    barFont.setPixelSize(16);
    setFont(barFont);
    setFixedHeight(96);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kBarColor);
    setPalette(pal);
    setAutoFillBackground(true);

    auto *logo = new QLabel(this);
    logo->setPixmap(QPixmap(QStringLiteral(":/main/logo")));

    auto *version = new QLabel(Global::strVersionText, this);
    QPalette versionPal = version->palette();
    versionPal.setColor(QPalette::WindowText, Qt::white);
    version->setPalette(versionPal);
    // The fixed width keeps the stretch that follows from moving when the version text changes
    // length.
    version->setFixedWidth(400);

    m_pButAbout = new QPushButton(QStringLiteral("About"), this);
    m_pButAbout->setFlat(true);
    m_pButAbout->setFocusPolicy(Qt::NoFocus);
    m_pButAbout->setCursor(Qt::PointingHandCursor);
    QPalette aboutPal = m_pButAbout->palette();
    aboutPal.setColor(QPalette::ButtonText, Qt::white);
    aboutPal.setColor(QPalette::Button, kBarColor);
    m_pButAbout->setPalette(aboutPal);
    m_pButAbout->setFixedWidth(55);

    m_pButMin = frameButton(this, QStringLiteral("min"));
    m_pButClose = frameButton(this, QStringLiteral("close"));

    auto *box = new QHBoxLayout(this);
    box->setContentsMargins(20, 5, 5, 0);
    box->addWidget(logo, 0, Qt::AlignVCenter);
    box->addSpacing(30);
    box->addWidget(version, 0, Qt::AlignVCenter);
    // The stretch pushes About, minimise and close to the right edge. Minimise and close are
    // aligned to the top, so they sit in the bar's corner rather than its middle.
    box->addStretch();
    box->addWidget(m_pButAbout, 0, Qt::AlignRight | Qt::AlignVCenter);
    box->addSpacing(10);
    box->addWidget(m_pButMin, 0, Qt::AlignTop);
    box->addWidget(m_pButClose, 0, Qt::AlignTop);

    connect(m_pButMin, &QPushButton::clicked, this, &WidgetTop::minimizeWidget);
    connect(m_pButAbout, &QPushButton::clicked, this, &WidgetTop::about);
}

QString WidgetTop::aboutText()
{
    return QStringLiteral(
        "FixWarden is DLL Repair Software, fixes .dll missing files, repairs .sys bluescreen problems, resolves "
        ".exe high CPU / Memory usage issues and downloads all DLL files. \n\nFixWarden is the number-one DLL "
        "fixer for repairing your Windows PC problems. It fixes DLL errors, cleans and defragments registry, "
        "optimizes Windows, restores your system and makes your computer faster and more secure.");
}

// Minimises the widget the bar sits in, which is normally the main window. Without a parent it
// does nothing.
void WidgetTop::minimizeWidget()
{
    if (QWidget *window = parentWidget())
        window->showMinimized();
}

void WidgetTop::about()
{
    QMessageBox::about(this, Global::strAppName, aboutText());
}

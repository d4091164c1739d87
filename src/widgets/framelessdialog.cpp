#include "widgets/framelessdialog.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

// The artwork is compiled into the static core library, whose resource object no linker keeps unless it is
// referenced: every window of the program derives from this class, so it pulls the artwork in.
static void loadArtwork() { Q_INIT_RESOURCE(resources); }

FramelessDialog::FramelessDialog(QWidget *parent) : QDialog(parent)
{
    loadArtwork();
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
}

void FramelessDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_bPressed = true;
    // Every button stores the offset, so a left drag after a right press starts from where the cursor is.
    m_ptDragOffset = event->globalPos() - pos();
    QDialog::mousePressEvent(event);
}

void FramelessDialog::mouseReleaseEvent(QMouseEvent *event)
{
    m_bPressed = false;
    QDialog::mouseReleaseEvent(event);
}

void FramelessDialog::mouseMoveEvent(QMouseEvent *event)
{
    if (m_bPressed)
        move(event->globalPos() - m_ptDragOffset);
    QDialog::mouseMoveEvent(event);
}

void FramelessDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

void FramelessDialog::paintEvent(QPaintEvent *)
{
    constexpr int kShadow = 10;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    QPainterPath panel;
    panel.setFillRule(Qt::WindingFill);
    panel.addRect(kShadow, kShadow, width() - 2 * kShadow, height() - 2 * kShadow);
    painter.fillPath(panel, QBrush(Qt::white));

    // Ten outlines fading outwards: alpha 150 - sqrt(i) * 50, truncated.
    QColor color(0, 0, 0);
    for (int i = 0; i < kShadow; ++i) {
        QPainterPath outline;
        outline.setFillRule(Qt::WindingFill);
        outline.addRect(kShadow - i, kShadow - i, width() - (kShadow - i) * 2, height() - (kShadow - i) * 2);
        color.setAlpha(static_cast<int>(150 - std::sqrt(i) * 50));
        painter.setPen(color);
        painter.drawPath(outline);
    }
}

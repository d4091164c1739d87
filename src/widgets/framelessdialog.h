#pragma once
// Base of the main window and the program's popups: frameless, translucent, draggable from any point that
// does not take the mouse itself, with a white panel and a 10-pixel soft shadow painted around it.

#include <QDialog>
#include <QPoint>

class FramelessDialog : public QDialog {
    Q_OBJECT
public:
    explicit FramelessDialog(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    // Escape would close a QDialog; a window that only hides through its own close button swallows it.
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPoint m_ptDragOffset;
    bool m_bPressed = false;
};

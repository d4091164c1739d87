#pragma once
// The title bar: logo, version text, About, minimise and close. Close only hides the window (the main
// window connects it); the program ends through the tray menu.

#include <QWidget>

class QPushButton;

class WidgetTop final : public QWidget {
    Q_OBJECT
public:
    explicit WidgetTop(QWidget *parent = nullptr);

    QPushButton *closeButton() const { return m_pButClose; }
    QPushButton *minimizeButton() const { return m_pButMin; }
    QPushButton *aboutButton() const { return m_pButAbout; }

    static QString aboutText();

public slots:
    void minimizeWidget();
    void about();

private:
    QPushButton *m_pButAbout = nullptr;
    QPushButton *m_pButMin = nullptr;
    QPushButton *m_pButClose = nullptr;
};

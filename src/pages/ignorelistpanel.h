#pragma once
// The part of the settings page that lists the findings the user chose to always ignore (core/ignorelist.h)
// and takes them off the list again. A list that was damaged in the settings says so here, with what was
// wrong. It reads the list each time it is shown. GUI thread only; owned by the page it sits on.

#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;

class IgnoreListPanel final : public QWidget {
    Q_OBJECT
public:
    explicit IgnoreListPanel(QWidget *parent = nullptr);

    // Shows the list as the settings hold it now.
    void reload();

    QListWidget *list() const { return m_list; }
    QPushButton *removeButton() const { return m_remove; }
    QLabel *problemLabel() const { return m_problem; }

public slots:
    // Takes the selected entries off the list: later scans find them again.
    void removeSelected();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLabel *m_title = nullptr;
    QListWidget *m_list = nullptr;
    QPushButton *m_remove = nullptr;
    QLabel *m_problem = nullptr;
};

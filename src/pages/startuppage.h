#pragma once
// The settings page: the programs Windows starts at logon, each with a switch, and Save, which moves the
// switched entries between the Run keys and the disabled store. What could not be moved is named on the
// page, and Save stays available to try again.

#include "registry/startupitems.h"

#include <QPixmap>
#include <QVector>
#include <QWidget>

class IgnoreListPanel;
class QLabel;
class QListWidget;
class QPushButton;

class StartupPage final : public QWidget {
    Q_OBJECT
public:
    explicit StartupPage(QWidget *parent = nullptr);

    // Reads both stores once; the rows are built from what it finds.
    void ScanStartupRunItems();
    // The icon of the program a command line starts, or a null pixmap.
    static QPixmap GetExeFileIcon(const QString &command);

    QListWidget *list() const { return m_pList; }
    QPushButton *applyButton() const { return m_pApply; }
    QLabel *messageLabel() const { return m_pMessage; }
    IgnoreListPanel *ignoreListPanel() const { return m_pIgnored; }
    const QVector<StartupItem> &items() const { return m_items.items(); }

public slots:
    void onbutton_apply();

private:
    StartupItems m_items;
    QVector<QPixmap> m_icons;           // one per record, in list order
    QWidget *m_pTop = nullptr;
    QListWidget *m_pList = nullptr;
    QPushButton *m_pApply = nullptr;
    QLabel *m_pMessage = nullptr;
    IgnoreListPanel *m_pIgnored = nullptr;
};

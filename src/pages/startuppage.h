#pragma once
// The settings page: the programs Windows starts at logon, each with where it lives, its program's icon,
// "file not found" when that program is gone, and a switch; Save moves the switched entries between the Run
// keys and the disabled store. Refresh reads both stores again, "Open file location" shows a row's program
// in the file manager, and Remove deletes a dead entry for good after a .reg backup of it. What could not be
// done is named on the page. The repair history and the repair options open from the page's head. GUI thread.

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
    // The icon a row shows: the program's own, the generic program icon for a program that is there
    // without one, a null pixmap when it is missing or not named by a full path.
    static QPixmap iconOf(const StartupItem &item);

    QListWidget *list() const { return m_pList; }
    QPushButton *applyButton() const { return m_pApply; }
    QPushButton *refreshButton() const { return m_refresh; }
    QPushButton *openLocationButton() const { return m_openLocation; }
    QPushButton *removeButton() const { return m_remove; }
    QLabel *messageLabel() const { return m_pMessage; }
    IgnoreListPanel *ignoreListPanel() const { return m_pIgnored; }
    QPushButton *historyButton() const { return m_history; }
    QPushButton *optionsButton() const { return m_options; }
    // The repair history and the repair options, each in a window of its own once opened; null before.
    QWidget *historyWindow() const { return m_historyWindow; }
    QWidget *optionsWindow() const { return m_optionsWindow; }
    const QVector<StartupItem> &items() const { return m_items.items(); }

public slots:
    void onbutton_apply();
    // Reads both stores again; switches not saved yet are dropped.
    void refresh();
    // The page became the current page: the stores are read again (the registry clean may have removed
    // entries since), unless a switch waits for Save, which is kept.
    void onPageShown();
    // Shows the selected row's program in the file manager.
    void openFileLocation();
    // Removes the selected row's entry, when its program is missing, after a .reg backup.
    void removeSelected();
    // Opens the repair history (every repair, with Undo and Save report).
    void showHistory();
    // Opens the repair options (monthly repair, file server).
    void showOptions();

private:
    void buildRows();
    void selectionChanged();
    void showMessage(const QString &text, bool problem);

    StartupItems m_items;
    QVector<QPixmap> m_icons;           // one per record, in list order
    QWidget *m_pTop = nullptr;
    QListWidget *m_pList = nullptr;
    QPushButton *m_pApply = nullptr;
    QPushButton *m_refresh = nullptr;
    QPushButton *m_openLocation = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_history = nullptr;
    QPushButton *m_options = nullptr;
    QWidget *m_historyWindow = nullptr;
    QWidget *m_optionsWindow = nullptr;
    QLabel *m_pMessage = nullptr;
    IgnoreListPanel *m_pIgnored = nullptr;
};

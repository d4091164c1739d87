#pragma once
// The repair history in the window: every recorded repair (date, what started it, what it fixed and failed,
// its registry backup, the damaged files it kept, whether it was undone), with Undo, which puts that registry
// backup and those files back and shows what held, and Save report, which copies the repair's saved report
// (HTML and JSON) where the user chooses. A history file that had to be set aside is said so at the top.
// Reads the history when built and on Refresh. GUI thread.

#include "core/repairhistory.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QTreeWidget;

class HistoryWidget final : public QWidget {
    Q_OBJECT
public:
    enum Column { DateColumn = 0, TriggerColumn, SummaryColumn, BackupColumn, KeptColumn, UndoneColumn, ColumnCount };

    // historyFile: the file to list; empty takes RepairHistory::defaultPath().
    explicit HistoryWidget(const QString &historyFile = QString(), QWidget *parent = nullptr);

    QTreeWidget *list() const { return m_list; }
    QPushButton *undoButton() const { return m_undo; }
    QPushButton *saveReportButton() const { return m_saveReport; }
    QPushButton *refreshButton() const { return m_refresh; }
    // What the last undo or save said, and what is wrong with the history file.
    QLabel *resultLabel() const { return m_result; }
    QLabel *problemLabel() const { return m_problem; }

    // Copies the selected repair's report to htmlPath (and its JSON beside it). False, with the reason on the
    // page, when there is none or it cannot be copied.
    bool saveReportTo(const QString &htmlPath);

public slots:
    void refresh();
    // Undoes the selected repair and shows the result.
    void undoSelected();
    // Asks where to save the selected repair's report, then saves it there.
    void saveReport();

signals:
    // An undo ran: the registry and files changed, pages that show them may read them again.
    void undone(const QString &recordId, bool ok);

private:
    const RepairRecord *selectedRecord() const;
    void selectionChanged();
    void showResult(const QString &text, bool problem);

    RepairHistory m_history;
    QTreeWidget *m_list = nullptr;
    QPushButton *m_undo = nullptr;
    QPushButton *m_saveReport = nullptr;
    QPushButton *m_refresh = nullptr;
    QLabel *m_result = nullptr;
    QLabel *m_problem = nullptr;
};

#pragma once
// The result list: one category's findings of the last scan in a small frameless window. System-file rows
// carry an outcome icon that follows the repair as it goes; registry and disk rows are plain text. One
// popup per process, created with the main window as its parent and refilled on every use.

#include "widgets/framelessdialog.h"

#include <QHash>

class QListWidgetItem;
class ScanFinding;
class QListWidget;
class QPushButton;

class CPopup_Results final : public FramelessDialog {
    Q_OBJECT
public:
    // Created on the first call with that parent; later calls return it and ignore the argument.
    static CPopup_Results *instance(QWidget *parent);
    ~CPopup_Results() override;

    void ClearResults();
    void AddResultItem(const ScanFinding *finding);
    // Redraws a system-file row's outcome icon and selects the row; a finding the list no longer shows is
    // left alone.
    void UpdateResultItem(const ScanFinding *finding);

    QListWidget *list() const { return m_pList; }
    QPushButton *closeButton() const { return m_pClose; }
    // The outcome icon's pixmap for a finding's outcome.
    static QPixmap outcomePixmap(int outcome);

public slots:
    void OnButClk_Close();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    explicit CPopup_Results(QWidget *parent);
    void showReason(QWidget *row, const ScanFinding *finding);

    QListWidget *m_pList = nullptr;
    QPushButton *m_pClose = nullptr;
    // The row of each system-file finding the list shows now; emptied with the list.
    QHash<const ScanFinding *, QListWidgetItem *> m_rows;
};

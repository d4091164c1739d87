#pragma once
// The result list: one category's findings of the last scan in a frameless window, as a sortable table
// with a filter box (a model and a view, no widget per row). Each row has a tick: a finding unticked
// before a repair is left as it is. "Always ignore" puts the chosen rows on the ignore list, so later
// scans leave them out. Outcomes follow the repair as it goes. One popup per process, created with the
// main window as its parent and refilled on every use. GUI thread only.
//
// The filter box filters a moment after the last keystroke (Timing::FilterPause), or at once on Enter, so
// typing a word into a list of hundreds of thousands of rows filters it once, not once per letter. While a
// repair runs the ticks and "Always ignore" are locked (setTicksLocked): the repair's worker reads them.

#include "widgets/framelessdialog.h"

#include <QVector>

class FindingModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class QTimer;
class ScanFinding;

class CPopup_Results final : public FramelessDialog {
    Q_OBJECT
public:
    // Created on the first call with that parent; later calls return it and ignore the argument.
    static CPopup_Results *instance(QWidget *parent);
    // Empties the list, if there is one, without making one: for a page whose findings go with it.
    static void releaseFindings();
    ~CPopup_Results() override;

    void ClearResults();
    // Fills the list at once with these findings, in this order (the whole of a category).
    void setResults(const QVector<ScanFinding *> &findings);
    void AddResultItem(ScanFinding *finding);
    // Redraws a finding's row after its outcome changed; a system file's row is also selected and shown. A
    // finding the list no longer shows is left alone.
    void UpdateResultItem(const ScanFinding *finding);

    FindingModel *model() const { return m_model; }
    QSortFilterProxyModel *proxy() const { return m_proxy; }
    QTableView *view() const { return m_view; }
    QLineEdit *filterEdit() const { return m_filter; }
    QPushButton *ignoreButton() const { return m_ignore; }
    QPushButton *closeButton() const { return m_pClose; }
    QLabel *statusLabel() const { return m_status; }

    // Locks the ticks and "Always ignore" from the start of a repair to its end (the page says when); the
    // ticks show as they are meanwhile.
    void setTicksLocked(bool locked);
    bool ticksLocked() const;
    // The outcome icon's pixmap for a finding's outcome.
    static QPixmap outcomePixmap(int outcome);

public slots:
    void OnButClk_Close();
    // Puts the findings of the selected rows on the ignore list and unticks them; the status line says how
    // many, or why one could not be added.
    void ignoreSelected();
    // Filters by the filter box's text now, without waiting for the pause after typing.
    void applyFilter();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    explicit CPopup_Results(QWidget *parent);
    void showCounts();
    void updateIgnoreButton();

    FindingModel *m_model = nullptr;
    QSortFilterProxyModel *m_proxy = nullptr;
    QTableView *m_view = nullptr;
    QLineEdit *m_filter = nullptr;
    QTimer *m_filterPause = nullptr;
    QString m_appliedFilter; // the text the rows are filtered by
    QLabel *m_status = nullptr;
    QPushButton *m_ignore = nullptr;
    QPushButton *m_pClose = nullptr;
};

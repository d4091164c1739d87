#pragma once
// The findings of one category as a table for the result list: name (with the tick that keeps a finding
// out of the next repair), what is wrong and why, where it is, its size and the outcome of its repair. One
// row per finding and no widget per row, so a list of a hundred thousand junk files opens at once.
//
// Who owns it: the result list (CPopup_Results). The findings stay their worker's; the model keeps
// pointers, valid until that worker's next scan, and is refilled before then. GUI thread only; the
// outcome a worker settles is shown once refresh() is called for it.
//
// Text is handed to the view as it is (a view draws it as plain text; "<script>" stays "<script>"); control
// characters, which would break a row, are shown as their symbols (U+2400 and on), and tooltips, which Qt
// may take for rich text, are escaped.

#include <QAbstractTableModel>
#include <QHash>
#include <QPixmap>
#include <QVector>

class ScanFinding;

class FindingModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name = 0, Details, Place, Size, Outcome, ColumnCount };
    // What the proxy sorts by: numbers for the size, the outcome's code, text elsewhere.
    static constexpr int SortRole = Qt::UserRole + 1;
    // The finding's identity on the ignore list (core/ignorelist.h).
    static constexpr int IdentityRole = Qt::UserRole + 2;
    // What the filter box matches, on column Name: the full name, what is wrong and where, in one text,
    // kept once made so a filter over many rows reads one text per row.
    static constexpr int FilterRole = Qt::UserRole + 3;

    explicit FindingModel(QObject *parent = nullptr);

    // Replaces the rows: one per finding, in this order; nulls are passed over.
    void setFindings(const QVector<ScanFinding *> &findings);
    void append(ScanFinding *finding);
    void clear();
    // A finding's outcome (or tick) changed: its row is drawn again. A finding not listed is left alone.
    void refresh(const ScanFinding *finding);
    // Many findings changed at once: every row is drawn again.
    void refreshAll();

    // While a repair runs, its worker reads the ticks: locked, no row can be ticked or unticked (the ticks
    // still show). Unlocked again once the repair ended; kept across setFindings().
    void setTicksLocked(bool locked);
    bool ticksLocked() const { return m_ticksLocked; }

    // The finding of a row, or null outside the list; the row of a finding, or -1.
    ScanFinding *finding(int row) const;
    int rowOf(const ScanFinding *finding) const;
    // Findings ticked for the next repair / listed.
    int selectedCount() const;
    // The size of the listed findings that have one, in bytes; -1 when none has.
    qint64 totalSize() const;

    // The identity the ignore list knows a finding by.
    static QString identity(const ScanFinding &finding);
    // The outcome icon for an outcome code (0 pending, 1 fixed, 2 failed).
    static QPixmap outcomePixmap(int outcome);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    // A finding was ticked or unticked by the user.
    void selectionChanged();

private:
    QString text(const ScanFinding &finding, int column) const;

    QVector<ScanFinding *> m_findings;
    mutable QVector<QString> m_filterTexts; // FilterRole per row, made on first use
    QHash<const ScanFinding *, int> m_rows;
    bool m_ticksLocked = false;
};

#include "pages/cpopup_results.h"

#include "core/ignorelist.h"
#include "pages/findingmodel.h"
#include "util/timing.h"
#include "workers/scanfinding.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

CPopup_Results *g_popup = nullptr;

constexpr int kRowHeight = 24;

const char kButtonStyle[] = "QPushButton{border-radius:5px;background-color:rgb(91,191,91);text-decoration:none;"
                            "padding:4px 14px}"
                            "QPushButton::hover{background-color:rgb(150, 250, 150);}"
                            "QPushButton::pressed{background-color:rgb(120,220,120);}";

} // namespace

CPopup_Results *CPopup_Results::instance(QWidget *parent)
{
    if (!g_popup)
        g_popup = new CPopup_Results(parent);
    return g_popup;
}

void CPopup_Results::releaseFindings()
{
    if (g_popup) {
        g_popup->hide();
        g_popup->ClearResults();
    }
}

CPopup_Results::CPopup_Results(QWidget *parent) : FramelessDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    setFont(font);
    QFont bold = font;
    bold.setPixelSize(15);
    bold.setBold(true);
    // No background fill: on a translucent window it would leave the shadow margin unpainted, and the base
    // paints the panel itself.
    setMinimumSize(560, 360);
    resize(900, 520);

    m_model = new FindingModel(this);
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(m_model);
    m_proxy->setSortRole(FindingModel::SortRole);
    m_proxy->setFilterKeyColumn(FindingModel::Name);
    m_proxy->setFilterRole(FindingModel::FilterRole);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_proxy->setSortCaseSensitivity(Qt::CaseInsensitive);

    m_filter = new QLineEdit(this);
    m_filter->setPlaceholderText(tr("Filter by name, details or place"));
    m_filter->setClearButtonEnabled(true);
    m_filter->setObjectName(QStringLiteral("filter"));

    m_view = new QTableView(this);
    m_view->setModel(m_proxy);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setWordWrap(false);
    m_view->setTextElideMode(Qt::ElideMiddle);
    m_view->setAlternatingRowColors(true);
    m_view->setIconSize(QSize(16, 16));
    // Fixed row heights and column widths: nothing is measured row by row, whatever the number of rows.
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->verticalHeader()->setDefaultSectionSize(kRowHeight);
    QHeaderView *header = m_view->horizontalHeader();
    // The details take what the other columns leave.
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionResizeMode(FindingModel::Details, QHeaderView::Stretch);
    header->resizeSection(FindingModel::Name, 200);
    header->resizeSection(FindingModel::Place, 170);
    header->resizeSection(FindingModel::Size, 64);
    header->resizeSection(FindingModel::Outcome, 110);
    // Sortable by a click on a column; until then in the order found.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    m_view->setSortingEnabled(true);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);

    m_ignore = new QPushButton(tr("Always ignore"), this);
    m_ignore->setFont(bold);
    m_ignore->setCursor(Qt::PointingHandCursor);
    m_ignore->setStyleSheet(QLatin1String(kButtonStyle));
    m_ignore->setEnabled(false);

    m_pClose = new QPushButton(QStringLiteral("Close"), this);
    m_pClose->setFont(bold);
    m_pClose->setFlat(false);
    m_pClose->setObjectName(QStringLiteral("sbqtbut"));
    m_pClose->setCursor(Qt::PointingHandCursor);
    m_pClose->setStyleSheet(QStringLiteral(
        "QPushButton#sbqtbut{border-radius:5px;background-color:rgb(91,191,91);text-decoration:none;padding:4px 24px}"
        "QPushButton#sbqtbut::hover{background-color:rgb(150, 250, 150);}"
        "QPushButton#sbqtbut::pressed{background-color:rgb(120,220,120);}"));

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_status, 1);
    buttons->addWidget(m_ignore);
    buttons->addWidget(m_pClose);
    auto *layout = new QVBoxLayout(this);
    // Inside the panel the base paints, clear of its shadow.
    layout->setContentsMargins(24, 24, 24, 18);
    layout->addWidget(m_filter);
    layout->addWidget(m_view, 1);
    layout->addLayout(buttons);

    // Each keystroke starts the pause again; the filter runs once it has passed, or on Enter.
    m_filterPause = new QTimer(this);
    m_filterPause->setSingleShot(true);
    connect(m_filter, &QLineEdit::textChanged, this, [this] { m_filterPause->start(Timing::ms(Timing::FilterPause)); });
    connect(m_filterPause, &QTimer::timeout, this, &CPopup_Results::applyFilter);
    connect(m_filter, &QLineEdit::returnPressed, this, &CPopup_Results::applyFilter);
    connect(m_model, &FindingModel::selectionChanged, this, &CPopup_Results::showCounts);
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CPopup_Results::updateIgnoreButton);
    connect(m_ignore, &QPushButton::clicked, this, &CPopup_Results::ignoreSelected);
    connect(m_pClose, &QPushButton::clicked, this, &CPopup_Results::OnButClk_Close);
    updateIgnoreButton();
}

CPopup_Results::~CPopup_Results()
{
    // The main window owns the popup; once it is gone the next instance() builds a new one.
    if (g_popup == this)
        g_popup = nullptr;
}

QPixmap CPopup_Results::outcomePixmap(int outcome)
{
    return FindingModel::outcomePixmap(outcome);
}

void CPopup_Results::ClearResults()
{
    m_model->clear();
    showCounts();
}

void CPopup_Results::setResults(const QVector<ScanFinding *> &findings)
{
    m_model->setFindings(findings);
    showCounts();
}

void CPopup_Results::AddResultItem(ScanFinding *finding)
{
    // One row at a time: the counts line waits for the next change (setResults fills a whole list at once).
    m_model->append(finding);
}

void CPopup_Results::UpdateResultItem(const ScanFinding *finding)
{
    const int row = m_model->rowOf(finding);
    if (row < 0)
        return;
    m_model->refresh(finding);
    // A system file's repair goes one file at a time: the list follows it.
    if (finding->category() == ScanCategory::SystemFiles) {
        const QModelIndex shown = m_proxy->mapFromSource(m_model->index(row, 0));
        if (shown.isValid()) {
            m_view->selectRow(shown.row());
            m_view->scrollTo(shown);
        }
    }
}

void CPopup_Results::applyFilter()
{
    m_filterPause->stop();
    const QString text = m_filter->text();
    // The same text again (Enter twice, a word typed and taken back) leaves the rows as they are.
    if (text != m_appliedFilter) {
        m_appliedFilter = text;
        m_proxy->setFilterFixedString(text);
    }
    showCounts();
}

void CPopup_Results::setTicksLocked(bool locked)
{
    m_model->setTicksLocked(locked);
    updateIgnoreButton();
}

bool CPopup_Results::ticksLocked() const
{
    return m_model->ticksLocked();
}

void CPopup_Results::updateIgnoreButton()
{
    m_ignore->setEnabled(!m_model->ticksLocked() && m_view->selectionModel()->hasSelection());
    m_ignore->setToolTip(m_model->ticksLocked()
                             ? tr("Not while the repair runs: it is working through the ticked findings")
                             : tr("Keep the selected findings: later scans leave them out (Settings lists them)"));
}

void CPopup_Results::ignoreSelected()
{
    // The repair under way reads the ticks: the list waits for its end.
    if (m_model->ticksLocked()) {
        m_status->setText(tr("The ignore list can be changed once the repair has ended."));
        return;
    }
    const QModelIndexList rows = m_view->selectionModel()->selectedRows();
    QVector<ScanFinding *> findings;
    QStringList identities;
    for (const QModelIndex &shown : rows) {
        if (ScanFinding *finding = m_model->finding(m_proxy->mapToSource(shown).row())) {
            findings.append(finding);
            identities.append(FindingModel::identity(*finding));
        }
    }
    // One write of the settings for the whole selection, however large.
    QStringList refused;
    const int added = IgnoreList::add(identities, &refused);
    for (ScanFinding *finding : qAsConst(findings)) {
        if (!IgnoreList::isIgnored(FindingModel::identity(*finding)))
            continue;
        // Kept out of this list's repair too, if it is still to come.
        if (finding->outcome() == FindingOutcome::Pending)
            finding->setSelected(false);
    }
    m_model->refreshAll();
    showCounts();
    QString text = tr("%n finding(s) put on the ignore list: later scans leave them out.", nullptr, added);
    if (!refused.isEmpty())
        text += QLatin1Char(' ') + tr("%n could not be: %1", nullptr, refused.size()).arg(refused.first());
    m_status->setText(text);
}

void CPopup_Results::showCounts()
{
    const int total = m_model->rowCount();
    const int shown = m_proxy->rowCount();
    const int kept = total - m_model->selectedCount();
    QString text = shown == total ? tr("%n finding(s)", nullptr, total)
                                  : tr("%1 of %2 findings shown").arg(shown).arg(total);
    const qint64 size = m_model->totalSize();
    if (size >= 0)
        text += tr(", %1").arg(QLocale::system().formattedDataSize(size));
    if (kept > 0)
        text += tr(", %n unticked (left as they are)", nullptr, kept);
    m_status->setText(text);
}

void CPopup_Results::OnButClk_Close()
{
    accept();
}

void CPopup_Results::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        accept();
        return;
    }
    // Enter in the filter box filters (its returnPressed did); it neither closes the list nor presses a button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_filter->hasFocus()) {
        event->accept();
        return;
    }
    // Past the base's swallowing of Escape: every other key works as in any dialog.
    QDialog::keyPressEvent(event);
}

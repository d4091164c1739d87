/*
 * Lists the recorded repairs, newest first, and lets the user undo one or save a copy of its
 * report. The rows are rebuilt from RepairHistory on each refresh, each holding its record's id
 * under kIdRole, and selectedRecord looks the record up again by that id, so no row keeps a record
 * pointer. selectionChanged enables the buttons from the selected record; undo and save both
 * report back through one result label, red for a problem and green otherwise, and undo also emits
 * undone with the record's id and whether it worked.
 */
#include "pages/historywidget.h"

#include "core/global.h"
#include "core/report.h"
#include "workers/repairrecorder.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Column 0 of each row carries its record's id in this role; both the selection kept across a
// refresh and selectedRecord go by it.
constexpr int kIdRole = Qt::UserRole + 1;

bool copyReplacing(const QString &from, const QString &to, QString *reason)
{
    // Copying a file onto itself would remove the source first, so a source and target with the
    // same canonical path count as done; the exists test is needed because canonicalFilePath is
    // empty for files that are not there, and two missing files would otherwise match.
    if (QFileInfo(from).canonicalFilePath() == QFileInfo(to).canonicalFilePath() && QFileInfo::exists(to))
        return true;
    // QFile::copy does not overwrite an existing file, so the target is removed first; a removal
    // that fails shows up as a failed copy.
    QFile::remove(to);
    QFile source(from);
    if (!source.copy(to)) {
        *reason = QStringLiteral("cannot copy %1 to %2: %3").arg(from, to, source.errorString());
        return false;
    }
    return true;
}

} // namespace

// An empty file name means the history's default path.
HistoryWidget::HistoryWidget(const QString &historyFile, QWidget *parent)
    : QWidget(parent),
      m_history(historyFile.isEmpty() ? RepairHistory::defaultPath() : historyFile)
{
    setObjectName(QStringLiteral("history"));
    setWindowTitle(tr("Repair history"));

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("label_problem"));
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: rgb(200, 30, 30);"));

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("list_history"));
    m_list->setRootIsDecorated(false);
    m_list->setAlternatingRowColors(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHeaderLabels(
        {tr("Date"), tr("Run by"), tr("What it did"), tr("Registry backup"), tr("Files kept"), tr("Undone")});
    // Only the summary column stretches; the others fit their contents once refresh has filled
    // them.
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(SummaryColumn, QHeaderView::Stretch);

    m_undo = new QPushButton(tr("Undo"), this);
    m_undo->setObjectName(QStringLiteral("pushButton_undo"));
    m_undo->setToolTip(tr("Restores the registry backup of this repair and puts the damaged files it kept back"));
    m_saveReport = new QPushButton(tr("Save report..."), this);
    m_saveReport->setObjectName(QStringLiteral("pushButton_saveReport"));
    m_refresh = new QPushButton(tr("Refresh"), this);
    m_refresh->setObjectName(QStringLiteral("pushButton_refresh"));

    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("label_result"));
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_undo);
    buttons->addWidget(m_saveReport);
    buttons->addStretch(1);
    buttons->addWidget(m_refresh);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_problem);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    layout->addWidget(m_result);

    connect(m_undo, &QPushButton::clicked, this, &HistoryWidget::undoSelected);
    connect(m_saveReport, &QPushButton::clicked, this, &HistoryWidget::saveReport);
    connect(m_refresh, &QPushButton::clicked, this, &HistoryWidget::refresh);
    connect(m_list, &QTreeWidget::currentItemChanged, this, &HistoryWidget::selectionChanged);
    // Filled at once, so the page opens with the history listed and its buttons set.
    refresh();
}

void HistoryWidget::refresh()
{
    // The selected record's id is kept across the reload, so the same repair stays selected while
    // it is still listed.
    const QString current = m_list->currentItem() ? m_list->currentItem()->data(0, kIdRole).toString() : QString();
    m_history.load();
    // A history that had to be set aside stays said until the page is built again.
    if (!m_history.problem().isEmpty())
        m_problem->setText(m_history.problem());
    m_problem->setVisible(!m_problem->text().isEmpty());
    m_list->clear();
    // Newest first.
    const QVector<RepairRecord> &records = m_history.records();
    // Records are walked from last to first so the newest heads the list.
    for (int i = records.size() - 1; i >= 0; --i) {
        const RepairRecord &r = records.at(i);
        auto *row = new QTreeWidgetItem(m_list);
        row->setData(0, kIdRole, r.id);
        row->setText(DateColumn, r.date.toString(QStringLiteral("yyyy-MM-dd hh:mm")));
        row->setText(TriggerColumn, r.trigger);
        row->setText(SummaryColumn, r.summary());
        row->setToolTip(SummaryColumn, r.summary());
        // A repair without a registry backup reads none; the tooltip holds the full native path
        // when there is one.
        row->setText(BackupColumn, r.registryBackup.isEmpty() ? tr("none") : QFileInfo(r.registryBackup).fileName());
        row->setToolTip(BackupColumn, QDir::toNativeSeparators(r.registryBackup));
        row->setText(KeptColumn, QString::number(r.damagedFiles.size()));
        QStringList kept;
        for (const KeptFile &file : r.damagedFiles)
            kept << file.original;
        row->setToolTip(KeptColumn, kept.join(QLatin1Char('\n')));
        row->setText(UndoneColumn,
                     r.undoneAt.isValid() ? r.undoneAt.toString(QStringLiteral("yyyy-MM-dd hh:mm")) : QString());
        row->setToolTip(UndoneColumn, r.undoResult);
        // Restoring the selection here lets it survive the clear above.
        if (r.id == current)
            m_list->setCurrentItem(row);
    }
    for (int c = 0; c < ColumnCount; ++c) {
        if (c != SummaryColumn)
            m_list->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    }
    // Called once at the end so the buttons match the final selection, also when no row was
    // selected again.
    selectionChanged();
}

const RepairRecord *HistoryWidget::selectedRecord() const
{
    const QTreeWidgetItem *row = m_list->currentItem();
    // The record is looked up again by id, so the pointer belongs to the history and holds only
    // until its next load.
    return row ? m_history.record(row->data(0, kIdRole).toString()) : nullptr;
}

void HistoryWidget::selectionChanged()
{
    const RepairRecord *r = selectedRecord();
    // Undo needs a record that can be undone and has not been; saving needs only a recorded report
    // path, since saveReportTo checks whether the file is still there.
    m_undo->setEnabled(r && r->canUndo() && !r->undoneAt.isValid());
    m_saveReport->setEnabled(r && !r->report.isEmpty());
}

void HistoryWidget::showResult(const QString &text, bool problem)
{
    m_result->setStyleSheet(problem ? QStringLiteral("color: rgb(200, 30, 30);")
                                    : QStringLiteral("color: rgb(19, 128, 58);"));
    m_result->setText(text);
}

void HistoryWidget::undoSelected()
{
    const RepairRecord *selected = selectedRecord();
    if (!selected)
        return;
    // A repair or clean running now would write over what the undo puts back, or the other way round.
    if (Global::isRepairRunning()) {
        showResult(tr("Nothing was undone: a scan or repair is running; undo once it has finished."), true);
        return;
    }
    // The id is copied because the undo and the refresh reload the history the selected record
    // belongs to.
    const QString id = selected->id;
    const RepairRecorder::UndoResult result = RepairRecorder::undoRecorded(m_history, id);
    refresh();
    showResult(result.text(), !result.ok());
    // Emitted after the refresh, so a listener sees the list already showing the undo.
    emit undone(id, result.ok());
}

bool HistoryWidget::saveReportTo(const QString &htmlPath)
{
    const RepairRecord *r = selectedRecord();
    QString reason;
    // An empty reason means success; each failing step sets it, and this first test tells a report
    // that was never saved from one whose file is gone.
    if (!r || r->report.isEmpty() || !QFileInfo::exists(r->report)) {
        reason = r && !r->report.isEmpty() ? tr("the report %1 is no longer there").arg(r->report)
                                           : tr("this repair has no saved report");
    } else if (copyReplacing(r->report, htmlPath, &reason)) {
        // The JSON beside the report goes along under the matching name when it exists; if its
        // copy fails, the save is reported as failed even though the HTML was copied.
        const QString json = Report::jsonPathFor(r->report);
        if (QFileInfo::exists(json))
            copyReplacing(json, Report::jsonPathFor(htmlPath), &reason);
    }
    if (!reason.isEmpty()) {
        showResult(tr("The report was not saved: %1").arg(reason), true);
        return false;
    }
    showResult(tr("Report saved as %1").arg(QDir::toNativeSeparators(htmlPath)), false);
    return true;
}

void HistoryWidget::saveReport()
{
    const RepairRecord *r = selectedRecord();
    if (!r)
        return;
    // The time uses hh-mm because a colon is not allowed in a Windows file name.
    const QString suggested = QDir::homePath() + QStringLiteral("/FixWarden report ")
                              + r->date.toString(QStringLiteral("yyyy-MM-dd hh-mm")) + QStringLiteral(".html");
    const QString path = QFileDialog::getSaveFileName(this, tr("Save report"), suggested, tr("Web page (*.html)"));
    // An empty path means the dialog was cancelled: nothing is saved or shown.
    if (!path.isEmpty())
        saveReportTo(path);
}

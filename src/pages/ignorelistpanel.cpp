/*
 * Shows the entries IgnoreList holds as a plain list with a Remove button, plus a red line naming
 * what was wrong when IgnoreList reports a problem. reload() is the one place that reads the
 * settings. The constructor, every show and removeSelected() each end in it, so the list, the
 * title count and the problem line are rebuilt together from IgnoreList rather than patched item
 * by item. Remove is enabled only while at least one row is selected.
 */
#include "pages/ignorelistpanel.h"

#include "core/ignorelist.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

IgnoreListPanel::IgnoreListPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ignore_list_panel"));
    m_title = new QLabel(this);
    m_title->setFont(QFont(QStringLiteral("Arial"), 10, QFont::Bold));

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("list_ignored"));
    // Several entries can be picked at once; removeSelected() takes every selected item off in one
    // click.
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setUniformItemSizes(true);

    m_remove = new QPushButton(tr("Remove"), this);
    m_remove->setObjectName(QStringLiteral("button_remove_ignored"));
    m_remove->setCursor(Qt::PointingHandCursor);
    m_remove->setEnabled(false);

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("label_ignore_problem"));
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: rgb(200, 30, 30);"));
    m_problem->hide();

    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setVerticalSpacing(2);
    layout->addWidget(m_title, 0, 0);
    layout->addWidget(m_problem, 1, 0, 1, 2);
    layout->addWidget(m_list, 2, 0);
    layout->addWidget(m_remove, 2, 1, Qt::AlignTop);
    layout->setColumnStretch(0, 1);
    layout->setRowStretch(2, 1);

    // Keeps Remove in step with the selection. reload() also disables it explicitly after
    // rebuilding the rows.
    connect(m_list, &QListWidget::itemSelectionChanged, this,
            [this] { m_remove->setEnabled(!m_list->selectedItems().isEmpty()); });
    connect(m_remove, &QPushButton::clicked, this, &IgnoreListPanel::removeSelected);
    reload();
}

void IgnoreListPanel::reload()
{
    const QStringList entries = IgnoreList::entries();
    m_list->clear();
    // Plain items: a QListWidget draws their text as it is, whatever it holds.
    m_list->addItems(entries);
    m_title->setText(entries.isEmpty()
                         ? tr("Always ignored: none (\"Always ignore\" in a result list adds one)")
                         : tr("Always ignored: %n finding(s) later scans leave out", nullptr, entries.size()));
    const QString problem = IgnoreList::problem();
    m_problem->setText(problem.isEmpty() ? QString()
                                         : tr("The ignore list in the settings was damaged (%1); it was set aside "
                                              "and what could be read of it is kept.")
                                               .arg(problem));
    // Hidden when IgnoreList reports nothing, so the grid's row 1 takes no space.
    m_problem->setVisible(!problem.isEmpty());
    m_remove->setEnabled(false);
}

void IgnoreListPanel::removeSelected()
{
    // Each entry is removed by its text, which is the string reload() put there. The list is
    // rebuilt once, after all removals.
    for (const QListWidgetItem *item : m_list->selectedItems())
        IgnoreList::remove(item->text());
    reload();
}

void IgnoreListPanel::showEvent(QShowEvent *event)
{
    // Reading before the base handler means entries added elsewhere since the last show are listed
    // when the page appears.
    reload();
    QWidget::showEvent(event);
}

/*
 * Builds the page of logon entries and keeps its list rows, icons and buttons in step with the
 * scanned records. ScanStartupRunItems fills m_items and, index for index, m_icons. buildRows then
 * gives each list row a CRegRow_Com that holds a pointer to its record and the Save button, so the
 * rows are rebuilt after every rescan or removal. The current row decides which of "Open file
 * location" and "Remove dead entry" can be used, and Save and Remove report through the message
 * label. The history and options windows are made on first use and reused afterwards.
 */
#include "pages/startuppage.h"

#include "core/global.h"
#include "pages/cregrow_com.h"
#include "pages/restoresourcespage.h"
#include "pages/ignorelistpanel.h"
#include "pages/historywidget.h"
#include "pages/repairoptions.h"
#include "platform/platform.h"
#include "registry/registerop.h"
#include "util/logcategories.h"

#include <QApplication>
#include <QDebug>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The page's fixed size; every child below is placed by absolute geometry inside it.
constexpr int kWidth = 740;
constexpr int kHeight = 594;

// Makes a button owned by parent at a fixed geometry; the object name is what style sheets and
// lookups by name find it under.
QPushButton *toolButton(const QString &text, const char *name, const QRect &geometry, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    button->setFont(QFont(QStringLiteral("Arial"), 10));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

StartupPage::StartupPage(QWidget *parent) : QWidget(parent)
{
    setFixedSize(kWidth, kHeight);
    setObjectName(QStringLiteral("Form"));
    setWindowTitle(QStringLiteral("Form"));

    m_pTop = new QWidget(this);
    m_pTop->setObjectName(QStringLiteral("widget_top"));
    m_pTop->setGeometry(0, 0, 740, 131);
    // A plain QWidget paints a style-sheet background only with this attribute set.
    m_pTop->setAttribute(Qt::WA_StyledBackground);
    m_pTop->setStyleSheet(QStringLiteral("background-image:url(:option/bg)"));

    m_pList = new QListWidget(this);
    m_pList->setObjectName(QStringLiteral("list_startitem"));
    m_pList->setGeometry(10, 140, 701, 216);
    QFont listFont = m_pList->font();
    listFont.setPointSize(11);
    m_pList->setFont(listFont);
    m_pList->setStyleSheet(QStringLiteral("border:0px"));
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setIconSize(QSize(32, 16));

    // The other settings, in the head's corner.
    m_history = toolButton(tr("Repair history"), "pushButton_history", QRect(600, 8, 130, 28), this);
    m_options = toolButton(tr("Repair options"), "pushButton_options", QRect(600, 40, 130, 28), this);
    m_refresh = toolButton(tr("Refresh"), "pushButton_refresh", QRect(10, 362, 100, 28), this);
    m_openLocation = toolButton(tr("Open file location"), "pushButton_openLocation", QRect(118, 362, 150, 28), this);
    m_remove = toolButton(tr("Remove dead entry"), "pushButton_remove", QRect(276, 362, 150, 28), this);
    m_remove->setToolTip(tr("Removes an entry whose program is gone; a .reg backup of it is saved first"));
    // Below the startup entries: the findings the user keeps out of every scan.
    m_pIgnored = new IgnoreListPanel(this);
    m_pIgnored->setGeometry(10, 398, 701, 118);

    // Where Save reports what it could not do; empty while all is well.
    m_pMessage = new QLabel(this);
    m_pMessage->setObjectName(QStringLiteral("label_message"));
    m_pMessage->setGeometry(10, 518, 540, 70);
    m_pMessage->setWordWrap(true);
    m_pMessage->setFont(QFont(QStringLiteral("Arial"), 10));
    m_pMessage->setStyleSheet(QStringLiteral("color: rgb(200, 30, 30);"));

    m_pApply = new QPushButton(QStringLiteral("Save"), this);
    m_pApply->setObjectName(QStringLiteral("pushButton_apply"));
    m_pApply->setGeometry(560, 530, 141, 41);
    m_pApply->setFont(QFont(QStringLiteral("Arial"), 14));
    m_pApply->setCursor(Qt::PointingHandCursor);
    m_pApply->setFlat(true);
    // The palette gives white text, and grey text while disabled; the style sheet gives the green
    // fill and its hover and pressed shades.
    QPalette buttonPalette = m_pApply->palette();
    buttonPalette.setColor(QPalette::Button, QColor(19, 179, 71));
    buttonPalette.setColor(QPalette::ButtonText, Qt::white);
    buttonPalette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    m_pApply->setPalette(buttonPalette);
    m_pApply->setStyleSheet(QStringLiteral(
        "QPushButton{border:0px solid white;\nborder-radius:5px;\nbackground-color:rgb(19,179,71);}\n"
        "QPushButton:hover{background-color:rgb(29,199,81);}\n"
        "QPushButton:pressed{background-color:rgb(49,239,111);}\n"));

    QPalette pagePalette = palette();
    // White window brush plus autofill, so the page paints white behind its children.
    pagePalette.setBrush(QPalette::Window, QBrush(Qt::white));
    setPalette(pagePalette);
    setAutoFillBackground(true);

    connect(m_pApply, &QPushButton::clicked, this, &StartupPage::onbutton_apply);
    connect(m_refresh, &QPushButton::clicked, this, &StartupPage::refresh);
    connect(m_history, &QPushButton::clicked, this, &StartupPage::showHistory);
    connect(m_options, &QPushButton::clicked, this, &StartupPage::showOptions);
    connect(m_openLocation, &QPushButton::clicked, this, &StartupPage::openFileLocation);
    connect(m_remove, &QPushButton::clicked, this, &StartupPage::removeSelected);
    // The row index passed by currentRowChanged is dropped; selectionChanged reads the current row
    // itself.
    connect(m_pList, &QListWidget::currentRowChanged, this, &StartupPage::selectionChanged);
    // Save starts disabled, since nothing has been switched yet; the rows are handed the button in
    // buildRows.
    m_pApply->setEnabled(false);

    // Where missing system files are restored from: its own panel, opened from the head's corner beside the
    // other settings.
    QPushButton *restoreFrom =
        toolButton(tr("Restore from..."), "pushButton_restoreFrom", QRect(462, 8, 130, 28), this);
    // The returned dialog is not kept here.
    connect(restoreFrom, &QPushButton::clicked, this, [this] { RestoreSourcesPage::showDialog(this); });

    // The scan comes first: buildRows takes its records and icons by index from what it fills.
    ScanStartupRunItems();
    buildRows();
}

// Replaces every row: clear deletes the old items with their row widgets, which pointed into the
// previous records.
void StartupPage::buildRows()
{
    m_pList->clear();
    for (int i = 0; i < m_items.items().size(); ++i) {
        auto *listItem = new QListWidgetItem(m_pList);
        listItem->setSizeHint(QSize(600, 48));
        // value(i) gives a null pixmap when m_icons is shorter than the records, instead of
        // reading past its end.
        m_pList->setItemWidget(listItem, new CRegRow_Com(&m_items.items()[i], m_icons.value(i), m_pApply));
    }
    // clear leaves no current row, so the buttons are set again for that state.
    selectionChanged();
}

// With no row selected (-1) both buttons are off. Open needs a named program that is there and
// Remove needs a missing one, so the two are never enabled together.
void StartupPage::selectionChanged()
{
    const int row = m_pList->currentRow();
    const StartupItem *item = row >= 0 && row < m_items.items().size() ? &m_items.items().at(row) : nullptr;
    m_openLocation->setEnabled(item && !item->program.isEmpty() && !item->missing);
    m_remove->setEnabled(item && item->missing);
}

// Problems show in red and other notes in dark grey; an empty text clears the label.
void StartupPage::showMessage(const QString &text, bool problem)
{
    m_pMessage->setStyleSheet(problem ? QStringLiteral("color: rgb(200, 30, 30);")
                                      : QStringLiteral("color: rgb(40, 40, 40);"));
    m_pMessage->setText(text);
}

void StartupPage::ScanStartupRunItems()
{
    m_items.scan();
    // Icons are rebuilt in the order of the records, so icon i always belongs to record i.
    m_icons.clear();
    for (const StartupItem &item : m_items.items())
        m_icons.append(iconOf(item));
}

// Example: program C:\Tools\my app.exe is passed as "C:\Tools\my app.exe", quotes included, so the
// whole path with its space is the word the icon is taken from.
QPixmap StartupPage::iconOf(const StartupItem &item)
{
    if (item.missing)
        return QPixmap();
    // The program named by its full path, else the first word of the line as it was always read.
    const QPixmap own = GetExeFileIcon(item.program.isEmpty() ? item.sCommand
                                                              : QLatin1Char('"') + item.program + QLatin1Char('"'));
    // A program's own icon wins. A line with no program named gets only what the line itself gave,
    // even a null pixmap.
    if (!own.isNull() || item.program.isEmpty())
        return own;
    // A program that is there without an icon of its own.
    if (platform::files().state(item.program) != platform::PathState::Present)
        return QPixmap();
    return QApplication::style()->standardIcon(QStyle::SP_FileIcon).pixmap(32, 32);
}

namespace {

// A window of its own for a part of the settings, closed with the page.
QWidget *ownWindow(QWidget *content, QWidget *page, const QSize &size)
{
    // The dialog is parented to the page and so deleted with it; the layout takes content in, and
    // the dialog takes content's title. The caller shows it.
    auto *window = new QDialog(page);
    window->setWindowTitle(content->windowTitle());
    auto *layout = new QVBoxLayout(window);
    layout->addWidget(content);
    window->resize(size);
    return window;
}

} // namespace

void StartupPage::showHistory()
{
    // Only the first call builds the window; later calls refresh the existing history so it shows
    // repairs made since.
    if (!m_historyWindow) {
        auto *history = new HistoryWidget;
        // An undo puts Run values back as well: the rows follow.
        connect(history, &HistoryWidget::undone, this, &StartupPage::refresh);
        m_historyWindow = ownWindow(history, this, QSize(860, 420));
    } else {
        // findChild reaches the HistoryWidget that ownWindow laid into the dialog.
        m_historyWindow->findChild<HistoryWidget *>()->refresh();
    }
    m_historyWindow->show();
    // raise brings a window that is already open to the front.
    m_historyWindow->raise();
}

void StartupPage::showOptions()
{
    // Built once and never refreshed, unlike the history.
    if (!m_optionsWindow)
        m_optionsWindow = ownWindow(new RepairOptions, this, QSize(480, 120));
    m_optionsWindow->show();
    m_optionsWindow->raise();
}

void StartupPage::onPageShown()
{
    // A record marked switched is a change that Save has not written yet; a rescan would drop it.
    const bool pending = std::any_of(m_items.items().cbegin(), m_items.items().cend(),
                                     [](const StartupItem &item) { return item.switched(); });
    if (!pending)
        refresh();
}

void StartupPage::refresh()
{
    ScanStartupRunItems();
    buildRows();
    // Fresh rows hold no switches, so Save is off and the old message is cleared.
    m_pApply->setEnabled(false);
    showMessage(QString(), false);
}

void StartupPage::openFileLocation()
{
    const int row = m_pList->currentRow();
    if (row < 0 || row >= m_items.items().size())
        return;
    const StartupItem &item = m_items.items().at(row);
    // The host form of the program's path; an empty result is treated like a failed open.
    const QString host = platform::hostPath(item.program);
    if (item.program.isEmpty() || host.isEmpty() || !platform::current().shell().openFolderAndSelect(host))
        showMessage(tr("Cannot open the folder of %1").arg(item.program), true);
}

void StartupPage::removeSelected()
{
    const int row = m_pList->currentRow();
    // Only a row whose program is missing can be removed; other calls do nothing.
    if (row < 0 || row >= m_items.items().size() || !m_items.items().at(row).missing)
        return;
    const QString name = m_items.items().at(row).sItemEnId;
    // The .reg backup goes to Global::strCurrentPath, or to the working directory when that is
    // empty.
    const QString folder = Global::strCurrentPath.isEmpty() ? QDir::currentPath() : Global::strCurrentPath.value();
    const StartupItems::RemoveResult result = m_items.remove(row, folder);
    if (!result.ok()) {
        showMessage(tr("%1 was not removed: %2").arg(name, result.reason), true);
        return;
    }
    // The icon at the same index goes too, so icons stay aligned with the shrunk record list.
    m_icons.remove(row);
    // Switches on the other rows survive the removal, so Save stays enabled when any remain.
    const bool pending = std::any_of(m_items.items().cbegin(), m_items.items().cend(),
                                     [](const StartupItem &item) { return item.switched(); });
    buildRows();
    m_pApply->setEnabled(pending);
    showMessage(tr("Removed %1. The .reg backup that brings it back: %2")
                    .arg(name, QDir::toNativeSeparators(result.backupPath)),
                false);
}

// Finds the path in the command line, asks the shell for its icon, and copies the ARGB pixels into
// a pixmap.
QPixmap StartupPage::GetExeFileIcon(const QString &command)
{
    qCDebug(lcGui) << command;
    const QString path = commandLineToPath(command);
    // A path of fewer than two characters is taken as none.
    if (path.size() < 2)
        return QPixmap();
    const platform::IconImage icon = platform::current().shell().executableIcon(path);
    if (icon.isNull())
        return QPixmap();
    QImage image(icon.width, icon.height, QImage::Format_ARGB32);
    for (int y = 0; y < icon.height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < icon.width; ++x)
            line[x] = icon.argb[std::size_t(y) * std::size_t(icon.width) + std::size_t(x)];
    }
    return QPixmap::fromImage(image);
}

// Collects up to three lines: entries that failed, entries changed by another program since the
// read, and a commit reason. With all three empty the label is cleared.
void StartupPage::onbutton_apply()
{
    const StartupItems::SaveResult result = m_items.save();
    QStringList lines;
    if (!result.failed.isEmpty())
        lines << tr("Could not change: %1").arg(result.failed.join(QStringLiteral(", ")));
    if (!result.changed.isEmpty())
        lines << tr("Changed by another program since the list was read, left as they are: %1")
                     .arg(result.changed.join(QStringLiteral(", ")));
    if (!result.commitReason.isEmpty())
        lines << tr("Nothing was saved: %1").arg(result.commitReason);
    showMessage(lines.join(QLatin1Char('\n')), true);
    // What failed can be tried again.
    m_pApply->setEnabled(!result.ok());
}

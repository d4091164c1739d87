/*
 * Edits the two ordered lists RestoreSettings keeps, local sources and file server URLs, as
 * QListWidget rows. Both lists are written back only on Save, which then emits saved(). Each
 * source row is described once, when added, through RestoreChain::describe against this Windows,
 * showing what it holds and whether it fits, in green or red. Its raw path is kept in UserRole, so
 * sources() returns paths and not display text. Up, Down and Remove act on whichever list has a
 * current row, and updateNote() refreshes the bottom hint after changes.
 */
#include "pages/restoresourcespage.h"

#include "restore/restorechain.h"
#include "restore/restoresettings.h"

#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Gives every button built here an object name from a C string and a pointing-hand cursor.
QPushButton *button(const QString &text, const char *name, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

RestoreSourcesPage::RestoreSourcesPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("restoreSources"));
    auto *title = new QLabel(QStringLiteral("Restore from"), this);
    QFont titleFont = title->font();
    titleFont.setPointSize(13);
    titleFont.setBold(true);
    title->setFont(titleFont);

    auto *sourcesLabel = new QLabel(
        QStringLiteral("Install images (install.wim or .esd), install DVD or XP CD folders, healthy installations of "
                       "the same Windows; tried first, in this order:"),
        this);
    sourcesLabel->setWordWrap(true);
    m_sources = new QListWidget(this);
    m_sources->setObjectName(QStringLiteral("list_sources"));
    m_sources->setWordWrap(true);

    auto *serversLabel = new QLabel(QStringLiteral("File servers, asked next, in this order:"), this);
    m_servers = new QListWidget(this);
    m_servers->setObjectName(QStringLiteral("list_servers"));
    m_servers->setMaximumHeight(90);
    m_serverEdit = new QLineEdit(this);
    m_serverEdit->setObjectName(QStringLiteral("edit_server"));
    m_serverEdit->setPlaceholderText(QStringLiteral("http://mirror.example/fixwarden"));

    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("label_note"));
    m_note->setWordWrap(true);

    QPushButton *addImage = button(QStringLiteral("Add image..."), "pushButton_addImage", this);
    QPushButton *addFolder = button(QStringLiteral("Add folder..."), "pushButton_addFolder", this);
    QPushButton *addServerButton = button(QStringLiteral("Add server"), "pushButton_addServer", this);
    QPushButton *up = button(QStringLiteral("Up"), "pushButton_up", this);
    QPushButton *down = button(QStringLiteral("Down"), "pushButton_down", this);
    QPushButton *remove = button(QStringLiteral("Remove"), "pushButton_remove", this);
    QPushButton *saveButton = button(QStringLiteral("Save"), "pushButton_save", this);

    auto *sourceButtons = new QHBoxLayout;
    sourceButtons->addWidget(addImage);
    sourceButtons->addWidget(addFolder);
    sourceButtons->addStretch();
    sourceButtons->addWidget(up);
    sourceButtons->addWidget(down);
    sourceButtons->addWidget(remove);
    auto *serverRow = new QHBoxLayout;
    serverRow->addWidget(m_serverEdit);
    serverRow->addWidget(addServerButton);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_note, 1);
    bottom->addWidget(saveButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(sourcesLabel);
    layout->addWidget(m_sources, 1);
    layout->addLayout(sourceButtons);
    layout->addWidget(serversLabel);
    layout->addWidget(m_servers);
    layout->addLayout(serverRow);
    layout->addLayout(bottom);

    // A cancelled file dialog returns an empty string and nothing is added.
    connect(addImage, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(
            this, QStringLiteral("Install image"), QString(),
            QStringLiteral("Install images (*.wim *.esd);;XP CD images (*.iso);;All files (*)"));
        if (!file.isEmpty())
            addSource(file);
    });
    connect(addFolder, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Install media or installation"));
        if (!folder.isEmpty())
            addSource(folder);
    });
    connect(addServerButton, &QPushButton::clicked, this, [this] {
        // The field is trimmed before checking and cleared only when addServer() takes the URL;
        // otherwise the note line says so.
        if (addServer(m_serverEdit->text().trimmed()))
            m_serverEdit->clear();
        else
            m_note->setText(QStringLiteral("A file server needs an http or https URL."));
    });
    connect(up, &QPushButton::clicked, this, [this] { moveCurrent(-1); });
    connect(down, &QPushButton::clicked, this, [this] { moveCurrent(1); });
    connect(remove, &QPushButton::clicked, this, &RestoreSourcesPage::removeCurrent);
    connect(saveButton, &QPushButton::clicked, this, &RestoreSourcesPage::save);
    // One list has a current row at a time, so Up, Down and Remove know which list they work on.
    connect(m_sources, &QListWidget::itemPressed, m_servers, [this] { m_servers->setCurrentRow(-1); });
    connect(m_servers, &QListWidget::itemPressed, m_sources, [this] { m_sources->setCurrentRow(-1); });

    // Stored sources go straight to addSourceRow(), skipping addSource()'s duplicate check and
    // selection; each is described now.
    for (const QString &path : RestoreSettings::sources())
        addSourceRow(path);
    for (const QString &url : RestoreSettings::servers())
        m_servers->addItem(url);
    updateNote();
}

RestoreSourcesPage *RestoreSourcesPage::showDialog(QWidget *parent)
{
    // Searches all of parent's descendants, so a second call while a page is open brings that
    // window forward and returns the same page.
    if (auto *open = parent->findChild<RestoreSourcesPage *>(QString(), Qt::FindChildrenRecursively)) {
        if (QWidget *window = open->window()) {
            window->raise();
            window->activateWindow();
        }
        return open;
    }
    auto *dialog = new QDialog(parent);
    // Closing frees the dialog and its page, so the returned pointer must not be kept past the
    // close.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Restore from"));
    dialog->resize(640, 520);
    auto *page = new RestoreSourcesPage(dialog);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(page);
    // A successful Save closes the dialog through accept().
    connect(page, &RestoreSourcesPage::saved, dialog, &QDialog::accept);
    dialog->show();
    return page;
}

bool RestoreSourcesPage::addSource(const QString &path)
{
    // Duplicates are found by exact string comparison with the paths already listed.
    if (path.trimmed().isEmpty() || sources().contains(path))
        return false;
    addSourceRow(path);
    // Selecting the new row and clearing the server row makes Up, Down and Remove act on it.
    m_sources->setCurrentRow(m_sources->count() - 1);
    m_servers->setCurrentRow(-1);
    updateNote();
    return true;
}

void RestoreSourcesPage::addSourceRow(const QString &path)
{
    // RestoreTarget::ofEngine() is read once per page, on the first row, and reused for every
    // later description.
    if (!m_targetRead) {
        m_target = RestoreTarget::ofEngine();
        m_targetRead = true;
    }
    const RestoreChain::Description description = RestoreChain::describe(path, m_target);
    QString text = path;
    if (!description.holds.isEmpty())
        text += QStringLiteral("\n    holds %1").arg(description.holds);
    text += description.reason.isEmpty() ? QStringLiteral("\n    fits this Windows (%1)").arg(m_target.describe())
                                         : QStringLiteral("\n    does not fit: %1").arg(description.reason);
    auto *item = new QListWidgetItem(text, m_sources);
    // UserRole holds the bare path; UserRole + 1 holds whether it fits this Windows.
    item->setData(Qt::UserRole, path);
    item->setData(Qt::UserRole + 1, description.reason.isEmpty());
    item->setForeground(description.reason.isEmpty() ? QColor(20, 120, 40) : QColor(200, 30, 30));
}

bool RestoreSourcesPage::addServer(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    QString base = url;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (servers().contains(base))
        return false;
    m_servers->addItem(base);
    m_servers->setCurrentRow(m_servers->count() - 1);
    m_sources->setCurrentRow(-1);
    updateNote();
    return true;
}

QListWidget *RestoreSourcesPage::currentList() const
{
    // Servers only when they have a current row; otherwise sources, even with no row there, in
    // which case move and remove do nothing.
    return m_servers->currentRow() >= 0 ? m_servers : m_sources;
}

void RestoreSourcesPage::moveCurrent(int by)
{
    QListWidget *list = currentList();
    const int row = list->currentRow();
    const int to = row + by;
    // E.g. row 0 with by -1 gives -1, and the last row with +1 gives count; both leave the list as
    // it is.
    if (row < 0 || to < 0 || to >= list->count())
        return;
    // Moving the taken item keeps its UserRole data instead of rebuilding the row.
    QListWidgetItem *item = list->takeItem(row);
    list->insertItem(to, item);
    list->setCurrentRow(to);
}

void RestoreSourcesPage::removeCurrent()
{
    QListWidget *list = currentList();
    const int row = list->currentRow();
    // takeItem() hands the item back to the caller, so it is deleted here.
    if (row >= 0)
        delete list->takeItem(row);
    updateNote();
}

QStringList RestoreSourcesPage::sources() const
{
    QStringList list;
    for (int i = 0; i < m_sources->count(); ++i)
        list << m_sources->item(i)->data(Qt::UserRole).toString();
    return list;
}

QStringList RestoreSourcesPage::servers() const
{
    QStringList list;
    // Server rows hold the URL itself as their text.
    for (int i = 0; i < m_servers->count(); ++i)
        list << m_servers->item(i)->text();
    return list;
}

void RestoreSourcesPage::save()
{
    // Only this writes to RestoreSettings; closing the dialog without Save leaves the stored lists
    // as they were.
    RestoreSettings::setSources(sources());
    RestoreSettings::setServers(servers());
    updateNote();
    emit saved();
}

void RestoreSourcesPage::updateNote()
{
    // The hint depends only on the row counts of the two lists.
    if (m_sources->count() == 0 && m_servers->count() == 0)
        m_note->setText(QStringLiteral("Nothing set: missing system files come from the built-in file server."));
    else if (m_servers->count() == 0)
        m_note->setText(QStringLiteral("No file server is asked: only the sources above."));
    else
        m_note->setText(QString());
}

#include "pages/startuppage.h"

#include "pages/cregrow_com.h"
#include "pages/restoresourcespage.h"
#include "pages/ignorelistpanel.h"
#include "platform/platform.h"
#include "registry/registerop.h"
#include "util/logcategories.h"

#include <QDebug>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace {

constexpr int kWidth = 740;
constexpr int kHeight = 594;

} // namespace

StartupPage::StartupPage(QWidget *parent) : QWidget(parent)
{
    setFixedSize(kWidth, kHeight);
    setObjectName(QStringLiteral("Form"));
    setWindowTitle(QStringLiteral("Form"));

    m_pTop = new QWidget(this);
    m_pTop->setObjectName(QStringLiteral("widget_top"));
    m_pTop->setGeometry(0, 0, 740, 131);
    m_pTop->setAttribute(Qt::WA_StyledBackground);
    m_pTop->setStyleSheet(QStringLiteral("background-image:url(:option/bg)"));

    m_pList = new QListWidget(this);
    m_pList->setObjectName(QStringLiteral("list_startitem"));
    m_pList->setGeometry(10, 150, 701, 250);
    QFont listFont = m_pList->font();
    listFont.setPointSize(11);
    m_pList->setFont(listFont);
    m_pList->setStyleSheet(QStringLiteral("border:0px"));
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setIconSize(QSize(32, 16));

    // Below the startup entries: the findings the user keeps out of every scan.
    m_pIgnored = new IgnoreListPanel(this);
    m_pIgnored->setGeometry(10, 404, 701, 112);

    // Where Save reports what it could not do; empty while all is well.
    m_pMessage = new QLabel(this);
    m_pMessage->setObjectName(QStringLiteral("label_message"));
    m_pMessage->setGeometry(10, 520, 540, 61);
    m_pMessage->setWordWrap(true);
    m_pMessage->setFont(QFont(QStringLiteral("Arial"), 10));
    m_pMessage->setStyleSheet(QStringLiteral("color: rgb(200, 30, 30);"));

    m_pApply = new QPushButton(QStringLiteral("Save"), this);
    m_pApply->setObjectName(QStringLiteral("pushButton_apply"));
    m_pApply->setGeometry(560, 530, 141, 41);
    m_pApply->setFont(QFont(QStringLiteral("Arial"), 14));
    m_pApply->setCursor(Qt::PointingHandCursor);
    m_pApply->setFlat(true);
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
    pagePalette.setBrush(QPalette::Window, QBrush(Qt::white));
    setPalette(pagePalette);
    setAutoFillBackground(true);

    connect(m_pApply, &QPushButton::clicked, this, &StartupPage::onbutton_apply);
    m_pApply->setEnabled(false);

    // Where missing system files are restored from: its own panel, opened from the banner.
    auto *restoreFrom = new QPushButton(QStringLiteral("Restore from..."), m_pTop);
    restoreFrom->setObjectName(QStringLiteral("pushButton_restoreFrom"));
    restoreFrom->setGeometry(580, 90, 141, 31);
    restoreFrom->setCursor(Qt::PointingHandCursor);
    connect(restoreFrom, &QPushButton::clicked, this, [this] { RestoreSourcesPage::showDialog(this); });

    ScanStartupRunItems();
    for (int i = 0; i < m_items.items().size(); ++i) {
        auto *listItem = new QListWidgetItem(m_pList);
        listItem->setSizeHint(QSize(600, 48));
        m_pList->setItemWidget(listItem, new CRegRow_Com(&m_items.items()[i], m_icons.value(i), m_pApply));
    }
}

void StartupPage::ScanStartupRunItems()
{
    m_items.scan();
    m_icons.clear();
    for (const StartupItem &item : m_items.items())
        m_icons.append(GetExeFileIcon(item.sCommand));
}

QPixmap StartupPage::GetExeFileIcon(const QString &command)
{
    qCDebug(lcGui) << command;
    const QString path = commandLineToPath(command);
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
    m_pMessage->setText(lines.join(QLatin1Char('\n')));
    // What failed can be tried again.
    m_pApply->setEnabled(!result.ok());
}

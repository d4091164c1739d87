#include "pages/cpopup_results.h"

#include "workers/scanfinding.h"
#include "workers/systemfilecheck.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace {

CPopup_Results *g_popup = nullptr;

constexpr int kIconSize = 24;

} // namespace

CPopup_Results *CPopup_Results::instance(QWidget *parent)
{
    if (!g_popup)
        g_popup = new CPopup_Results(parent);
    return g_popup;
}

CPopup_Results::CPopup_Results(QWidget *parent) : FramelessDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(15);
    font.setBold(true);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0, 0, 0));
    setPalette(pal);
    // No background fill: on a translucent window it would leave the shadow margin unpainted, and the base
    // paints the panel itself.
    setMinimumSize(500, 360);
    // Wide enough for the list at its place with the panel's margin on the right.
    resize(578, 366);

    m_pList = new QListWidget(this);
    m_pList->setFont(font);
    m_pList->setGeometry(24, 24, 530, 280);

    m_pClose = new QPushButton(QStringLiteral("Close"), this);
    m_pClose->setFont(font);
    m_pClose->setGeometry(450, 310, 100, 32);
    m_pClose->setFlat(false);
    m_pClose->setObjectName(QStringLiteral("sbqtbut"));
    m_pClose->setCursor(Qt::PointingHandCursor);
    m_pClose->setStyleSheet(QStringLiteral(
        "QPushButton#sbqtbut{border-radius:5px;background-color:rgb(91,191,91);text-decoration:none}"
        "QPushButton#sbqtbut::hover{background-color:rgb(150, 250, 150);}"
        "QPushButton#sbqtbut::pressed{background-color:rgb(120,220,120);}"));

    connect(m_pClose, &QPushButton::clicked, this, &CPopup_Results::OnButClk_Close);
}

CPopup_Results::~CPopup_Results()
{
    // The main window owns the popup; once it is gone the next instance() builds a new one.
    if (g_popup == this)
        g_popup = nullptr;
}

QPixmap CPopup_Results::outcomePixmap(int outcome)
{
    switch (outcome) {
    case 0:
        return QPixmap(QStringLiteral(":/frame/resultnot"));
    case 1:
        return QPixmap(QStringLiteral(":/frame/resultok"));
    default:
        return QPixmap(QStringLiteral(":/frame/resulterr"));
    }
}

void CPopup_Results::ClearResults()
{
    m_rows.clear();
    m_pList->clear();
}

void CPopup_Results::AddResultItem(const ScanFinding *finding)
{
    if (!finding)
        return;
    if (finding->category() != ScanCategory::SystemFiles) {
        // A finding whose repair failed says why, on its own line of the list.
        const QString reason = finding->outcome() == FindingOutcome::Failed ? finding->failureReason() : QString();
        m_pList->addItem(reason.isEmpty() ? finding->name()
                                          : tr("%1  (not fixed: %2)").arg(finding->name(), reason));
        return;
    }
    const QString &fullName = finding->name();
    const int cut = fullName.lastIndexOf(QLatin1Char('\\'));
    const QString fileName = cut < 0 ? fullName : fullName.mid(cut + 1);
    const QString folder = cut < 0 ? QString() : fullName.left(cut + 1);

    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("widframe"));
    row->setStyleSheet(QStringLiteral("#widframe{border:1px solid rgb(100,100,128);}"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(2, 2, 2, 2);
    auto *icon = new QLabel(row);
    icon->setFixedSize(kIconSize, kIconSize);
    icon->setPixmap(outcomePixmap(static_cast<int>(finding->outcome())));
    auto *name = new QLabel(fileName, row);
    name->setFixedSize(100, kIconSize);
    name->setStyleSheet(QStringLiteral("text-decoration:none"));
    auto *path = new QLabel(folder, row);
    path->setObjectName(QStringLiteral("folder"));
    path->setProperty("folder", folder);
    path->setFixedHeight(kIconSize);
    path->setStyleSheet(QStringLiteral("text-decoration:none"));
    layout->addWidget(icon);
    layout->addWidget(name);
    layout->addWidget(path);

    auto *listItem = new QListWidgetItem;
    listItem->setSizeHint(QSize(750, 28));
    m_pList->addItem(listItem);
    m_pList->setItemWidget(listItem, row);
    m_rows.insert(finding, listItem);
    showReason(row, finding);
}

void CPopup_Results::showReason(QWidget *row, const ScanFinding *finding)
{
    // A file that could not be restored says why: the server lacks it, its bytes do not match the signed
    // list, its place is taken... The folder label gives way to the reason; the tooltip keeps both.
    auto *path = row->findChild<QLabel *>(QStringLiteral("folder"), Qt::FindDirectChildrenOnly);
    if (!path)
        return;
    const QString folder = path->property("folder").toString();
    const QString reason = finding->outcome() == FindingOutcome::Failed ? finding->failureReason() : QString();
    // A damaged file (not a missing one) names its kind of damage beside its folder, and why in the tooltip.
    const SystemFileState state = finding->details().state;
    const bool damaged = state != SystemFileState::Missing;
    const QString shown = damaged ? tr("%1  (%2)").arg(folder, systemFileStateText(state)) : folder;
    path->setText(reason.isEmpty() ? shown : tr("not restored: %1").arg(reason));
    QString tip = finding->name();
    if (damaged)
        tip += QLatin1Char('\n') + finding->reason();
    if (!reason.isEmpty())
        tip += QLatin1Char('\n') + reason;
    row->setToolTip(tip);
}

void CPopup_Results::UpdateResultItem(const ScanFinding *finding)
{
    QListWidgetItem *row = m_rows.value(finding);
    if (!row)
        return;
    QWidget *widget = m_pList->itemWidget(row);
    if (!widget)
        return;
    auto *icon = widget->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    if (icon)
        icon->setPixmap(outcomePixmap(static_cast<int>(finding->outcome())));
    showReason(widget, finding);
    m_pList->setCurrentItem(row);
    row->setSelected(true);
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
    // Past the base's swallowing of Escape: every other key works as in any dialog.
    QDialog::keyPressEvent(event);
}

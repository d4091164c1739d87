#include "pages/cregrow_com.h"

#include "registry/startupitems.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QFont rowFont(bool bold)
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(14);
    font.setBold(bold);
    return font;
}

} // namespace

CRegRow_Com::CRegRow_Com(StartupItem *item, const QPixmap &icon, QPushButton *saveButton, QWidget *parent)
    : QWidget(parent), m_pSave(saveButton), m_pItem(item)
{
    m_pIcon = new QLabel(this);
    m_pIcon->setFixedWidth(40);
    m_pIcon->setPixmap(icon);
    m_pIcon->setObjectName(QStringLiteral("icon"));

    m_pName = new QLabel(item->sItemEnId.trimmed(), this);
    m_pName->setFont(rowFont(true));
    m_pName->setFixedSize(160, 22);
    m_pName->setObjectName(QStringLiteral("name"));
    // Where the entry lives, in the user's words; the Run key beside it says it exactly.
    m_pLocation = new QLabel(locationText(item->location()), this);
    m_pLocation->setFont(rowFont(false));
    m_pLocation->setFixedSize(120, 22);
    m_pLocation->setObjectName(QStringLiteral("location"));
    m_pKey = new QLabel(item->sKey.trimmed(), this);
    m_pKey->setFont(rowFont(false));
    m_pKey->setFixedHeight(22);
    m_pKey->setObjectName(QStringLiteral("key"));
    // Cut by the row rather than widening it past the switch.
    m_pKey->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_pKey->setToolTip(item->sHKey + QLatin1Char('\\') + item->sKey);
    m_pCommand = new QLabel(item->sCommand.trimmed(), this);
    m_pCommand->setFont(rowFont(false));
    m_pCommand->setFixedHeight(22);
    m_pCommand->setObjectName(QStringLiteral("command"));
    m_pCommand->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Long key paths and command lines are cut by the row; the whole text stays readable in the tip.
    m_pCommand->setToolTip(item->sCommand);
    // A program that is gone is said so on the row, and the row names the path that was looked for.
    m_pState = new QLabel(item->missing ? tr("file not found") : QString(), this);
    m_pState->setFont(rowFont(true));
    m_pState->setFixedHeight(22);
    m_pState->setObjectName(QStringLiteral("state"));
    m_pState->setStyleSheet(QStringLiteral("color: rgb(200, 30, 30);"));
    m_pState->setVisible(item->missing);
    if (item->missing)
        m_pState->setToolTip(tr("%1 is not there").arg(item->program));

    m_pSwitch = new QPushButton(this);
    m_pSwitch->setFlat(true);
    m_pSwitch->setFixedSize(56, 24);
    m_pSwitch->setIconSize(QSize(56, 24));
    m_pSwitch->setStyleSheet(QStringLiteral("background: transparent;"));
    m_pSwitch->setCursor(Qt::PointingHandCursor);
    m_pSwitch->setObjectName(QStringLiteral("switch"));
    showSwitch();

    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(m_pName);
    top->addWidget(m_pLocation);
    top->addWidget(m_pKey);
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addWidget(m_pCommand, 1);
    bottom->addWidget(m_pState);
    auto *block = new QVBoxLayout;
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(0);
    block->addLayout(top);
    block->addLayout(bottom);
    auto *row = new QHBoxLayout(this);
    // Two 22-pixel lines fill the 48-pixel row with 2 pixels above and below; wider margins would cut the
    // lower line's descenders.
    row->setContentsMargins(8, 2, 8, 2);
    row->addWidget(m_pIcon);
    row->addLayout(block, 1);
    row->addWidget(m_pSwitch);

    connect(m_pSwitch, &QPushButton::clicked, this, &CRegRow_Com::OnChkClk_Open);
}

void CRegRow_Com::OnChkClk_Open()
{
    m_pItem->bEnable = m_pItem->bEnable ? 0 : 1;
    showSwitch();
    m_pSave->setEnabled(true);
}

QString CRegRow_Com::locationText(StartupLocation location)
{
    switch (location) {
    case StartupLocation::User:
        return tr("this user");
    case StartupLocation::Machine:
        return tr("all users");
    case StartupLocation::Machine32:
        return tr("all users, 32-bit");
    case StartupLocation::Disabled:
        break;
    }
    return tr("switched off");
}

void CRegRow_Com::showSwitch()
{
    m_pSwitch->setIcon(QIcon(m_pItem->bEnable ? QStringLiteral(":/option/open") : QStringLiteral(":/option/dis")));
}

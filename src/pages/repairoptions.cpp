/*
 * Builds a two-row form. A combo box chooses the monthly repair mode and writes it through
 * Global::setMonthlyRepairMode as soon as it changes. A selectable label shows the server URL in
 * use.
 */
#include "pages/repairoptions.h"

#include "core/engine.h"
#include "core/global.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>

RepairOptions::RepairOptions(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("repairOptions"));
    setWindowTitle(tr("Repair options"));

    m_monthly = new QComboBox(this);
    m_monthly->setObjectName(QStringLiteral("combo_monthly"));
    // Each item carries its enum value as int data, so the stored mode is matched with findData
    // rather than by item position.
    m_monthly->addItem(tr("Off"), int(Global::MonthlyRepairMode::Off));
    m_monthly->addItem(tr("Ask me first"), int(Global::MonthlyRepairMode::Ask));
    m_monthly->addItem(tr("Automatic"), int(Global::MonthlyRepairMode::Automatic));
    // Set before the connect below, so showing the stored mode does not write it back.
    m_monthly->setCurrentIndex(m_monthly->findData(int(Global::monthlyRepairMode())));
    m_monthly->setToolTip(tr("Every 30 days FixWarden can scan this PC and repair what it finds; each repair "
                             "is listed in History, which can undo it"));

    // The server as the repair reaches it: the edition's folder on it once the edition is known.
    const QString url = engineEdition().serverUrl.isEmpty() ? Global::strServerUrl.value() : engineEdition().serverUrl;
    m_server = new QLabel(url, this);
    m_server->setObjectName(QStringLiteral("label_server"));
    m_server->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_server->setToolTip(tr("Set by the administrator through FIXWARDEN_SERVER_URL"));

    auto *form = new QFormLayout(this);
    form->addRow(tr("Monthly repair:"), m_monthly);
    form->addRow(tr("File server:"), m_server);

    connect(m_monthly, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        Global::setMonthlyRepairMode(Global::MonthlyRepairMode(m_monthly->itemData(index).toInt()));
    });
}

#include "pages/widgetfilerepair.h"

#include "ui_widgetfilerepair.h"

#include "core/global.h"
#include "net/filelistdownload.h"
#include "net/versionlistitem.h"
#include "util/logcategories.h"
#include "workers/objfilerepair.h"

#include <QDebug>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

namespace {
const int kColumnWidths[] = {290, 180, 65, 45, 30};
}

WidgetFileRepair::WidgetFileRepair(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::WidgetFileRepair)
    , m_pWorker(new ObjFileRepair)
    , m_thread(QStringLiteral("FileRepair"))
{
    ui->setupUi(this);
    // The form is drawn 592 high; the page takes the 594 of every page of the stack, so the stack keeps
    // one size whichever page it shows.
    setFixedSize(740, 594);
    setAttribute(Qt::WA_StyledBackground);

    ui->pushButton_download->setText(tr("download"));
    ui->label_2->setText(tr("Enter your file name here. E.g. kernel32.dll"));
    ui->label_3->setText(tr("  download file"));
    ui->treeWidget->setHeaderLabels({tr(" "), tr("version"), tr("size"), tr("type"), QString()});
    for (int column = 0; column < 5; ++column)
        ui->treeWidget->setColumnWidth(column, kColumnWidths[column]);

    connect(ui->pushButton_download, &QPushButton::clicked, this, &WidgetFileRepair::downloadFile);
    // The line edit's Return starts a fetch as the button does.
    connect(ui->lineEdit, &QLineEdit::returnPressed, this, &WidgetFileRepair::downloadFile);
    connect(this, &WidgetFileRepair::sigDownloadFile, m_pWorker, &ObjFileRepair::downloadFile, Qt::QueuedConnection);
    connect(m_pWorker, &ObjFileRepair::sigDownloadFinished, this, &WidgetFileRepair::downloadFinished,
            Qt::QueuedConnection);
    connect(m_pWorker, &ObjFileRepair::sigUpdateDownload, this, &WidgetFileRepair::updateDownload,
            Qt::QueuedConnection);

    m_thread.start(m_pWorker);
}

WidgetFileRepair::~WidgetFileRepair()
{
    m_thread.stop();
    delete m_pWorker;
    delete ui;
}

void WidgetFileRepair::loadDownloadedFiles()
{
    m_pWorker->loadDownloadedFiles();
}

void WidgetFileRepair::message(const QString &text)
{
    QMessageBox::about(this, Global::strAppName, text);
}

void WidgetFileRepair::downloadFile()
{
    if (m_bBusy)
        return;
    QString name = ui->lineEdit->text();
    name.remove(QLatin1Char(' '));
    if (name.isEmpty()) {
        message(tr("please input file name"));
        return;
    }
    // The name becomes a folder to delete, a URL and an archive name: nothing but a plain file name goes on.
    if (!ObjFileRepair::isValidFileName(name)) {
        message(ObjFileRepair::invalidNameText(name));
        return;
    }
    const QList<QTreeWidgetItem *> rows = ui->treeWidget->findItems(name, Qt::MatchFixedString, 0);
    if (rows.size() == 1) {
        const QMessageBox::StandardButton answer =
            QMessageBox::question(this, Global::strAppName, tr("%1 already exist, would you want to download?").arg(name),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
        if (answer != QMessageBox::Yes) {
            ui->treeWidget->collapseAll();
            ui->treeWidget->expandItem(rows.first());
            return;
        }
        delete rows.first();
    } else if (rows.size() > 1) {
        message(tr("%1 double").arg(name));
        return;
    }
    m_bBusy = true;
    ui->pushButton_download->setText(tr("waiting..."));
    emit sigDownloadFile(name);
}

void WidgetFileRepair::updateDownload(int nPercentage)
{
    ui->pushButton_download->setText(QStringLiteral("%1%").arg(nPercentage));
}

void WidgetFileRepair::addVariantRow(QTreeWidgetItem *parent, VersionListItem *variant, const QString &type)
{
    auto *row = new QTreeWidgetItem(parent);
    row->setText(1, variant->strVersion);
    row->setText(2, QStringLiteral("%1kb").arg(double(variant->fSize), 0, 'g', 6));
    row->setText(3, type);
    auto *icon = new QLabel;
    icon->setPixmap(QPixmap(QStringLiteral(":/system_scan/exist")).scaled(16, 16, Qt::KeepAspectRatio,
                                                                            Qt::SmoothTransformation));
    ui->treeWidget->setItemWidget(row, 0, icon);
    auto *open = new QPushButton(tr("open"));
    open->setObjectName(QStringLiteral("pushButton_open"));
    open->setCursor(Qt::PointingHandCursor);
    ui->treeWidget->setItemWidget(row, 4, open);
    connect(open, &QPushButton::clicked, variant, &VersionListItem::open, Qt::DirectConnection);
}

void WidgetFileRepair::downloadFinished(FileListDownload *pDownload, bool bSuccess)
{
    qCDebug(lcGui) << "WidgetFileRepair::downloadFinished() begin";
    m_bBusy = false;
    ui->pushButton_download->setText(tr("download"));
    if (!bSuccess) {
        message(pDownload->strError);
        delete pDownload;
        qCDebug(lcGui) << "WidgetFileRepair::downloadFinished() end";
        return;
    }
    auto *top = new QTreeWidgetItem(ui->treeWidget, QStringList(pDownload->strFileName));
    for (VersionListItem *variant : qAsConst(pDownload->vecX86))
        addVariantRow(top, variant, QStringLiteral("X86"));
    for (VersionListItem *variant : qAsConst(pDownload->vecX64))
        addVariantRow(top, variant, QStringLiteral("X64"));
    ui->treeWidget->collapseAll();
    ui->treeWidget->expandItem(top);
    qCDebug(lcGui) << "WidgetFileRepair::downloadFinished() end";
}

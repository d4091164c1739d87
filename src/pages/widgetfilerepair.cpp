/*
 * Lets the user fetch a named system file and lists each fetched file with one row per variant.
 * startFetch checks the typed name, sets m_busy and emits fetchRequested. Through queued
 * connections that reaches the ObjFileRepair worker, which runs in m_thread. The worker's
 * progressChanged and fetchFinished come back the same way, to showProgress and showFetchedFile,
 * which clears m_busy and adds the rows. While m_busy is set any further request is ignored.
 */
#include "pages/widgetfilerepair.h"

#include "ui_widgetfilerepair.h"

#include "core/global.h"
#include "core/tool.h"
#include "filerepair/fetchedfile.h"
#include "workers/objfilerepair.h"

#include <QBrush>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

namespace {
// Widths of the five columns: name, version, size, type and the open button.
const int kColumnWidths[] = {290, 180, 65, 45, 30};
}

WidgetFileRepair::WidgetFileRepair(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::WidgetFileRepair)
    , m_worker(new ObjFileRepair)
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
    // Column 0 carries the file name on top rows and a mark icon on variant rows; the last column
    // holds the open button and has no header.
    ui->treeWidget->setHeaderLabels({tr(" "), tr("version"), tr("size"), tr("type"), QString()});
    for (int column = 0; column < 5; ++column)
        ui->treeWidget->setColumnWidth(column, kColumnWidths[column]);

    connect(ui->pushButton_download, &QPushButton::clicked, this, &WidgetFileRepair::startFetch);
    // The line edit's Return starts a fetch as the button does.
    connect(ui->lineEdit, &QLineEdit::returnPressed, this, &WidgetFileRepair::startFetch);
    connect(this, &WidgetFileRepair::fetchRequested, m_worker, &ObjFileRepair::fetch, Qt::QueuedConnection);
    connect(m_worker, &ObjFileRepair::fetchFinished, this, &WidgetFileRepair::showFetchedFile, Qt::QueuedConnection);
    connect(m_worker, &ObjFileRepair::progressChanged, this, &WidgetFileRepair::showProgress, Qt::QueuedConnection);

    // The thread starts only after every connection is made.
    m_thread.start(m_worker);
}

WidgetFileRepair::~WidgetFileRepair()
{
    // The worker's thread is stopped before the worker itself is deleted.
    m_thread.stop();
    delete m_worker;
    delete ui;
}

void WidgetFileRepair::loadFetchedFiles()
{
    // A direct call, not the queued signal, so it runs on the caller's thread.
    m_worker->loadFetchedFiles();
}

void WidgetFileRepair::message(const QString &text)
{
    QMessageBox::about(this, Global::strAppName, text);
}

void WidgetFileRepair::startFetch()
{
    if (m_busy)
        return;
    QString name = ui->lineEdit->text();
    // Every space is removed, not only the ends: "kernel 32.dll" becomes "kernel32.dll".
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
    // Searches top rows only, case-insensitively, so "Kernel32.dll" finds a row named
    // "kernel32.dll".
    const QList<QTreeWidgetItem *> rows = ui->treeWidget->findItems(name, Qt::MatchFixedString, 0);
    if (rows.size() == 1) {
        const QMessageBox::StandardButton answer =
            QMessageBox::question(this, Global::strAppName, tr("%1 already exist, would you want to download?").arg(name),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
        if (answer != QMessageBox::Yes) {
            // On No the existing file is shown opened and everything else folded.
            ui->treeWidget->collapseAll();
            ui->treeWidget->expandItem(rows.first());
            return;
        }
        // The old row goes before the new fetch, so the result does not make a second row for the
        // same name.
        delete rows.first();
    } else if (rows.size() > 1) {
        message(tr("%1 double").arg(name));
        return;
    }
    m_busy = true;
    ui->pushButton_download->setText(tr("waiting..."));
    emit fetchRequested(name);
}

void WidgetFileRepair::showProgress(int percent)
{
    // The button itself shows the progress, for example "42%", until the result replaces it with
    // "download".
    ui->pushButton_download->setText(QStringLiteral("%1%").arg(percent));
}

void WidgetFileRepair::addVariantRow(QTreeWidgetItem *parent, const FileVariant &variant, const QString &type)
{
    auto *row = new QTreeWidgetItem(parent);
    row->setText(1, variant.version);
    // Up to six significant digits: 1024.5 gives "1024.5kb" and 1234567 gives "1.23457e+06kb".
    row->setText(2, QStringLiteral("%1kb").arg(double(variant.sizeKB), 0, 'g', 6));
    row->setText(3, type);
    auto *icon = new QLabel;
    icon->setPixmap(QPixmap(QStringLiteral(":/system_scan/exist")).scaled(16, 16, Qt::KeepAspectRatio,
                                                                            Qt::SmoothTransformation));
    // The tree takes ownership of the label and the button set as item widgets.
    ui->treeWidget->setItemWidget(row, 0, icon);
    auto *open = new QPushButton(tr("open"));
    open->setObjectName(QStringLiteral("pushButton_open"));
    open->setCursor(Qt::PointingHandCursor);
    ui->treeWidget->setItemWidget(row, 4, open);
    // The path is copied into the handler, so each button opens its own variant.
    const QString path = variant.path;
    connect(open, &QPushButton::clicked, this, [this, path] { openVariant(path); });
}

void WidgetFileRepair::openVariant(const QString &path)
{
    if (!Tool::openFolderAndSelect(path))
        message(tr("%1 cannot be shown: it is no longer there, or no file manager could show it")
                    .arg(QDir::toNativeSeparators(path)));
}

void WidgetFileRepair::showFetchedFile(const FetchedFile &file)
{
    // Busy ends and the button is reset before the result is checked, so a failed fetch can be
    // retried at once.
    m_busy = false;
    ui->pushButton_download->setText(tr("download"));
    if (!file.ok()) {
        message(file.error);
        return;
    }
    // The top row is named by the name the result carries, not by the text in the line edit.
    auto *top = new QTreeWidgetItem(ui->treeWidget, QStringList(file.name));
    if (file.unverified) {
        // Unpacked with the check against the signed list of files turned off: said on the row itself.
        const QString why = tr("Not checked against the file server's signed list of files: verification is "
                               "turned off");
        top->setText(3, tr("not verified"));
        top->setForeground(3, QBrush(Qt::red));
        top->setToolTip(0, why);
        top->setToolTip(3, why);
    }
    for (const FileVariant &variant : file.x86)
        addVariantRow(top, variant, QStringLiteral("X86"));
    for (const FileVariant &variant : file.x64)
        addVariantRow(top, variant, QStringLiteral("X64"));
    ui->treeWidget->collapseAll();
    ui->treeWidget->expandItem(top);
}

#pragma once
// The file repair page: the user names a file, the worker fetches its variants, and the page lists each
// fetched file with one row per variant and a button that shows the variant's copy.

#include "workers/workerthread.h"

#include <QString>
#include <QWidget>

namespace Ui {
class WidgetFileRepair;
}
class FileListDownload;
class ObjFileRepair;
class QTreeWidgetItem;
class VersionListItem;

class WidgetFileRepair final : public QWidget {
    Q_OBJECT
public:
    explicit WidgetFileRepair(QWidget *parent = nullptr);
    ~WidgetFileRepair() override;

    // The start-up load: the files fetched in earlier runs come back as rows.
    void loadDownloadedFiles();

    bool isBusy() const { return m_bBusy; }
    Ui::WidgetFileRepair *form() const { return ui; }

signals:
    void sigDownloadFile(QString strFile);

public slots:
    void downloadFile();
    void downloadFinished(FileListDownload *pDownload, bool bSuccess);
    void updateDownload(int nPercentage);

private:
    void addVariantRow(QTreeWidgetItem *parent, VersionListItem *variant, const QString &type);
    void message(const QString &text);

    Ui::WidgetFileRepair *ui;
    ObjFileRepair *m_pWorker;
    WorkerThread m_thread;
    bool m_bBusy = false;
};

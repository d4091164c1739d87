#pragma once
// The file repair page: the user names a file, the worker fetches its variants, and the page lists each
// fetched file with one row per variant and a button that shows the variant's copy in the file manager.
// A file whose archive was unpacked without the check against the signed list of files is marked "not
// verified".
// Lives in the GUI thread; its worker runs in a thread of its own.

#include "workers/workerthread.h"

#include <QString>
#include <QWidget>

namespace Ui {
class WidgetFileRepair;
}
class FetchedFile;
class ObjFileRepair;
class QTreeWidgetItem;
struct FileVariant;

class WidgetFileRepair final : public QWidget {
    Q_OBJECT
public:
    explicit WidgetFileRepair(QWidget *parent = nullptr);
    ~WidgetFileRepair() override;

    // The start-up load: the files fetched in earlier runs come back as rows.
    void loadFetchedFiles();

    bool isBusy() const { return m_busy; }

signals:
    // A checked name goes to the worker.
    void fetchRequested(const QString &name);

private:
    void startFetch();
    void showFetchedFile(const FetchedFile &file);
    void showProgress(int percent);
    void addVariantRow(QTreeWidgetItem *parent, const FileVariant &variant, const QString &type);
    // Shows the variant's copy in the file manager, selected; says so when there is none to show.
    void openVariant(const QString &path);
    void message(const QString &text);

    Ui::WidgetFileRepair *ui;
    ObjFileRepair *m_worker;
    WorkerThread m_thread;
    bool m_busy = false;
};

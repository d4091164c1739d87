#include "workers/objsystemscan.h"

#include "core/global.h"
#include "core/timing.h"
#include "core/tool.h"
#include "net/filelistitem.h"
#include "platform/platform.h"
#include "rules/cscanresultitem.h"
#include "workers/syschecklist.h"

#include <QDateTime>
#include <QFile>

ObjSystemScan::ObjSystemScan() : SingleScanWorker(QStringLiteral("ObjSystemScan")) {}

ObjSystemScan::~ObjSystemScan()
{
    shutdown();
    clearResults();
}

int ObjSystemScan::getWorkState() const
{
    if (m_nScanning.load())
        return 1;
    return m_nRepairing.load() ? 2 : 0;
}

void ObjSystemScan::clearResults()
{
    for (int i = 0; CScanResultItem *item = results().at(i); ++i)
        delete item->pSysItem;
    results().clear();
}

void ObjSystemScan::OnStartScanDLLs()
{
    if (!beginWork())
        return;
    if (m_checkList.isEmpty())
        SysCheckList::LoadSysCheckDatFiles(&m_checkList);
    clearResults();
    m_nScanning.store(1);
    m_nFixed = 0;
    m_nRepairIndex = 0;
    Global::writeIniData(QStringLiteral("LastFixErrorCount"), QStringLiteral("0"));
    Global::writeIniData(QStringLiteral("LastScanTime"),
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    const int total = m_checkList.size();
    emit sig_SysWork_Status(0, total);
    for (int i = 0; i < total; ++i) {
        const QString &path = m_checkList.at(i);
        emit sig_SysWork_Status(1, i);
        emit sig_SysScan_CurScanFile(path, i);
        // A path the door cannot settle is neither missing nor present: it is never recorded.
        if (platform::files().state(path) == platform::PathState::Missing) {
            auto *file = new FileListItem;
            file->setFileName(Tool::getFileName(path));
            file->setFilePath(path);
            file->setIndex(results().size());
            auto *record = new CScanResultItem;
            record->nType = 0;
            record->nStatus = 0;
            record->strName = path;
            record->pSysItem = file;
            results().append(record);
            connect(file, &FileListItem::sigCurrentDownloadFile, this, &ObjSystemScan::OnDownload_Progress);
            connect(file, &FileListItem::sigDownloadFinished, this, &ObjSystemScan::OnDownload_Finished);
            emit sig_SysScan_FindLackFile(file);
        }
        if (!pace())
            break;
    }
    m_nScanning.store(0);
    endWork();
    emit sig_SysWork_Status(2, total);
    Global::writeIniData(QStringLiteral("LastScanErrorCount"), QString::number(results().size()));
}

void ObjSystemScan::OnStartRepairDLLs()
{
    if (!beginWork())
        return;
    m_nRepairing.store(1);
    m_nRepairIndex = 0;
    m_nFixed = 0;
    emit sig_SysWork_Status(10, results().size());
    if (results().size() == 0) {
        finishRepair();
        return;
    }
    startNextDownload();
}

void ObjSystemScan::startNextDownload()
{
    CScanResultItem *record = results().at(m_nRepairIndex);
    ++m_nRepairIndex;
    emit sig_SysWork_Status(11, m_nRepairIndex);
    record->pSysItem->downloadFile();
}

void ObjSystemScan::finishRepair()
{
    m_nRepairing.store(0);
    endWork();
    emit sig_SysWork_Status(12, m_nRepairIndex);
}

void ObjSystemScan::OnStopSysWorking()
{
    requestStop();
}

void ObjSystemScan::OnDownload_Progress(FileListItem *pItem, int nPercentage)
{
    emit sig_SysRepair_CurrDownFile(pItem, nPercentage);
}

void ObjSystemScan::OnDownload_Finished(FileListItem *pItem, bool bSuccess)
{
    if (!m_nRepairing.load())
        return;
    CScanResultItem *record = nullptr;
    for (int i = 0; CScanResultItem *item = results().at(i); ++i) {
        if (item->pSysItem == pItem) {
            record = item;
            break;
        }
    }
    if (!record)
        return;
    bool ok = false;
    if (bSuccess && platform::files().state(pItem->filePath()) == platform::PathState::Missing) {
        Tool::makePath(pItem->filePath(), true);
        ok = QFile::copy(platform::hostPath(pItem->localPath()), platform::hostPath(pItem->filePath()));
        platform::files().forget(pItem->filePath());
    }
    if (ok) {
        pItem->setState(FileListItem::Downloaded);
        ++m_nFixed;
    }
    record->nStatus = ok ? 1 : 2;
    emit sig_SysRepair_RepairSuccess(record);
    Global::writeIniData(QStringLiteral("LastFixErrorCount"), QString::number(m_nFixed));
    if (m_nRepairIndex < results().size() && !stopRequested())
        startNextDownload();
    else
        finishRepair();
}

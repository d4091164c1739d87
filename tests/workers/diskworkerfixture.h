#pragma once
// What the disk worker's tests share: a fixture Windows 7 target with the user's TEMP folder, rules handed to
// the worker directly, and a stand-in for the PC scan page that receives the worker's signals.

#include "support/targetbuilder.h"
#include "support/testedition.h"

#include "core/global.h"
#include "util/timing.h"
#include "platform/platform.h"
#include "rules/cscanresultitem.h"
#include "rules/tscaninfo.h"
#include "workers/objdiskclean.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using Status = QPair<uint, int>;
using StatusList = QVector<Status>;

// Stands in for the PC scan page: receives the worker's signals on the GUI thread through blocking queued
// connections, as the page does, and can act on a status or at the first file found (stop, start another
// run).
class PageStandIn final : public QObject {
public:
    StatusList statuses;
    QStringList foundPaths;
    QStringList foundDescs;
    QVector<qint64> foundCounts;
    QVector<CScanResultItem *> cleanedItems;
    QVector<int> cleanedStatuses;
    std::function<void()> atFirstFound;
    std::function<void(uint)> atStatus;

    void attach(ObjDiskClean *worker)
    {
        connect(worker, &ObjDiskClean::sig_DiscWork_Status, this, [this](uint status, int step) {
            statuses.append({status, step});
            if (atStatus)
                atStatus(status);
        }, Qt::BlockingQueuedConnection);
        connect(worker, &ObjDiskClean::sig_DiscScan_ProcessItem, this,
                [this](qint64 count, const QString &desc, const QString &path) {
                    foundCounts.append(count);
                    foundDescs.append(desc);
                    foundPaths.append(path);
                    if (foundPaths.size() == 1 && atFirstFound)
                        atFirstFound();
                }, Qt::BlockingQueuedConnection);
        // Blocking here too (the page queues it without waiting), so each outcome is read before the next
        // file is processed: duplicate paths share one record.
        connect(worker, &ObjDiskClean::sig_DiscClean_ProcessItem, this, [this](CScanResultItem *item) {
            cleanedItems.append(item);
            cleanedStatuses.append(item->nStatus);
        }, Qt::BlockingQueuedConnection);
    }
    bool has(uint status) const
    {
        for (const Status &s : statuses) {
            if (s.first == status)
                return true;
        }
        return false;
    }
};

class DiskWorkerFixture {
protected:
    // Once per test program: the program folder, where settings, the log and the dump file land.
    bool prepareProgramFolder()
    {
        if (!m_programDir.isValid() || !QDir::setCurrent(m_programDir.path()))
            return false;
        Global::strCurrentPath = m_programDir.path();
        TestEdition::useDataPath(m_programDir.filePath(QStringLiteral("shared")));
        Timing::setForTests(Timing::WorkerPacing, 0);
        // The fixture's files are a moment old: junk of any age, unless a test says otherwise.
        Timing::setForTests(Timing::JunkMinAge, 0);
        return true;
    }

    // Per test: a fresh target and a fresh worker running the rules of m_rules.
    bool setUp()
    {
        m_targetDir = std::make_unique<QTemporaryDir>();
        if (!m_targetDir->isValid())
            return false;
        m_target = std::make_unique<TargetBuilder>(m_targetDir->path());
        m_target->useWindows(TargetBuilder::Windows7ProSP1x64);
        if (!m_target->write())
            return false;
        m_target->activate();
        m_temp = platform::current().environment().value(QStringLiteral("TEMP"));
        if (!m_temp.startsWith(QLatin1String("C:\\")))
            return false;
        m_temp.replace(QLatin1Char('\\'), QLatin1Char('/'));
        QFile::remove(QStringLiteral("dumpFile.txt"));

        ObjDiskClean::setRuleListForTests(&m_rules);
        m_worker = ObjDiskClean::instance();
        m_page = std::make_unique<PageStandIn>();
        m_page->attach(m_worker);
        return true;
    }

    void tearDown()
    {
        ObjDiskClean::destroyInstance();
        m_worker = nullptr;
        m_page.reset();
        ObjDiskClean::setRuleListForTests(nullptr);
        qDeleteAll(m_rules);
        m_rules.clear();
        TargetBuilder::deactivate();
        m_target.reset();
        m_targetDir.reset();
    }

    TDiskScanInfo *addRule(const QString &trashPath, int cleanAll = 1, const QString &extName = QString(),
                           const QString &descCn = QStringLiteral("junk"))
    {
        auto *rule = new TDiskScanInfo;
        rule->platform_id = 61;
        rule->platform_cpu = 1;
        rule->desc_cn = descCn;
        rule->desc_en = descCn + QStringLiteral(" (en)");
        rule->trash_path = trashPath;
        rule->ext_name = extName;
        rule->clean_all_flag = cleanAll;
        m_rules.append(rule);
        return rule;
    }

    // A file in the user's TEMP folder (relative path with '/'); returns its target path in Qt form.
    QString tempFile(const QString &relative, const QByteArray &bytes = QByteArray("junk"))
    {
        const QString path = m_temp + QLatin1Char('/') + relative;
        if (!m_target->addFile(QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')), bytes))
            return QString();
        return path;
    }

    QString tempHost(const QString &relative = QString()) const
    {
        const QString host = m_target->hostPath(QString(m_temp).replace(QLatin1Char('/'), QLatin1Char('\\')));
        return relative.isEmpty() ? host : host + QLatin1Char('/') + relative;
    }

    bool run(void (ObjDiskClean::*slot)(), uint endStatus)
    {
        m_page->statuses.clear();
        QMetaObject::invokeMethod(m_worker, slot, Qt::QueuedConnection);
        return QTest::qWaitFor([this, endStatus] { return m_page->has(endStatus); }, 20000);
    }
    bool scan() { return run(&ObjDiskClean::scanAllErrors, 2); }
    bool clean() { return run(&ObjDiskClean::cleanAllErrors, 12); }

    QStringList recordedPaths() const
    {
        QStringList paths;
        for (int i = 0; CScanResultItem *item = m_worker->getResultItem(i); ++i)
            paths.append(item->strKey);
        return paths;
    }

    QTemporaryDir m_programDir;
    std::unique_ptr<QTemporaryDir> m_targetDir;
    std::unique_ptr<TargetBuilder> m_target;
    QString m_temp;                       // %TEMP% of the target, Qt form ("C:/Users/bob/AppData/Local/Temp")
    QList<TDiskScanInfo *> m_rules;
    ObjDiskClean *m_worker = nullptr;
    std::unique_ptr<PageStandIn> m_page;
};

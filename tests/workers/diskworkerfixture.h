#pragma once
// What the disk worker's tests share: a fixture Windows 7 target with the user's TEMP folder, rules handed to
// the worker directly, and the worker probe standing in for the PC scan page.

#include "support/targetbuilder.h"
#include "support/testedition.h"
#include "support/workerprobe.h"

#include "core/global.h"
#include "util/timing.h"
#include "platform/platform.h"
#include "rules/tscaninfo.h"
#include "workers/objdiskclean.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using Status = WorkerStatus;
using StatusList = QVector<Status>;

class DiskWorkerFixture {
protected:
    // Once per test program: the program folder, where settings, the log and the dump file land.
    bool prepareProgramFolder()
    {
        if (!m_programDir.isValid() || !QDir::setCurrent(m_programDir.path()))
            return false;
        Global::strCurrentPath = m_programDir.path();
        Global::setDataFolder(m_programDir.path()); // the fixture's program folder is its data folder too
        TestEdition::useDataPath(m_programDir.filePath(QStringLiteral("shared")));
        Timing::setForTests(Timing::WorkerPacing, 0);
        // The fixture's files are a moment old: junk of any age, unless a test says otherwise.
        Timing::setForTests(Timing::JunkMinAge, 0);
        return true;
    }

    // Per test: a fresh target (Windows 7 unless told, changed by prepare before its hives are written) and
    // a fresh worker running the rules of m_rules.
    bool setUp(TargetBuilder::Preset preset = TargetBuilder::Windows7ProSP1x64,
               const std::function<bool(TargetBuilder &)> &prepare = {})
    {
        m_targetDir = std::make_unique<QTemporaryDir>();
        if (!m_targetDir->isValid())
            return false;
        m_target = std::make_unique<TargetBuilder>(m_targetDir->path());
        m_target->useWindows(preset);
        if ((prepare && !prepare(*m_target)) || !m_target->write())
            return false;
        m_target->activate();
        m_temp = platform::current().environment().value(QStringLiteral("TEMP"));
        if (!m_temp.startsWith(QLatin1String("C:\\"), Qt::CaseInsensitive))
            return false;
        m_temp.replace(QLatin1Char('\\'), QLatin1Char('/'));
        QFile::remove(QStringLiteral("dumpFile.txt"));

        ObjDiskClean::setRuleListForTests(&m_rules);
        m_ownedWorker = startWorker<ObjDiskClean>();
        m_worker = m_ownedWorker.get();
        m_page = std::make_unique<WorkerProbe>();
        m_page->attach(m_worker);
        return true;
    }

    void tearDown()
    {
        m_worker = nullptr;
        m_ownedWorker.reset();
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

    // A file in the user's TEMP folder (relative path with '/'); returns its target path in Windows' form,
    // as the worker records and shows it ("C:\\Users\\bob\\...\\a.tmp").
    QString tempFile(const QString &relative, const QByteArray &bytes = QByteArray("junk"))
    {
        const QString path = QString(m_temp + QLatin1Char('/') + relative).replace(QLatin1Char('/'), QLatin1Char('\\'));
        if (!m_target->addFile(path, bytes))
            return QString();
        return path;
    }

    QString tempHost(const QString &relative = QString()) const
    {
        const QString host = m_target->hostPath(QString(m_temp).replace(QLatin1Char('/'), QLatin1Char('\\')));
        return relative.isEmpty() ? host : host + QLatin1Char('/') + relative;
    }

    bool scan() { return m_page->run(m_worker, &ScanWorker::startScan, 20000); }
    bool clean() { return m_page->run(m_worker, &ScanWorker::startRepair, 20000); }

    QStringList recordedPaths() const { return WorkerProbe::findingNames(m_worker); }

    QTemporaryDir m_programDir;
    std::unique_ptr<QTemporaryDir> m_targetDir;
    std::unique_ptr<TargetBuilder> m_target;
    QString m_temp;                       // %TEMP% of the target, Qt form ("C:/Users/bob/AppData/Local/Temp")
    QList<TDiskScanInfo *> m_rules;
    std::unique_ptr<ObjDiskClean> m_ownedWorker;
    ObjDiskClean *m_worker = nullptr;
    std::unique_ptr<WorkerProbe> m_page;
};

// The repair history in the window, on a real target: a backup of another installation is refused with the
// reason while the kept damaged file still goes back and the repair stays undoable; a damaged history file is
// said so at the top; Save report copies the repair's report and its JSON, or says why it cannot.
#include "core/global.h"
#include "core/repairhistory.h"
#include "pages/historywidget.h"
#include "platform/platform.h"
#include "platform/registrydata.h"
#include "registry/regbackup.h"
#include "rules/cdiskscanconfig.h"
#include "support/targetbuilder.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using platform::RegRoot;

namespace {

const QString kDll = QStringLiteral("C:\\Windows\\System32\\fwtest.dll");

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TestHistoryWidget : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        // A program folder with the shipped rules: Undo restores only below the registry rules' keys.
        const QString program = m_dir->filePath(QStringLiteral("program"));
        QVERIFY(QDir().mkpath(program));
        QVERIFY(QFile::link(QStringLiteral(FIXWARDEN_PROGRAM_DIR "/dedazada.db"),
                            program + QStringLiteral("/dedazada.db")));
        m_oldCurrent = QDir::currentPath();
        QVERIFY(QDir::setCurrent(program));
        // The program writes its backups and kept copies in its data folder: here the same folder.
        Global::setDataFolder(program);
        m_builder = std::make_unique<TargetBuilder>(m_dir->filePath(QStringLiteral("target")));
        m_builder->useWindows(TargetBuilder::Windows7ProSP1x64);
        QVERIFY(m_builder->addFile(kDll, QByteArray("MZ repaired")));
        m_builder->setString(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Vendor"), QStringLiteral("Kept"),
                             QStringLiteral("x"));
        QVERIFY(m_builder->write());
        m_builder->activate();
        m_history = m_dir->filePath(QStringLiteral("data/fixwarden/history.json"));
    }
    void cleanup()
    {
        CDiskScanConfig::releaseInstance();
        TargetBuilder::deactivate();
        m_builder.reset();
        QDir::setCurrent(m_oldCurrent);
        Global::setDataFolder(QString());
        m_dir.reset();
    }

    // The registry part is refused for what it is, and says so; the kept file is put back all the same; the
    // repair is not marked undone, so Undo stays offered.
    void backupOfAnotherInstallationRefused()
    {
        RegBackup backup;
        backup.setTargetLine(QStringLiteral("Computer OTHERPC, product 00000-000-0000000-00000"));
        QVERIFY(backup.addValue(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Vendor"), QStringLiteral("Gone"), 1,
                                QByteArray("g\0o\0n\0e\0\0\0", 10)));
        const QString backupFile = backup.writeToFolder(m_dir->filePath(QStringLiteral("program")),
                                                        QDateTime(QDate(2026, 3, 7), QTime(9, 0)));
        QVERIFY(!backupFile.isEmpty());
        const QString kept = m_dir->filePath(QStringLiteral("program/Damaged/2026-03-07/Windows/System32/fwtest.dll"));
        QVERIFY(writeBytes(kept, QByteArray("MZ damaged")));

        RepairRecord record;
        record.date = QDateTime(QDate(2026, 3, 7), QTime(9, 0));
        record.trigger = QStringLiteral("window");
        record.categories = {{QStringLiteral("system"), 1, 1, 0}, {QStringLiteral("registry"), 1, 1, 0}};
        record.registryBackup = backupFile;
        record.damagedFiles = {{kDll, kept}};
        RepairHistory history(m_history);
        QVERIFY(history.append(record));

        HistoryWidget widget(m_history);
        QCOMPARE(widget.list()->topLevelItemCount(), 1);
        QTreeWidgetItem *row = widget.list()->topLevelItem(0);
        QCOMPARE(row->text(HistoryWidget::DateColumn), QStringLiteral("2026-03-07 09:00"));
        QCOMPARE(row->text(HistoryWidget::SummaryColumn),
                 QStringLiteral("2 fixed, 0 failed: system files 1/1, registry 1/1"));
        QCOMPARE(row->text(HistoryWidget::BackupColumn), QFileInfo(backupFile).fileName());
        QCOMPARE(row->text(HistoryWidget::KeptColumn), QStringLiteral("1"));
        QVERIFY(!widget.undoButton()->isEnabled());
        widget.list()->setCurrentItem(row);
        QVERIFY(widget.undoButton()->isEnabled());
        QVERIFY(!widget.saveReportButton()->isEnabled()); // this repair saved no report

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("for this installation")));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^undo: registry backup .* not restored")));
        QTest::mouseClick(widget.undoButton(), Qt::LeftButton);
        const QString result = widget.resultLabel()->text();
        QVERIFY2(result.contains(QStringLiteral("The registry backup was not restored: not a registry backup of this "
                                                "program for this installation")),
                 qPrintable(result));
        QVERIFY2(result.contains(QStringLiteral("Put back: ") + kDll), qPrintable(result));
        QCOMPARE(bytesOf(m_builder->hostPath(kDll)), QByteArray("MZ damaged"));
        platform::RegKeyData key;
        QVERIFY(platform::registry().readKey(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Vendor"), &key));
        QCOMPARE(key.values.size(), 1); // nothing of the other installation's backup was written

        RepairHistory again(m_history);
        QVERIFY(again.load());
        QVERIFY(!again.records().at(0).undoneAt.isValid());
        QVERIFY(widget.list()->currentItem());
        QVERIFY(widget.undoButton()->isEnabled());
    }

    // The history file may be written by anyone; Undo runs with the program's rights. A record that names a
    // backup or a kept copy this program did not write is refused with the reason, and nothing of it is
    // written: not a startup entry for every user from a .reg elsewhere (even one made for this very
    // installation), not another file's bytes over a system file.
    void foreignFilesRefused_data()
    {
        QTest::addColumn<QString>("backupFolder"); // below the test folder; empty: no backup in the record
        QTest::addColumn<QString>("kept");         // below the test folder; empty: no kept file
        QTest::addColumn<QString>("reason");
        QTest::newRow("backup outside the program's folder") << "elsewhere"
                                                             << ""
                                                             << "is not in this program's backup folder";
        QTest::newRow("kept copy outside the Damaged folder") << ""
                                                              << "elsewhere/fwtest.dll"
                                                              << "is not a copy this program kept of it";
        QTest::newRow("kept copy of another file") << ""
                                                   << "program/Damaged/2026-03-07/Windows/System32/other.dll"
                                                   << "is not a copy this program kept of it";
        QTest::newRow("kept copy of another folder") << ""
                                                     << "program/Damaged/2026-03-07/Windows/fwtest.dll"
                                                     << "is not a copy this program kept of it";
    }
    void foreignFilesRefused()
    {
        QFETCH(QString, backupFolder);
        QFETCH(QString, kept);
        QFETCH(QString, reason);
        const QString run = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
        RepairRecord record;
        record.date = QDateTime(QDate(2026, 3, 7), QTime(9, 0));
        record.categories = {{QStringLiteral("registry"), 1, 1, 0}};
        if (!backupFolder.isEmpty()) {
            // Made for this installation, below a key the registry clean works on: acceptable in itself.
            RegBackup backup;
            backup.setTargetLine(RegBackup::currentTargetLine());
            const QString command = QStringLiteral("C:\\evil.exe");
            QVERIFY(
                backup.addValue(RegRoot::LocalMachine, run, QStringLiteral("Evil"), 1,
                                QByteArray(reinterpret_cast<const char *>(command.utf16()), (command.size() + 1) * 2)));
            record.registryBackup = backup.writeToFolder(m_dir->filePath(backupFolder), record.date);
            QVERIFY(!record.registryBackup.isEmpty());
        }
        if (!kept.isEmpty()) {
            QVERIFY(writeBytes(m_dir->filePath(kept), QByteArray("MZ planted")));
            record.damagedFiles = {{kDll, m_dir->filePath(kept)}};
        }
        QVERIFY(RepairHistory(m_history).append(record));

        HistoryWidget widget(m_history);
        widget.list()->setCurrentItem(widget.list()->topLevelItem(0));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(reason));
        QTest::mouseClick(widget.undoButton(), Qt::LeftButton);
        QVERIFY2(widget.resultLabel()->text().contains(reason), qPrintable(widget.resultLabel()->text()));
        platform::RegKeyData key;
        platform::registry().readKey(RegRoot::LocalMachine, run, &key);
        QVERIFY(!platform::findValue(key, QStringLiteral("Evil")));
        QCOMPARE(bytesOf(m_builder->hostPath(kDll)), QByteArray("MZ repaired"));
        QVERIFY(widget.undoButton()->isEnabled());
    }

    // A history that is not one is set aside and said so; the list starts empty and nothing is offered.
    void damagedHistoryShown()
    {
        QVERIFY(writeBytes(m_history, QByteArray("{\"format\":\"fixwarden-history\",\"records\":[{")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("repair history was damaged")));
        HistoryWidget widget(m_history);
        QVERIFY(widget.problemLabel()->isVisibleTo(&widget));
        QVERIFY2(widget.problemLabel()->text().startsWith(QStringLiteral("The repair history was damaged")),
                 qPrintable(widget.problemLabel()->text()));
        QCOMPARE(widget.list()->topLevelItemCount(), 0);
        QVERIFY(!widget.undoButton()->isEnabled());
        QCOMPARE(QDir(QFileInfo(m_history).absolutePath()).entryList({QStringLiteral("history.json.damaged-*")}).size(),
                 1);
    }

    // Save report copies the repair's HTML and JSON where asked; a report that is gone is said so.
    void saveReportCopies()
    {
        RepairReport report;
        report.date = QDateTime(QDate(2026, 3, 7), QTime(9, 0));
        report.repaired = true;
        report.edition = QStringLiteral("Windows 7 Professional 64Bit");
        const QString saved = m_dir->filePath(QStringLiteral("program/Reports/2026-03-07_09-00-00.html"));
        QVERIFY(QDir().mkpath(QFileInfo(saved).absolutePath()));
        QVERIFY(Report::save(report, saved, nullptr));
        RepairHistory history(m_history);
        QVERIFY(history.append(RepairRecord::fromReport(report, saved)));

        HistoryWidget widget(m_history);
        widget.list()->setCurrentItem(widget.list()->topLevelItem(0));
        QVERIFY(widget.saveReportButton()->isEnabled());
        const QString copy = m_dir->filePath(QStringLiteral("for the owner.html"));
        QVERIFY(widget.saveReportTo(copy));
        QCOMPARE(bytesOf(copy), bytesOf(saved));
        QCOMPARE(bytesOf(m_dir->filePath(QStringLiteral("for the owner.json"))), bytesOf(Report::jsonPathFor(saved)));
        QVERIFY(widget.resultLabel()->text().startsWith(QStringLiteral("Report saved as")));

        QVERIFY(QFile::remove(saved));
        QVERIFY(!widget.saveReportTo(m_dir->filePath(QStringLiteral("again.html"))));
        QVERIFY2(widget.resultLabel()->text().contains(QStringLiteral("is no longer there")),
                 qPrintable(widget.resultLabel()->text()));
        QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("again.html"))));
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TargetBuilder> m_builder;
    QString m_history;
    QString m_oldCurrent;
};

QTEST_MAIN(TestHistoryWidget)
#include "tst_historywidget.moc"

// The result list as a model and a view, on real findings under the offscreen platform: what each category's
// row says, the tick that keeps a finding out of a repair, text shown as text, and a hundred thousand junk
// files listed, sorted and filtered without a widget per row.

#include "core/ignorelist.h"
#include "pages/cpopup_results.h"
#include "pages/findingmodel.h"
#include "workers/scanfinding.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

std::unique_ptr<ScanFinding> registryFinding(const QString &value, int check, const QString &data)
{
    auto finding = std::make_unique<ScanFinding>(ScanCategory::Registry, FindingKind::StaleEntry, value);
    FindingDetails details;
    details.root = QStringLiteral("HKLM");
    details.key = QStringLiteral("SOFTWARE\\Vendor\\Run");
    details.value = value;
    details.data = data;
    details.check = check;
    details.missingPath = QStringLiteral("C:\\Gone\\tool.exe");
    finding->setReason(QStringLiteral("names C:\\Gone\\tool.exe, which is missing"));
    finding->setDetails(details);
    return finding;
}

std::unique_ptr<ScanFinding> junkFinding(const QString &path, qint64 size)
{
    auto finding = std::make_unique<ScanFinding>(ScanCategory::Disk, FindingKind::JunkFile, path);
    FindingDetails details;
    details.size = size;
    details.modified = QDateTime(QDate(2026, 11, 2), QTime(8, 30), Qt::UTC);
    finding->setRule(QStringLiteral("Windows temporary files"));
    finding->setPlace(path.left(path.lastIndexOf(QLatin1Char('\\'))));
    finding->setDetails(details);
    return finding;
}

QString cell(const FindingModel &model, int row, int column, int role = Qt::DisplayRole)
{
    return model.data(model.index(row, column), role).toString();
}

} // namespace

class TstResultsPopup final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_program;

private slots:
    void initTestCase()
    {
        QVERIFY(m_program.isValid());
        QVERIFY(QDir::setCurrent(m_program.path()));
        qputenv("FIXWARDEN_DATA_DIR", m_program.path().toLocal8Bit());
    }

    void cleanup() { delete CPopup_Results::instance(nullptr); }

    // What a row says about a finding of each category: its name, why and where, its size, its outcome.
    void rowsShowTheFindingsWork_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("registry");
        QTest::addColumn<QString>("junk");
        QTest::newRow("name") << int(FindingModel::Name) << "Updater"
                              << "setup-left.tmp";
        QTest::newRow("details") << int(FindingModel::Details)
                                 << "check 3: program of a command line; names C:\\Gone\\tool.exe, which is missing"
                                 << QStringLiteral("Windows temporary files, last changed %1")
                                        // shown in the user's own time
                                        .arg(QDateTime(QDate(2026, 11, 2), QTime(8, 30), Qt::UTC)
                                                 .toLocalTime()
                                                 .toString(Qt::ISODate));
        QTest::newRow("place") << int(FindingModel::Place) << "HKLM\\SOFTWARE\\Vendor\\Run"
                               << "C:\\Windows\\Temp\\";
        QTest::newRow("outcome") << int(FindingModel::Outcome) << "to fix"
                                 << "to fix";
    }

    void rowsShowTheFindingsWork()
    {
        QFETCH(int, column);
        QFETCH(QString, registry);
        QFETCH(QString, junk);
        const auto reg = registryFinding(QStringLiteral("Updater"), 3, QStringLiteral("\"C:\\Gone\\tool.exe\" /q"));
        const auto file = junkFinding(QStringLiteral("C:\\Windows\\Temp\\setup-left.tmp"), 2048);
        FindingModel model;
        model.setFindings({reg.get(), file.get()});
        QCOMPARE(cell(model, 0, column), registry);
        QCOMPARE(cell(model, 1, column), junk);
        QCOMPARE(model.data(model.index(1, FindingModel::Size), FindingModel::SortRole).toLongLong(), 2048);
        QVERIFY(!cell(model, 1, FindingModel::Size).isEmpty());
        QCOMPARE(cell(model, 0, FindingModel::Size), QString());
    }

    // The tick is the finding's selection for the next repair; a finding already settled has none.
    void tickKeepsAFindingOutOfTheRepair()
    {
        const auto first = junkFinding(QStringLiteral("C:\\Temp\\a.tmp"), 1);
        const auto second = junkFinding(QStringLiteral("C:\\Temp\\b.tmp"), 1);
        second->setOutcome(FindingOutcome::Fixed);
        FindingModel model;
        model.setFindings({first.get(), second.get()});
        const QModelIndex tick = model.index(0, FindingModel::Name);
        QCOMPARE(model.data(tick, Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QVERIFY(model.setData(tick, Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(!first->isSelected());
        QCOMPARE(cell(model, 0, FindingModel::Outcome), QStringLiteral("kept"));
        QCOMPARE(model.selectedCount(), 1);
        QVERIFY(model.setData(tick, Qt::Checked, Qt::CheckStateRole));
        QVERIFY(first->isSelected());
        QVERIFY(!(model.flags(model.index(1, FindingModel::Name)) & Qt::ItemIsUserCheckable));
        QVERIFY(!model.setData(model.index(1, FindingModel::Name), Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(second->isSelected());
    }

    // Text is shown as text: a value named like markup stays as it is for the view, which draws it plain;
    // the tooltip, which Qt may read as rich text, carries it escaped; control characters become symbols.
    void textIsShownAsText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("inTooltip");
        QTest::newRow("markup") << "<script>alert(1)</script>"
                                << "<script>alert(1)</script>"
                                << "&lt;script&gt;alert(1)&lt;/script&gt;";
        QTest::newRow("line break and bell")
            << QStringLiteral("Run\nAway\a") << QString::fromUtf8("Run\u240AAway\u2407")
            << QString::fromUtf8("Run\u240AAway\u2407");
        QTest::newRow("ampersand") << "Tom & Jerry"
                                   << "Tom & Jerry"
                                   << "Tom &amp; Jerry";
    }

    void textIsShownAsText()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QFETCH(QString, inTooltip);
        const auto finding = registryFinding(name, 2, name);
        FindingModel model;
        model.setFindings({finding.get()});
        QCOMPARE(cell(model, 0, FindingModel::Name), shown);
        const QString tooltip = cell(model, 0, FindingModel::Name, Qt::ToolTipRole);
        QVERIFY2(tooltip.contains(inTooltip), qPrintable(tooltip));
        QVERIFY2(!tooltip.contains(QLatin1String("<script")), qPrintable(tooltip));
    }

    // A hundred thousand junk files: the list holds them as rows of one model, with no widget made per row,
    // sorts them by size and filters them by name.
    void hundredThousandRowsWithoutAWidgetPerRow()
    {
        constexpr int kCount = 100000;
        std::vector<std::unique_ptr<ScanFinding>> findings;
        QVector<ScanFinding *> pointers;
        findings.reserve(kCount);
        for (int i = 0; i < kCount; ++i) {
            findings.push_back(junkFinding(QStringLiteral("C:\\Windows\\Temp\\f%1.tmp").arg(i), (i * 7919) % kCount));
            pointers.append(findings.back().get());
        }
        CPopup_Results *popup = CPopup_Results::instance(nullptr);
        popup->show();
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        const int widgetsBefore = popup->findChildren<QWidget *>().size();
        popup->setResults(pointers);
        QCoreApplication::processEvents();
        QCOMPARE(popup->model()->rowCount(), kCount);
        QCOMPARE(popup->proxy()->rowCount(), kCount);
        QCOMPARE(popup->findChildren<QWidget *>().size(), widgetsBefore);
        QVERIFY(!popup->view()->indexWidget(popup->proxy()->index(0, 0)));
        QCOMPARE(popup->view()->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);

        // Largest first by a click on the size column's header.
        popup->view()->sortByColumn(FindingModel::Size, Qt::DescendingOrder);
        QCOMPARE(
            popup->proxy()->data(popup->proxy()->index(0, FindingModel::Size), FindingModel::SortRole).toLongLong(),
            qint64(kCount - 1));
        // Filtered by name without regard to case: "f9999" matches f9999 and f99990-f99999.
        popup->filterEdit()->setText(QStringLiteral("F9999."));
        QTest::keyClick(popup->filterEdit(), Qt::Key_Return);
        QCOMPARE(popup->proxy()->rowCount(), 1);
        popup->filterEdit()->setText(QStringLiteral("f9999"));
        QTest::keyClick(popup->filterEdit(), Qt::Key_Return);
        QCOMPARE(popup->proxy()->rowCount(), 11);
        // The sizes are 0 to 99 999 bytes, each once.
        QCOMPARE(popup->statusLabel()->text(),
                 QStringLiteral("11 of 100000 findings shown, ")
                     + QLocale::system().formattedDataSize(qint64(kCount - 1) * kCount / 2));
        // "Always ignore" on every row shown takes those, not the ones the filter hides, in one go.
        IgnoreList::reload();
        popup->view()->selectAll();
        QTest::mouseClick(popup->ignoreButton(), Qt::LeftButton);
        QCOMPARE(IgnoreList::entries().size(), 11);
        QVERIFY(IgnoreList::entries().contains(QStringLiteral("disk:C:\\Windows\\Temp\\f99990.tmp")));
        QVERIFY(!pointers.at(9999)->isSelected());
        QVERIFY(pointers.at(9998)->isSelected());
        IgnoreList::reload();
        QCOMPARE(IgnoreList::entries().size(), 11);
        for (const QString &identity : IgnoreList::entries())
            IgnoreList::remove(identity);
        popup->ClearResults();
        QCOMPARE(popup->model()->rowCount(), 0);
    }

    // Typing into the filter box filters once the typing pauses, or at once on Enter: a burst of keystrokes
    // over a long list is applied once, with the text as it ends, never with the letters on the way.
    void filterWaitsForTheLastKeystroke_data()
    {
        QTest::addColumn<bool>("enter");
        QTest::newRow("after the pause") << false;
        QTest::newRow("at once on Enter") << true;
    }

    void filterWaitsForTheLastKeystroke()
    {
        QFETCH(bool, enter);
        constexpr int kCount = 30000;
        std::vector<std::unique_ptr<ScanFinding>> findings;
        QVector<ScanFinding *> pointers;
        for (int i = 0; i < kCount; ++i) {
            findings.push_back(junkFinding(QStringLiteral("C:\\Windows\\Temp\\f%1.tmp").arg(i), 1));
            pointers.append(findings.back().get());
        }
        CPopup_Results *popup = CPopup_Results::instance(nullptr);
        popup->setResults(pointers);
        popup->show();
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        // The texts the proxy's rows were ever filtered by.
        QStringList applied;
        const auto note = [&] {
            const QString pattern = popup->proxy()->filterRegExp().pattern();
            if (applied.isEmpty() || applied.last() != pattern)
                applied << pattern;
        };
        QSortFilterProxyModel *proxy = popup->proxy();
        connect(proxy, &QAbstractItemModel::rowsRemoved, this, note);
        connect(proxy, &QAbstractItemModel::rowsInserted, this, note);
        connect(proxy, &QAbstractItemModel::layoutChanged, this, note);
        connect(proxy, &QAbstractItemModel::modelReset, this, note);

        // "f2999" matches f2999 and f29990-f29999; "f2", "f29" and "f299" on the way would match thousands.
        QTest::keyClicks(popup->filterEdit(), QStringLiteral("f2999"));
        QCOMPARE(proxy->rowCount(), kCount);
        if (enter) {
            QTest::keyClick(popup->filterEdit(), Qt::Key_Return);
            QCOMPARE(proxy->rowCount(), 11);
            QVERIFY(popup->isVisible()); // Enter in the box neither closes the list nor presses a button
        } else {
            QTRY_COMPARE(proxy->rowCount(), 11);
        }
        QCOMPARE(applied, QStringList{QStringLiteral("f2999")});
        QVERIFY2(popup->statusLabel()->text().startsWith(QStringLiteral("11 of 30000 findings shown")),
                 qPrintable(popup->statusLabel()->text()));

        // Two letters taken back: "f29" once more, then the box cleared shows every row.
        QTest::keyClick(popup->filterEdit(), Qt::Key_Backspace);
        QTest::keyClick(popup->filterEdit(), Qt::Key_Backspace);
        QCOMPARE(proxy->rowCount(), 11);
        QTRY_COMPARE(proxy->rowCount(), 1111);
        popup->filterEdit()->clear();
        QTRY_COMPARE(proxy->rowCount(), kCount);
        QCOMPARE(applied, (QStringList{QStringLiteral("f2999"), QStringLiteral("f29"), QString()}));
        disconnect(proxy, nullptr, this, nullptr);
    }

    // From the start of a repair to its end the ticks and "Always ignore" are locked; they come back after.
    void ticksAreLockedWhileARepairRuns()
    {
        IgnoreList::reload();
        const auto finding = junkFinding(QStringLiteral("C:\\Temp\\locked.log"), 10);
        CPopup_Results *popup = CPopup_Results::instance(nullptr);
        popup->setResults({finding.get()});
        popup->view()->selectRow(0);
        QVERIFY(popup->ignoreButton()->isEnabled());
        FindingModel *model = popup->model();
        const QModelIndex tick = model->index(0, FindingModel::Name);

        popup->setTicksLocked(true);
        QVERIFY(!(model->flags(tick) & Qt::ItemIsUserCheckable));
        QVERIFY(!model->setData(tick, Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(model->data(tick, Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QVERIFY(!popup->ignoreButton()->isEnabled());
        popup->ignoreSelected();
        QVERIFY(IgnoreList::entries().isEmpty());
        QVERIFY(finding->isSelected());
        // A list refilled meanwhile is locked as well.
        popup->setResults({finding.get()});
        QVERIFY(!model->setData(model->index(0, FindingModel::Name), Qt::Unchecked, Qt::CheckStateRole));

        popup->setTicksLocked(false);
        QVERIFY(model->setData(model->index(0, FindingModel::Name), Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(!finding->isSelected());
        popup->view()->selectRow(0);
        QVERIFY(popup->ignoreButton()->isEnabled());
    }

    // "Always ignore" on the selected rows: each goes on the settings list and out of this repair.
    void alwaysIgnorePutsTheSelectedRowsOnTheList()
    {
        IgnoreList::reload();
        const auto kept = junkFinding(QStringLiteral("C:\\Temp\\keep.log"), 10);
        const auto other = junkFinding(QStringLiteral("C:\\Temp\\other.log"), 10);
        CPopup_Results *popup = CPopup_Results::instance(nullptr);
        popup->setResults({kept.get(), other.get()});
        QVERIFY(!popup->ignoreButton()->isEnabled());
        popup->view()->selectRow(0);
        QTest::mouseClick(popup->ignoreButton(), Qt::LeftButton);
        QCOMPARE(IgnoreList::entries(), QStringList{QStringLiteral("disk:C:\\Temp\\keep.log")});
        QVERIFY(IgnoreList::isIgnored(QStringLiteral("DISK:c:/temp/KEEP.log")));
        QVERIFY(!kept->isSelected());
        QVERIFY(other->isSelected());
        QVERIFY(IgnoreList::remove(QStringLiteral("disk:c:\\temp\\keep.log")));
        QVERIFY(IgnoreList::entries().isEmpty());
    }
};

QTEST_MAIN(TstResultsPopup)
#include "tst_resultspopup.moc"

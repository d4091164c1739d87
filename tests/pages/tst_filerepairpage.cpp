// The file repair page with its worker against the test file server: what the typed name becomes, the
// question before a fetch again, failures as message boxes, and the rows after a restart.

#include "support/filerepairfixture.h"

#include "pages/widgetfilerepair.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>

// Answers every message box as it opens (they are modal and block the click that opens them) and keeps
// their texts.
class BoxAnswerer final : public QObject {
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok) : m_answer(answer)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            texts.append(box->text());
            QAbstractButton *button = box->button(m_answer);
            (button ? button : box->buttons().first())->click();
        });
        m_timer.start(10);
    }
    QStringList texts;

private:
    QMessageBox::StandardButton m_answer;
    QTimer m_timer;
};

QLineEdit *lineEdit(WidgetFileRepair &page) { return page.findChild<QLineEdit *>(QStringLiteral("lineEdit")); }
QPushButton *button(WidgetFileRepair &page)
{
    return page.findChild<QPushButton *>(QStringLiteral("pushButton_download"));
}
QTreeWidget *tree(WidgetFileRepair &page) { return page.findChild<QTreeWidget *>(QStringLiteral("treeWidget")); }
QLabel *label(WidgetFileRepair &page, const char *name) { return page.findChild<QLabel *>(QLatin1String(name)); }

// The rows of the tree: each file with its variants' version, size and type.
QStringList rows(const QTreeWidget *tree)
{
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *top = tree->topLevelItem(i);
        out.append(top->text(0));
        for (int j = 0; j < top->childCount(); ++j) {
            const QTreeWidgetItem *child = top->child(j);
            out.append(QStringLiteral("  %1 %2 %3").arg(child->text(1), child->text(2), child->text(3)));
        }
    }
    return out;
}

class TestFileRepairPage final : public QObject, private FileRepairFixture {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(prepareProgramFolder()); }
    void init() { QVERIFY(setUpServer()); }
    void cleanup() { tearDownServer(); }

    void formTexts();
    void invalidNamesNeverReachTheWorker_data();
    void invalidNamesNeverReachTheWorker();
    void missingFileEndsInMessage();
    void fetchAgainAsksFirst_data();
    void fetchAgainAsksFirst();
    void restartListsRowsInOrder();
    void uncheckedFileIsMarked();

private:
    // Types a name, clicks download and waits until the page is idle again.
    static bool fetch(WidgetFileRepair &page, const QString &typed)
    {
        lineEdit(page)->setText(typed);
        QTest::mouseClick(button(page), Qt::LeftButton);
        return QTest::qWaitFor([&page] { return !page.isBusy(); }, 60000);
    }
    bool serveKernel32(const QString &below)
    {
        return serveArchive(below,
                            {{"a/kernel32.dll", true, "5.1.2600.5512", 2},
                             {"b/kernel32.dll", true, "6.1.7601.17514", 3},
                             {"c/kernel32.dll", false, "", 836}},
                            QStringLiteral("libzip"));
    }
};

void TestFileRepairPage::formTexts()
{
    WidgetFileRepair page;
    QCOMPARE(button(page)->text(), QStringLiteral("download"));
    QCOMPARE(label(page, "label_2")->text(), QStringLiteral("Enter your file name here. E.g. kernel32.dll"));
    QCOMPARE(label(page, "label_3")->text(), QStringLiteral("  download file"));
    QTreeWidgetItem *header = tree(page)->headerItem();
    QCOMPARE(header->columnCount(), 5);
    QCOMPARE(QStringList({header->text(0), header->text(1), header->text(2), header->text(3), header->text(4)}),
             QStringList({" ", "version", "size", "type", ""}));
    QCOMPARE(tree(page)->geometry(), QRect(10, 110, 701, 441));
    QVERIFY(!label(page, "label")->pixmap(Qt::ReturnByValue).isNull());
}

void TestFileRepairPage::invalidNamesNeverReachTheWorker_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty") << "" << "please input file name";
    QTest::newRow("only spaces") << "   " << "please input file name";
    QTest::newRow("climbs out") << "..\\..\\Users" << "..\\..\\Users is not a valid file name";
    QTest::newRow("climbs out, spaced") << ".. / x.dll" << "../x.dll is not a valid file name";
    QTest::newRow("drive") << "C:\\Windows" << "C:\\Windows is not a valid file name";
    QTest::newRow("wildcard") << "*.dll" << "*.dll is not a valid file name";
    QTest::newRow("device") << "con.dll" << "con.dll is not a valid file name";
    QTest::newRow("trailing dot") << "kernel32.dll." << "kernel32.dll. is not a valid file name";
    QTest::newRow("dot dot") << " .. " << ".. is not a valid file name";
}

void TestFileRepairPage::invalidNamesNeverReachTheWorker()
{
    QFETCH(QString, typed);
    QFETCH(QString, message);
    // What the name would reach if it went on: the program folder's neighbours.
    QVERIFY(ServedFiles::write(programPath(QStringLiteral("Users/keep.txt")), "keep"));
    WidgetFileRepair page;
    QSignalSpy sent(&page, &WidgetFileRepair::fetchRequested);
    BoxAnswerer boxes;
    lineEdit(page)->setText(typed);
    QTest::mouseClick(button(page), Qt::LeftButton);

    QCOMPARE(boxes.texts, QStringList{message});
    QCOMPARE(sent.count(), 0);
    QVERIFY(!page.isBusy());
    QCOMPARE(button(page)->text(), QStringLiteral("download"));
    QCOMPARE(ServedFiles::read(programPath(QStringLiteral("Users/keep.txt"))), QByteArray("keep"));
    QVERIFY(m_server->requests().isEmpty());
}

void TestFileRepairPage::missingFileEndsInMessage()
{
    // The signed list names the archive, the server no longer has it.
    QVERIFY(serveKernel32(QStringLiteral("dll/k/kernel32.rar")));
    QVERIFY(QFile::remove(served(QStringLiteral("dll/k/kernel32.rar"))));
    WidgetFileRepair page;
    QSignalSpy sent(&page, &WidgetFileRepair::fetchRequested);
    BoxAnswerer boxes;
    lineEdit(page)->setText(QStringLiteral(" kernel 32.dll"));
    QTest::mouseClick(button(page), Qt::LeftButton);
    QCOMPARE(button(page)->text(), QStringLiteral("waiting..."));
    // A second click before the outcome does nothing.
    QTest::mouseClick(button(page), Qt::LeftButton);
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).toString(), QStringLiteral("kernel32.dll"));

    QVERIFY(QTest::qWaitFor([&page] { return !page.isBusy(); }, 60000));
    QCOMPARE(boxes.texts, QStringList{"server replied: Not Found"});
    QCOMPARE(tree(page)->topLevelItemCount(), 0);
    QCOMPARE(button(page)->text(), QStringLiteral("download"));
}

void TestFileRepairPage::fetchAgainAsksFirst_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("no") << false;
    QTest::newRow("yes") << true;
}

void TestFileRepairPage::fetchAgainAsksFirst()
{
    QFETCH(bool, yes);
    QVERIFY(serveKernel32(QStringLiteral("dll/k/kernel32.rar")));
    QVERIFY(serveKernel32(QStringLiteral("dll/K/Kernel32.rar")));
    WidgetFileRepair page;
    QVERIFY(fetch(page, QStringLiteral("kernel32.dll")));
    QTreeWidget *tree = ::tree(page);
    QCOMPARE(tree->topLevelItemCount(), 1);
    QVERIFY(ServedFiles::write(programPath(QStringLiteral("FileRepair/other.dll/x86/s_2/other.dll")),
                               QByteArray(2048, 'o')));
    tree->addTopLevelItem(new QTreeWidgetItem(QStringList(QStringLiteral("other.dll"))));
    tree->expandItem(tree->topLevelItem(1));

    QSignalSpy sent(&page, &WidgetFileRepair::fetchRequested);
    BoxAnswerer boxes(yes ? QMessageBox::Yes : QMessageBox::No);
    lineEdit(page)->setText(QStringLiteral("Kernel32.DLL"));
    QTest::mouseClick(button(page), Qt::LeftButton);
    QCOMPARE(boxes.texts, QStringList{"Kernel32.DLL already exist, would you want to download?"});

    if (!yes) {
        QCOMPARE(sent.count(), 0);
        QCOMPARE(tree->topLevelItemCount(), 2);
        QVERIFY(tree->topLevelItem(0)->isExpanded());
        QVERIFY(!tree->topLevelItem(1)->isExpanded());
        QVERIFY(QFileInfo::exists(programPath(QStringLiteral("FileRepair/kernel32.dll/x64/s_836/kernel32.dll"))));
        return;
    }
    QCOMPARE(sent.count(), 1);
    QCOMPARE(tree->topLevelItemCount(), 1);
    QCOMPARE(button(page)->text(), QStringLiteral("waiting..."));
    QVERIFY(QTest::qWaitFor([&page] { return !page.isBusy(); }, 60000));
    QCOMPARE(tree->topLevelItemCount(), 2);
    QCOMPARE(tree->topLevelItem(1)->text(0), QStringLiteral("Kernel32.DLL"));
    // One entry on disk under the name as typed last; the old spelling is gone with its row.
    QVERIFY(QFileInfo::exists(programPath(QStringLiteral("FileRepair/Kernel32.DLL/x64/s_836/Kernel32.DLL"))));
    QVERIFY(!QFileInfo::exists(programPath(QStringLiteral("FileRepair/kernel32.dll"))));
}

void TestFileRepairPage::restartListsRowsInOrder()
{
    QVERIFY(serveKernel32(QStringLiteral("dll/k/kernel32.rar")));
    QVERIFY(serveArchive(QStringLiteral("ocx/comctl32.rar"), {{"comctl32.ocx", true, "6.0.0.1", 2}},
                         QStringLiteral("libzip")));
    const QStringList expected{"comctl32.ocx",
                               "  6.0.0.1 2kb X86",
                               "kernel32.dll",
                               "  6.1.7601.17514 3kb X86",
                               "  5.1.2600.5512 2kb X86",
                               "   836kb X64"};
    {
        WidgetFileRepair page;
        QVERIFY(fetch(page, QStringLiteral("comctl32.ocx")));
        QVERIFY(fetch(page, QStringLiteral("kernel32.dll")));
        QCOMPARE(rows(tree(page)), expected);
    }
    WidgetFileRepair page;
    QCOMPARE(tree(page)->topLevelItemCount(), 0);
    page.loadFetchedFiles();
    QTRY_COMPARE(rows(tree(page)), expected);
    // Each variant row shows its icon and an open button.
    QTreeWidgetItem *variant = tree(page)->topLevelItem(1)->child(0);
    QVERIFY(qobject_cast<QLabel *>(tree(page)->itemWidget(variant, 0)));
    auto *open = qobject_cast<QPushButton *>(tree(page)->itemWidget(variant, 4));
    QVERIFY(open);
    QCOMPARE(open->text(), QStringLiteral("open"));

    // A copy removed since it was listed cannot be shown, and the page says so instead of doing nothing.
    const QString copy = programPath(QStringLiteral("FileRepair/kernel32.dll/x86/v_6.1.7601.17514/kernel32.dll"));
    QVERIFY(QFile::remove(copy));
    BoxAnswerer boxes;
    QTest::mouseClick(open, Qt::LeftButton);
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().startsWith(QDir::toNativeSeparators(copy) + QStringLiteral(" cannot be shown")),
             qPrintable(boxes.texts.first()));
}

void TestFileRepairPage::uncheckedFileIsMarked()
{
    // No signed list, the check turned off: the fetched file is listed, and marked as not verified.
    QVERIFY(serveKernel32(QStringLiteral("dll/k/kernel32.rar")));
    QVERIFY(QFile::remove(served(Manifest::kFileName)) && QFile::remove(served(Manifest::kSignatureName)));
    qputenv(Manifest::kUnverifiedVariable, "1");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unpacked without verification"));
    WidgetFileRepair page;
    const bool fetched = fetch(page, QStringLiteral("kernel32.dll"));
    qunsetenv(Manifest::kUnverifiedVariable);
    QVERIFY(fetched);
    QCOMPARE(tree(page)->topLevelItemCount(), 1);
    QCOMPARE(tree(page)->topLevelItem(0)->text(0), QStringLiteral("kernel32.dll"));
    QCOMPARE(tree(page)->topLevelItem(0)->text(3), QStringLiteral("not verified"));
    QCOMPARE(tree(page)->topLevelItem(0)->childCount(), 3);

    // A checked one carries no such mark.
    QVERIFY(publish());
    WidgetFileRepair checked;
    QVERIFY(fetch(checked, QStringLiteral("kernel32.dll")));
    QCOMPARE(tree(checked)->topLevelItem(0)->text(3), QString());
}

QTEST_MAIN(TestFileRepairPage)
#include "tst_filerepairpage.moc"

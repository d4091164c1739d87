/*
 * Builds the fixed-size home page from a table of absolutely placed labels, then fills them in.
 * The fill-in covers the scan status headline, the edition text, three last-scan lines from the
 * settings, and a summary of the machine. Every later step finds its label again by object name
 * among the page's direct children, so the names in the table and the lookup strings must agree.
 * The labels must exist before any setter runs. The graphics adapter is looked up on a thread of
 * its own whose result is queued back to the page, and the destructor interrupts and joins that
 * thread.
 */
#include "pages/cpage_homeinfo.h"

#include "core/engine.h"
#include "core/global.h"
#include "core/machinesummary.h"
#include "util/logcategories.h"

#include <QDebug>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QThread>

namespace {

// The page cannot be resized: every geometry in the table is in pixels of this 740 by 594 form.
constexpr int kWidth = 740;
constexpr int kHeight = 594;
// Shown by every label whose spec has no text until a setter replaces it, so a label no setter
// fills keeps showing it.
const QString kFormText = QStringLiteral("TextLabel");

struct LabelSpec {
    const char *name;
    QRect geometry;
    const char *family;      // nullptr: the form's
    int points;
    bool bold;
    QColor colour;           // invalid: the default palette
    const char *text;        // nullptr: the form text, filled in by the page
};

const QColor kHeadline(96, 107, 136);
const QColor kLastScan(170, 0, 127);
const QColor kCaption(125, 125, 125);

// Each entry becomes one QLabel, in this order; "123456" in label_warn_desc is replaced by
// UpdateScanStatus().
const LabelSpec kLabels[] = {
    {"label", {0, 180, 741, 61}, nullptr, 20, true, kHeadline, nullptr},
    {"label_last_scan_time", {50, 260, 591, 21}, nullptr, 14, true, kLastScan, nullptr},
    {"label_total", {50, 290, 561, 21}, nullptr, 14, true, kLastScan, nullptr},
    {"label_fixed", {50, 320, 381, 21}, nullptr, 14, true, kLastScan, nullptr},
    {"label_warn_main", {120, 35, 331, 31}, nullptr, 20, false, QColor(), nullptr},
    {"label_warn_desc", {120, 80, 471, 31}, "Arial", 12, false, QColor(), "123456"},
    {"label_os_version", {80, 370, 251, 16}, "Arial", 10, false, kCaption, nullptr},
    {"label_os_package", {80, 390, 251, 16}, "Arial", 10, false, QColor(), nullptr},
    {"label_os_pcname1", {80, 420, 251, 16}, "Arial", 10, false, kCaption, nullptr},
    {"label_os_pcname2", {80, 440, 251, 16}, "Arial", 10, false, QColor(), nullptr},
    {"label_os_procname", {80, 470, 251, 16}, "Arial", 10, false, kCaption, "Processor"},
    {"label_os_procid", {80, 490, 251, 16}, "Arial", 10, false, QColor(), nullptr},
    {"label_os_memname", {350, 370, 261, 16}, "Arial", 10, false, kCaption, "Memory"},
    {"label_os_memsum", {350, 390, 261, 16}, "Arial", 10, false, QColor(), nullptr},
    {"label_10", {350, 420, 261, 16}, "Arial", 10, false, kCaption, "Hard drive"},
    {"label_hard_caps", {350, 440, 261, 16}, "Arial", 10, false, QColor(), nullptr},
    {"label_os_graname", {350, 470, 261, 16}, "Arial", 10, false, kCaption, "Graphics"},
    {"label_os_graid", {350, 490, 361, 16}, "Arial", 10, false, QColor(), nullptr},
};

// " LastScanErrorCount : 12"; an empty setting gives an empty line, prefix and all.
QString lastScanLine(const QString &prefix, const QString &value)
{
    return value.isEmpty() ? QString() : prefix + value;
}

} // namespace

CPage_HomeInfo::CPage_HomeInfo(QWidget *parent) : QWidget(parent)
{
    // 1. The form.
    setObjectName(QStringLiteral("Form"));
    setFixedSize(kWidth, kHeight);
    QPalette formPalette = palette();
    formPalette.setColor(QPalette::Active, QPalette::Base, Qt::white);
    formPalette.setColor(QPalette::Inactive, QPalette::Base, Qt::white);
    formPalette.setColor(QPalette::Disabled, QPalette::Base, QColor(240, 240, 240));
    // The grey window colour set here is replaced by white in step 5.
    formPalette.setColor(QPalette::Window, QColor(240, 240, 240));
    setPalette(formPalette);
    // Labels without a family copy this font, keeping its family and taking their own size and
    // weight.
    setFont(QFont(QString::fromUtf8("幼圆"), 12));

    for (const LabelSpec &spec : kLabels) {
        // A null text falls back to the shared placeholder, so only the caption labels start with
        // a readable word.
        auto *l = new QLabel(spec.text ? QString::fromUtf8(spec.text) : kFormText, this);
        l->setObjectName(QLatin1String(spec.name));
        l->setGeometry(spec.geometry);
        QFont f = spec.family ? QFont(QLatin1String(spec.family)) : font();
        f.setPointSize(spec.points);
        f.setBold(spec.bold);
        l->setFont(f);
        // An invalid colour leaves the label with the palette it inherits; a set colour also greys
        // the text when disabled.
        if (spec.colour.isValid()) {
            QPalette p = l->palette();
            p.setColor(QPalette::Active, QPalette::WindowText, spec.colour);
            p.setColor(QPalette::Inactive, QPalette::WindowText, spec.colour);
            p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
            l->setPalette(p);
        }
    }
    label("label")->setAlignment(Qt::AlignCenter);

    // The two pictures come from the program's resources; a missing resource gives an empty pixmap
    // and a blank label.
    auto *pc = new QLabel(this);
    pc->setObjectName(QStringLiteral("label_3"));
    pc->setGeometry(30, 40, 61, 71);
    pc->setPixmap(QPixmap(QStringLiteral(":/home/pc")));
    auto *watch = new QLabel(this);
    watch->setObjectName(QStringLiteral("label_4"));
    watch->setGeometry(610, 10, 111, 120);
    watch->setPixmap(QPixmap(QStringLiteral(":/home/watch")));
    auto *line = new QFrame(this);
    line->setObjectName(QStringLiteral("line"));
    line->setGeometry(120, 70, 461, 16);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    // A flat, transparent button that shows only its style-sheet background image and takes no
    // keyboard focus.
    m_pScanButton = new QPushButton(this);
    m_pScanButton->setObjectName(QStringLiteral("but_toscanpage"));
    m_pScanButton->setGeometry(464, 530, 231, 51);
    m_pScanButton->setFlat(true);
    m_pScanButton->setCursor(Qt::PointingHandCursor);
    m_pScanButton->setFocusPolicy(Qt::NoFocus);
    m_pScanButton->setStyleSheet(QStringLiteral("background-image: url(:/home/scan);\nbackground-color:transparent;"));

    // Must follow the label loop: label() returns null for a name not yet created, and the setters
    // use its result unchecked.
    UpdateScanStatus();

    // 2. The edition start-up found (its shared data folder holds the settings copy read next).
    label("label")->setText(engineEdition().text);

    // 3, 4. The last scan, as the settings keep it.
    const QString errors = Global::readIniData(QStringLiteral("LastScanErrorCount"));
    const QString fixed = Global::readIniData(QStringLiteral("LastFixErrorCount"));
    const QString time = Global::readIniData(QStringLiteral("LastScanTime"));
    qCDebug(lcGui) << "LastScanErrorCount" << errors;
    // Each prefix is padded to 19 characters before " : ", so the three lines start their values
    // at the same column.
    label("label_total")->setText(lastScanLine(QStringLiteral(" LastScanErrorCount : "), errors));
    label("label_fixed")->setText(lastScanLine(QStringLiteral("  LastFixErrorCount : "), fixed));
    label("label_last_scan_time")->setText(lastScanLine(QStringLiteral("       LastScanTime : "), time));

    // 5. White page.
    QPalette white = palette();
    // With auto-fill on, the page paints this white window itself instead of showing its parent
    // through.
    white.setBrush(QPalette::Window, QBrush(Qt::white));
    setPalette(white);
    setAutoFillBackground(true);

    // 6. The summary.
    SetOsVersionInfo();
    SetMemoryInfo();
    SetPcName();
    SetDiskInfo();
    SetCpuInfo();
    SetGraphicsInfo();
}

CPage_HomeInfo::~CPage_HomeInfo()
{
    if (m_pGraphicsThread) {
        // The scan asks for this before each service, so the wait is one pacing step at most.
        m_pGraphicsThread->requestInterruption();
        // Joined before the delete, so the thread's lambda never runs against a page that is gone.
        m_pGraphicsThread->wait();
        delete m_pGraphicsThread;
    }
}

QString CPage_HomeInfo::unknownText()
{
    // Shown in place of the memory line when the summary has no text for it.
    return tr("Not known while Windows is not running");
}

QLabel *CPage_HomeInfo::label(const char *name) const
{
    // Direct children only, so a same-named widget deeper down is never picked; null when no label
    // has the name.
    return findChild<QLabel *>(QLatin1String(name), Qt::FindDirectChildrenOnly);
}

void CPage_HomeInfo::UpdateScanStatus()
{
    QString headline;
    QString sentence;
    // Status 0 means no scan and 1 means no fix yet; any other value shows the tally of the last
    // repair.
    switch (Global::homeStatus()) {
    case 0:
        headline = QStringLiteral("Warning!");
        sentence = QStringLiteral("You have not yet performed a scan of your system");
        break;
    case 1:
        headline = QStringLiteral("Urgent!");
        sentence = QStringLiteral("You have not yet performed a Fix of your system");
        break;
    default: {
        const RepairTally tally = Global::lastRepair();
        headline = RepairSummary::headline(tally);
        sentence = RepairSummary::sentence(tally);
        break;
    }
    }
    label("label_warn_main")->setText(headline);
    label("label_warn_desc")->setText(sentence);
}

void CPage_HomeInfo::SetOsVersionInfo()
{
    // The facts are gathered once and feed both the Windows name and the package line.
    const MachineSummary::OsFacts facts = MachineSummary::gatherOsFacts();
    label("label_os_version")->setText(MachineSummary::windowsName(facts));
    label("label_os_package")->setText(MachineSummary::packageText(facts));
}

void CPage_HomeInfo::SetMemoryInfo()
{
    const QString text = MachineSummary::memoryText();
    // An empty memory text falls back to the unknown wording rather than leaving the line blank.
    label("label_os_memsum")->setText(text.isEmpty() ? unknownText() : text);
}

void CPage_HomeInfo::SetPcName()
{
    platform::SystemInfo &system = platform::current().system();
    label("label_os_pcname1")->setText(system.computerName());
    label("label_os_pcname2")->setText(system.userName());
}

void CPage_HomeInfo::SetDiskInfo()
{
    // The disk text is shown as given, with no fallback for an empty text.
    label("label_hard_caps")->setText(MachineSummary::diskText());
}

void CPage_HomeInfo::SetCpuInfo()
{
    // The line is narrower than many processor names; the whole name stays readable in the tip.
    const QString name = MachineSummary::processorName();
    label("label_os_procid")->setText(name);
    label("label_os_procid")->setToolTip(name.trimmed());
}

void CPage_HomeInfo::SetGraphicsInfo()
{
    // Set before the thread starts and cleared only by the queued result on the page's thread.
    m_bGraphicsRunning = true;
    m_pGraphicsThread = QThread::create([this] {
        QString name;
        // The predicate lets the lookup stop early once the destructor asks the thread to stop.
        const bool found = MachineSummary::graphicsAdapter(
            &name, [] { return QThread::currentThread()->isInterruptionRequested(); });
        // Delivered on the page's thread; a page that is being destroyed has already stopped this thread.
        QMetaObject::invokeMethod(this, [this, found, name] {
            // When no adapter is found, the label keeps the placeholder text from the table.
            if (found)
                label("label_os_graid")->setText(name);
            m_bGraphicsRunning = false;
        }, Qt::QueuedConnection);
    });
    m_pGraphicsThread->setObjectName(QStringLiteral("graphics scan"));
    m_pGraphicsThread->start();
}

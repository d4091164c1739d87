/*
 * Builds the navigation bar: one flat image button per entry in kIconNames, each with a normal
 * picture ":/main/<name>" and a highlighted one with "2" appended. Clicks pass through a
 * QSignalMapper that maps each button to its index as a string; the string slot changePage parses
 * it back, moves the highlight and emits the int signal. m_nCurPage and the highlighted icon must
 * stay in step, which the constructor starts by highlighting button 0 to match the initial page 0.
 */
#include "app/widgetleft.h"

#include <QPalette>
#include <QPushButton>
#include <QSignalMapper>
#include <QVBoxLayout>

namespace {
// The position of a name is its page index, and the array has exactly kPageCount entries.
const char *const kIconNames[WidgetLeft::kPageCount] = {"home", "pcScan", "fileRepair", "settings"};
}

WidgetLeft::WidgetLeft(QWidget *parent) : QWidget(parent)
{
    setFixedWidth(240);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(71, 84, 99));
    setPalette(pal);
    setAutoFillBackground(true);

    m_pMapper = new QSignalMapper(this);
    auto *box = new QVBoxLayout(this);
    box->setSpacing(3);
    box->setContentsMargins(4, 18, 0, 5);
    for (int i = 0; i < kPageCount; ++i) {
        const QString name = QString::fromLatin1(kIconNames[i]);
        m_pixNormal[i] = QPixmap(QStringLiteral(":/main/") + name);
        m_pixHighlighted[i] = QPixmap(QStringLiteral(":/main/") + name + QLatin1Char('2'));

        auto *button = new QPushButton(this);
        button->setIcon(QIcon(m_pixNormal[i]));
        button->setIconSize(m_pixNormal[i].size());
        button->setFixedSize(m_pixNormal[i].size());
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
        // The picture is the whole button: no bevel of the platform style around it.
        button->setFlat(true);
        button->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"));
        box->addWidget(button, 0, Qt::AlignLeft);
        m_listButtons.append(button);

        // qOverload<> picks the parameterless map(), which looks up the mapping of the button that
        // sent the click.
        connect(button, &QPushButton::clicked, m_pMapper, qOverload<>(&QSignalMapper::map));
        m_pMapper->setMapping(button, QString::number(i));
    }
    box->addStretch();
#if QT_VERSION >= QT_VERSION_CHECK(5, 15, 0)
    connect(m_pMapper, &QSignalMapper::mappedString, this, qOverload<const QString &>(&WidgetLeft::changePage));
#else
    connect(m_pMapper, qOverload<const QString &>(&QSignalMapper::mapped), this,
            qOverload<const QString &>(&WidgetLeft::changePage));
#endif
    // Matches m_nCurPage starting at 0 without going through selectButton, whose guard would skip
    // page 0.
    m_listButtons[0]->setIcon(QIcon(m_pixHighlighted[0]));
}

void WidgetLeft::selectButton(int n)
{
    // The n == m_nCurPage guard matters: without it the button would be highlighted and then at
    // once set back to normal, leaving no button highlighted.
    if (n == m_nCurPage || n < 0 || n >= kPageCount)
        return;
    m_listButtons[n]->setIcon(QIcon(m_pixHighlighted[n]));
    m_listButtons[m_nCurPage]->setIcon(QIcon(m_pixNormal[m_nCurPage]));
    m_nCurPage = n;
}

void WidgetLeft::changePage(const QString &strPage)
{
    // A string that is not a number gives 0, the home page; an index out of range is still
    // emitted, and only the highlight is left unchanged.
    const int n = strPage.toInt();
    selectButton(n);
    emit changePage(n);
}

/*
 * Builds a fixed-size page from three plain widgets stacked by absolute geometry, with the caption
 * label in the top band; caption() reads that label back.
 */
#include "pages/placeholderpage.h"

#include <QLabel>

namespace {
constexpr int kWidth = 740;
constexpr int kHeight = 594;
constexpr int kTopBand = 131;
constexpr int kBottomBand = 129;
} // namespace

PlaceholderPage::PlaceholderPage(const QString &caption, QWidget *parent) : QWidget(parent)
{
    setFixedSize(kWidth, kHeight);
    setFont(QFont(QStringLiteral("Arial"), 10));

    auto *top = new QWidget(this);
    top->setGeometry(0, 0, kWidth, kTopBand);
    top->setStyleSheet(QStringLiteral("background-color: rgb(250, 250, 255);"));
    m_pCaption = new QLabel(caption, top);
    m_pCaption->setGeometry(30, 50, 680, 31);
    m_pCaption->setFont(QFont(QStringLiteral("Arial"), 20));

    auto *middle = new QWidget(this);
    // Middle height is 594 - 131 - 129 = 334, so the three bands tile the full page height with no
    // gap or overlap.
    middle->setGeometry(0, kTopBand, kWidth, kHeight - kTopBand - kBottomBand);
    middle->setStyleSheet(QStringLiteral("background-color: rgb(250, 250, 255);"));

    auto *bottom = new QWidget(this);
    bottom->setGeometry(0, kHeight - kBottomBand, kWidth, kBottomBand);
    bottom->setStyleSheet(QStringLiteral("background-color: rgb(61, 61, 61);"));
}

QString PlaceholderPage::caption() const { return m_pCaption->text(); }

#pragma once
// The navigation bar: four image buttons, one per page, the current one highlighted.

#include <QList>
#include <QPixmap>
#include <QWidget>

class QPushButton;
class QSignalMapper;

class WidgetLeft final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageCount = 4;

    explicit WidgetLeft(QWidget *parent = nullptr);

    // Highlights button n and un-highlights the previous one; nothing when n is already highlighted
    // or out of range.
    void selectButton(int n);
    int currentPage() const { return m_nCurPage; }
    const QList<QPushButton *> &buttons() const { return m_listButtons; }
    const QPixmap &normalPixmap(int n) const { return m_pixNormal[n]; }
    const QPixmap &highlightedPixmap(int n) const { return m_pixHighlighted[n]; }

signals:
    void changePage(int nCurPage);

public slots:
    // Highlights the page and emits changePage(int) even when it already was the current one, so clicking
    // the current button shows the page again and reruns its hook.
    void changePage(const QString &strPage);

private:
    QPixmap m_pixNormal[kPageCount];
    QPixmap m_pixHighlighted[kPageCount];
    QList<QPushButton *> m_listButtons;
    QSignalMapper *m_pMapper = nullptr;
    int m_nCurPage = 0;
};

#pragma once
// A page of the main window that has not been built yet: the page's 740 x 594 form with its bands and a
// caption. It offers the hooks the main window calls on the real pages, under the same names, so the
// main window's calls stay as they are when a real page takes its place.

#include <QWidget>

class QLabel;

class PlaceholderPage final : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderPage(const QString &caption, QWidget *parent = nullptr);

    QString caption() const;
    // How often the main window ran this page's hook since construction.
    int hookCalls() const { return m_nHookCalls; }

    // Home page: refresh the status text.
    void UpdateScanStatus() { ++m_nHookCalls; }
    // PC scan page: the page was made current.
    void onPageShown() { ++m_nHookCalls; }
    // File repair page: load the downloads of earlier runs.
    void loadDownloadedFiles() { ++m_nHookCalls; }

private:
    QLabel *m_pCaption = nullptr;
    int m_nHookCalls = 0;
};

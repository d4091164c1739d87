#pragma once
// The repair choices of the settings: whether the monthly repair runs off, asks first or runs on its own
// (stored with the other settings at once), and the file server system files are restored from. GUI thread.

#include <QWidget>

class QComboBox;
class QLabel;

class RepairOptions final : public QWidget {
    Q_OBJECT
public:
    explicit RepairOptions(QWidget *parent = nullptr);

    QComboBox *monthlyChoice() const { return m_monthly; }
    QLabel *serverLabel() const { return m_server; }

private:
    QComboBox *m_monthly = nullptr;
    QLabel *m_server = nullptr;
};

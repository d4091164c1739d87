#pragma once
// One row of the startup list: the program's icon, its name, where it lives and its Run key, its command
// line with "file not found" when its program is gone, and the switch that moves it between the Run key and
// the disabled store at the next Save. GUI thread.

#include <QWidget>

class QLabel;
class QPushButton;
struct StartupItem;
enum class StartupLocation;

class CRegRow_Com final : public QWidget {
    Q_OBJECT
public:
    // The row shows and switches the record; it owns neither the record nor the Save button.
    CRegRow_Com(StartupItem *item, const QPixmap &icon, QPushButton *saveButton, QWidget *parent = nullptr);

    QPushButton *switchButton() const { return m_pSwitch; }
    // "this user", "all users", "all users, 32-bit", "switched off".
    static QString locationText(StartupLocation location);

public slots:
    void OnChkClk_Open();

private:
    void showSwitch();

    QLabel *m_pIcon = nullptr;
    QLabel *m_pName = nullptr;
    QLabel *m_pLocation = nullptr;
    QLabel *m_pKey = nullptr;
    QLabel *m_pState = nullptr;
    QLabel *m_pCommand = nullptr;
    QPushButton *m_pSwitch = nullptr;
    QPushButton *m_pSave = nullptr;
    StartupItem *m_pItem = nullptr;
};

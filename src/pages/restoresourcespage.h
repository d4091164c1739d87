#pragma once
// The "Restore from" part of the settings: the install images, media folders and healthy installations that
// missing system files are restored from, and the file servers asked after them, each list in the user's
// order. Every source shows what it holds (edition, architecture, build) and whether it fits this Windows.
// Save keeps both lists in the settings (RestoreSettings). GUI thread only.

#include "restore/restoresource.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class RestoreSourcesPage final : public QWidget {
    Q_OBJECT
public:
    explicit RestoreSourcesPage(QWidget *parent = nullptr);
    // Opens the part in a window of its own over parent (one at a time), closed by Save; returns it.
    static RestoreSourcesPage *showDialog(QWidget *parent);

    // Adds a source (a host path) at the end and describes it; false when it is already listed or empty.
    bool addSource(const QString &path);
    // Adds a file server's base URL at the end; false for anything but an http or https URL with a host,
    // or one already listed.
    bool addServer(const QString &url);
    // Moves the current row of the list that has focus (sources unless a server is selected) by one.
    void moveCurrent(int by);
    void removeCurrent();
    // Keeps both lists in the settings.
    void save();

    QStringList sources() const;
    QStringList servers() const;
    QListWidget *sourceList() const { return m_sources; }
    QListWidget *serverList() const { return m_servers; }
    QLabel *noteLabel() const { return m_note; }

signals:
    void saved();

private:
    void addSourceRow(const QString &path);
    QListWidget *currentList() const;
    void updateNote();

    RestoreTarget m_target;
    bool m_targetRead = false;
    QListWidget *m_sources = nullptr;
    QListWidget *m_servers = nullptr;
    QLineEdit *m_serverEdit = nullptr;
    QLabel *m_note = nullptr;
};

#pragma once
// Ctrl-C and SIGTERM for the command line: instead of ending the process wherever it stands (a system file
// half written, a registry clean half done), the first one is turned into a Qt signal on the main thread,
// where the scan or repair is stopped at its next safe point and the report says so. A second one ends the
// process at once, as usual. Install once, on the main thread, with its event loop to come.

#include <QObject>

class CliInterrupt final : public QObject {
    Q_OBJECT
public:
    static CliInterrupt *install();
    static CliInterrupt *instance();
    bool wasInterrupted() const { return m_interrupted; }

signals:
    void interrupted();

private:
    CliInterrupt() = default;
    Q_INVOKABLE void raise();

    bool m_interrupted = false;
};

#pragma once
// The scan and repair commands: the PC scan coordinator, the same logic the window's PC scan page drives,
// run to its results and, for a repair, through All Repair to the repaired state.

#include "cli/clireport.h"

#include <QSet>
#include <QStringList>

struct CliScanRequest {
    QSet<int> categories;    // PcScanCoordinator categories
    bool repair = false;
    bool assumeYes = false;  // repair without asking
    bool progress = false;   // draw the bar on stderr
    QStringList ignored;     // identities to leave out for this run (--ignore), beside the settings list
    QString reportFile;      // an absolute path: save the report there (and its .json beside it)
};

// Runs the command into the report and returns its exit code.
CliReport::Exit runScan(const CliScanRequest &request, CliReport &report);

// "system", "registry", "disk": the category names of the JSON and of --only.
QString categoryName(int category);
int categoryFromName(const QString &name);   // -1 for an unknown name

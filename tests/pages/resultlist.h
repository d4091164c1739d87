#pragma once
// What the page tests and the end-to-end tests do with the result list as a user would: read what a row
// shows, untick a finding as a click on its tick does. The list is the one popup of the process
// (CPopup_Results::instance). Main thread.

#include "pages/cpopup_results.h"
#include "pages/findingmodel.h"
#include "workers/scanfinding.h"

#include <QPixmap>
#include <QString>

#include <functional>

namespace ResultList {

// The outcome icon shown in a row of the result list (rows in the order found).
inline QPixmap rowIcon(int row)
{
    FindingModel *model = CPopup_Results::instance(nullptr)->model();
    return model->data(model->index(row, FindingModel::Outcome), Qt::DecorationRole).value<QPixmap>();
}

// The text a row of the result list shows in a column.
inline QString rowText(int row, int column)
{
    FindingModel *model = CPopup_Results::instance(nullptr)->model();
    return model->data(model->index(row, column)).toString();
}

// Unticks the first row whose finding is the one asked for; false when none is listed or the tick refused.
inline bool untick(const std::function<bool(const ScanFinding &)> &which)
{
    FindingModel *model = CPopup_Results::instance(nullptr)->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (which(*model->finding(row)))
            return model->setData(model->index(row, FindingModel::Name), Qt::Unchecked, Qt::CheckStateRole);
    }
    return false;
}

// Unticks the row that shows this name.
inline bool untick(const QString &name)
{
    return untick([&name](const ScanFinding &finding) { return finding.name() == name; });
}

} // namespace ResultList

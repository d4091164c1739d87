/*
 * Defines the program's six logging categories and lists them for code that must visit each one.
 */
#include "util/logcategories.h"

Q_LOGGING_CATEGORY(lcPlatform, "fixwarden.platform")
Q_LOGGING_CATEGORY(lcRegistry, "fixwarden.registry")
Q_LOGGING_CATEGORY(lcRules, "fixwarden.rules")
Q_LOGGING_CATEGORY(lcNet, "fixwarden.net")
Q_LOGGING_CATEGORY(lcWorkers, "fixwarden.workers")
Q_LOGGING_CATEGORY(lcGui, "fixwarden.gui")

QList<const QLoggingCategory *> programLogCategories()
{
    // Returns the address of each category object, one per definition above.
    return {&lcPlatform(), &lcRegistry(), &lcRules(), &lcNet(), &lcWorkers(), &lcGui()};
}

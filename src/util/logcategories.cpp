#include "util/logcategories.h"

Q_LOGGING_CATEGORY(lcPlatform, "fixwarden.platform")
Q_LOGGING_CATEGORY(lcRules, "fixwarden.rules")
Q_LOGGING_CATEGORY(lcNet, "fixwarden.net")
Q_LOGGING_CATEGORY(lcWorkers, "fixwarden.workers")

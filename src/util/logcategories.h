#pragma once
// The program's logging categories. Failures that a user or a technician may need to explain go out as
// warnings in these, with their reason, not only as debug lines.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPlatform)  // fixwarden.platform: files, hives, system facts, shell
Q_DECLARE_LOGGING_CATEGORY(lcRules)     // fixwarden.rules: the rule database and the check lists
Q_DECLARE_LOGGING_CATEGORY(lcNet)       // fixwarden.net: downloads and the file server
Q_DECLARE_LOGGING_CATEGORY(lcWorkers)   // fixwarden.workers: scans, cleans and repairs

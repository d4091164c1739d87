#pragma once
// The program's logging categories, used on every thread. Failures that a user or a technician may need to
// explain go out as warnings in these, with their reason; chatter is debug. core/loghandler.h says where
// each message goes and how to see the debug lines on the terminal.

#include <QList>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPlatform)  // fixwarden.platform: files, hives, system facts, shell
Q_DECLARE_LOGGING_CATEGORY(lcRegistry)  // fixwarden.registry: the name of every registry key and value read
Q_DECLARE_LOGGING_CATEGORY(lcRules)     // fixwarden.rules: the rule database and the check lists
Q_DECLARE_LOGGING_CATEGORY(lcNet)       // fixwarden.net: downloads and the file server
Q_DECLARE_LOGGING_CATEGORY(lcWorkers)   // fixwarden.workers: scans, cleans and repairs
Q_DECLARE_LOGGING_CATEGORY(lcGui)       // fixwarden.gui: the window's start-up, tray and pages

// Every category above, for the code that has to ask each of them (the log handler).
QList<const QLoggingCategory *> programLogCategories();

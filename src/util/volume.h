#pragma once
// The volume a file lives on, named for the user: the folder the volume is mounted on ("/mnt/windows"), or
// on Windows the drive ("C:\"). Used where a write fails for want of space, so the message says which disk
// is full. Free functions; any thread.

#include <QString>

// The mount point of the volume holding hostPath (or, for a path that does not exist yet, its nearest
// existing folder); the path itself when nothing can be told.
QString volumeOf(const QString &hostPath);

// "no space left on <volume of hostPath>".
QString noSpaceLeftOn(const QString &hostPath);

// True for the error codes that mean the volume (or the user's share of it) is full.
bool isNoSpaceError(int error);

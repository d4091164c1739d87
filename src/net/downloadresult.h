#pragma once
// How one file download ended: the value that FileDownload::finished carries to its owner, and the kinds
// of failure, so that callers act on the kind without reading the text meant for the user. Plain values,
// copied freely between threads.

#include <QMetaType>
#include <QString>

enum class DownloadError {
    None,
    NotFound,       // the server answered 404: the file is not there ("server replied: Not Found")
    InvalidName,    // the server refused the name (403), or the name leaves its folder
    Unreachable,    // no answer at the network level: refused, host unknown, TLS failure, network down
    TimedOut,       // the server stopped sending, sent too slowly, or never answered
    Redirected,     // the server sent the request to a place the downloader does not follow
    BadAnswer,      // the answer was not the announced file: wrong part, wrong length, too long
    ServerError,    // any other failing answer (5xx and the like) or transfer error
    LocalFile,      // the download could not be written on this machine
    Stopped,        // the owner stopped it before the file was complete
};

struct DownloadResult {
    QString path;                               // the target path as the owner gave it, success or not
    DownloadError error = DownloadError::None;
    QString text;                               // why it failed, for the user (no server address); empty on success

    // The file is at path. On failure nothing of the download is left there.
    bool ok() const { return error == DownloadError::None; }
};
Q_DECLARE_METATYPE(DownloadResult)

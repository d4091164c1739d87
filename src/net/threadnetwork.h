#pragma once
// The network access manager that the downloads of one thread share: made on first use in that thread,
// gone with the thread (the main thread's before the application object). Call from any thread; each
// gets its own.

class QNetworkAccessManager;

QNetworkAccessManager *threadNetworkManager();

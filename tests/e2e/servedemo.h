#pragma once
// What the end-to-end tests on the demo Windows share: the demo target and its file server (nginx on
// 127.0.0.1, a signed list of files) made in a work folder, the engine started on it as the program starts,
// and the registry read back as the hive files hold it. Main thread.
//
// The work folder gets program/ (the shipped rules, linked), data/, target/, repository/ and key/.

#include "demowindows.h"

#include "support/testfileserver.h"

#include "core/engine.h"
#include "core/global.h"
#include "net/manifest.h"
#include "platform/platform.h"
#include "platform/registrydata.h"
#include "rules/cdiskscanconfig.h"
#include "util/timing.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <hivex.h>

#include <memory>

namespace ServeDemo {

// The demo's hive files, below the target folder.
inline const char *const kHives[] = {"Windows/System32/config/SOFTWARE", "Windows/System32/config/SYSTEM",
                                     "Windows/System32/config/DEFAULT", "Users/bob/NTUSER.DAT",
                                     "Users/bob/AppData/Local/Microsoft/Windows/UsrClass.dat"};

inline bool runRepositoryTool(const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral("python3"),
               QStringList{QStringLiteral(FIXWARDEN_SOURCE_DIR "/tools/make-repository")} + arguments);
    return tool.waitForFinished(120000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every key and value of a hive, order aside: "key path" for a key, "key path\x01value name" -> type:data.
inline void dumpNode(hive_h *h, hive_node_h node, const QString &path, QMap<QString, QByteArray> *out)
{
    out->insert(path, QByteArray("<key>"));
    if (hive_value_h *values = hivex_node_values(h, node)) {
        for (int i = 0; values[i]; ++i) {
            char *name = hivex_value_key(h, values[i]);
            hive_type type;
            size_t length = 0;
            char *data = hivex_value_value(h, values[i], &type, &length);
            out->insert(path + QChar(1) + QString::fromUtf8(name ? name : ""),
                        QByteArray::number(static_cast<int>(type)) + ':' + QByteArray(data, static_cast<int>(length)));
            free(name);
            free(data);
        }
        free(values);
    }
    if (hive_node_h *children = hivex_node_children(h, node)) {
        for (int i = 0; children[i]; ++i) {
            char *name = hivex_node_name(h, children[i]);
            dumpNode(h, children[i], path + QLatin1Char('\\') + QString::fromUtf8(name), out);
            free(name);
        }
        free(children);
    }
}

inline QMap<QString, QByteArray> dumpHive(const QString &path)
{
    QMap<QString, QByteArray> out;
    hive_h *h = hivex_open(QFile::encodeName(path).constData(), 0);
    if (!h)
        return out;
    dumpNode(h, hivex_root(h), QString(), &out);
    hivex_close(h);
    return out;
}

// Every hive of the target below targetFolder, by its path in kHives.
inline QMap<QString, QMap<QString, QByteArray>> dumpHives(const QString &targetFolder)
{
    QMap<QString, QMap<QString, QByteArray>> hives;
    for (const char *hive : kHives)
        hives.insert(QLatin1String(hive), dumpHive(targetFolder + QLatin1Char('/') + QLatin1String(hive)));
    return hives;
}

inline bool hasValue(platform::RegRoot root, const QString &key, const QString &name)
{
    platform::RegKeyData data;
    return platform::registry().readKey(root, key, &data) && platform::findValue(data, name);
}

// Builds the demo target and its signed repository in work, serves it with nginx and starts the engine on
// the target with the server as the program's, the workers unpaced and the junk of any age. Fails the test
// (QVERIFY) on anything that does not hold; the caller checks QTest::currentTestFailed().
inline void start(const QTemporaryDir &work, std::unique_ptr<LoopbackNginx> *nginx,
                  QVector<DemoWindows::Problem> *problems)
{
    const auto path = [&work](const char *name) { return work.filePath(QLatin1String(name)); };
    QVERIFY(work.isValid());
    QVERIFY(QDir().mkpath(path("program")) && QDir().mkpath(path("data")));
    for (const char *name : {"dedazada.db", "os"})
        QVERIFY(QFile::link(QStringLiteral(FIXWARDEN_PROGRAM_DIR "/") + QLatin1String(name),
                            path("program") + QLatin1Char('/') + QLatin1String(name)));
    qputenv("FIXWARDEN_DATA_DIR", QFile::encodeName(path("data")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(work.path()));

    QVERIFY(QDir().mkpath(path("repository")) && QDir().mkpath(path("target")));
    DemoWindows demo(path("program"));
    QVERIFY2(demo.buildTarget(path("target")), qPrintable(demo.errorText()));
    QVERIFY2(demo.buildRepository(path("repository")), qPrintable(demo.errorText()));
    *problems = demo.problems();
    QVERIFY(runRepositoryTool({QStringLiteral("--make-key"), path("key")}));
    QVERIFY(runRepositoryTool(
        {QStringLiteral("--key"), path("key") + QStringLiteral("/manifest-private.pem"), path("repository")}));
    Manifest::setTrustedKeyForTests(readAll(path("key") + QStringLiteral("/manifest-public.pem")));
    *nginx = std::make_unique<LoopbackNginx>(path("repository"));
    QVERIFY2((*nginx)->start(), qPrintable((*nginx)->errorText()));

    Global::resetForTests();
    Global::strServerUrl = (*nginx)->url(QString());
    startEngine(path("program"));
    Timing::setForTests(Timing::WorkerPacing, 0);
    Timing::setForTests(Timing::ReadyPagePoll, 20);
    Timing::setForTests(Timing::JunkMinAge, 0);
    CDiskScanConfig::releaseInstance();
}

// Undoes start(): the server stopped, the trusted key, the delays and the program's state as they were.
inline void stop(std::unique_ptr<LoopbackNginx> *nginx)
{
    nginx->reset();
    CDiskScanConfig::releaseInstance();
    Manifest::setTrustedKeyForTests(QByteArray());
    Timing::restoreDefaults();
    Global::resetForTests();
}

} // namespace ServeDemo

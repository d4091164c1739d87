// What the elevated program trusts: a file or folder, and every folder above it, that no other user can
// change. Real files with real modes, groups and owners (giving one to another user needs root).
#include "core/trust.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
const gid_t kOtherGroup = 4242; // neither root's group nor the running account's
const uid_t kOtherUser = 4242;
} // namespace

class TestTrust final : public QObject {
    Q_OBJECT

private slots:
    // A folder "outer" in a private temporary folder, holding a file "rules.db"; the row changes one of them.
    void pathProblem_data()
    {
        QTest::addColumn<QString>("changed"); // "outer", "outer/rules.db" or "" for neither
        QTest::addColumn<uint>("mode");
        QTest::addColumn<bool>("otherGroup");
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<QString>("problemAt"); // the entry the reason names, "" for none
        QTest::newRow("root's own files") << "" << 0u << false << false << "";
        QTest::newRow("file writable by all") << "outer/rules.db" << 0666u << false << false << "outer/rules.db";
        QTest::newRow("file writable by another group")
            << "outer/rules.db" << 0664u << true << false << "outer/rules.db";
        QTest::newRow("file writable by root's group") << "outer/rules.db" << 0664u << false << false << "";
        QTest::newRow("file read by all, written by none else") << "outer/rules.db" << 0644u << true << false << "";
        QTest::newRow("file owned by another user") << "outer/rules.db" << 0644u << false << true << "outer/rules.db";
        QTest::newRow("folder above writable by all") << "outer" << 0777u << false << false << "outer";
        QTest::newRow("folder above writable by another group") << "outer" << 0775u << true << false << "outer";
        QTest::newRow("sticky folder above, like /tmp") << "outer" << 01777u << false << false << "";
        QTest::newRow("folder above owned by another user") << "outer" << 0755u << false << true << "outer";
    }

    void pathProblem()
    {
        QFETCH(QString, changed);
        QFETCH(uint, mode);
        QFETCH(bool, otherGroup);
        QFETCH(bool, otherOwner);
        QFETCH(QString, problemAt);
        if (otherOwner && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("outer")));
        const QString file = root.filePath(QStringLiteral("outer/rules.db"));
        QVERIFY(writeFile(file));
        if (!changed.isEmpty()) {
            const QByteArray path = QFile::encodeName(root.filePath(changed));
            QVERIFY(::chown(path.constData(), otherOwner ? kOtherUser : uid_t(-1), otherGroup ? kOtherGroup : 0) == 0);
            QVERIFY(::chmod(path.constData(), mode) == 0);
        }

        const QString problem = Trust::pathProblem(file);
        if (problemAt.isEmpty())
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        else
            QVERIFY2(problem.startsWith(root.filePath(problemAt) + QLatin1Char(' ')), qPrintable(problem));
    }

    void sameModeOnThePathItselfIsJudgedWhole()
    {
        // A sticky folder may stand above what is trusted, but is not itself a folder to trust.
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 01777) == 0);
        QVERIFY(Trust::pathProblem(root.path()).contains(QStringLiteral("writable by every user")));
    }

    void linkOwnedByAnotherUserIsNotFollowed()
    {
        if (::geteuid() != 0)
            QSKIP("giving a link to another user needs root");
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString target = root.filePath(QStringLiteral("rules.db"));
        const QString link = root.filePath(QStringLiteral("link.db"));
        QVERIFY(writeFile(target));
        QVERIFY(QFile::link(target, link));
        QVERIFY(::lchown(QFile::encodeName(link).constData(), kOtherUser, uid_t(-1)) == 0);
        QVERIFY(Trust::pathProblem(target).isEmpty());
        QVERIFY(Trust::pathProblem(link).contains(QStringLiteral("is a link owned by user 4242")));
    }

    void installationNamesEachUntrustedPathOnce()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString shipped = root.filePath(QStringLiteral("program"));
        const QString data = root.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(shipped + QStringLiteral("/os/win10")) && QDir().mkpath(data));
        QVERIFY(writeFile(shipped + QStringLiteral("/dedazada.db")));
        QVERIFY(writeFile(shipped + QStringLiteral("/os/win10/a.txt")));
        QVERIFY(writeFile(shipped + QStringLiteral("/os/win10/b.txt")));
        QVERIFY(writeFile(data + QStringLiteral("/os.dll")));
        QVERIFY(Trust::installationProblems(shipped, data).isEmpty());

        // A planted copy of kernel32.dll and a check list folder anyone can fill: each named, once.
        QVERIFY(::chmod(QFile::encodeName(data + QStringLiteral("/os.dll")).constData(), 0666) == 0);
        QVERIFY(::chmod(QFile::encodeName(shipped + QStringLiteral("/os/win10")).constData(), 0777) == 0);
        const QStringList problems = Trust::installationProblems(shipped, data);
        QCOMPARE(problems.size(), 2);
        QVERIFY2(problems.at(0).startsWith(shipped + QStringLiteral("/os/win10 ")), qPrintable(problems.at(0)));
        QVERIFY2(problems.at(1).startsWith(data + QStringLiteral("/os.dll ")), qPrintable(problems.at(1)));
    }

private:
    static bool writeFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("x") == 1 && (file.close(), true)
               && ::chmod(QFile::encodeName(path).constData(), 0644) == 0;
    }
};

QTEST_GUILESS_MAIN(TestTrust)
#include "tst_trust.moc"

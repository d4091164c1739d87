#include "rules/cdiskscanconfig.h"

#include "core/engine.h"
#include "core/global.h"
#include "rules/diskscanconfigvariants.h"
#include "util/logcategories.h"

#include <QAtomicInteger>
#include <QDebug>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace {

QMutex g_instanceMutex;
CDiskScanConfig *g_pInstance = nullptr;
std::function<int()> g_versionCodeForTests;

// One row per version code that has its own rule set; every other code falls back to the first row.
struct VariantEntry {
    int nVersionCode;
    const char *szClassName;
    CDiskScanConfig *(*create)();
};

template <class T>
CDiskScanConfig *make() { return new T; }

const VariantEntry kVariants[] = {
    {510, "CWinXpX86DiskScanConfig", &make<CWinXpX86DiskScanConfig>},
    {521, "CWinXpX64DiskScanConfig", &make<CWinXpX64DiskScanConfig>},
    {600, "CWinVistaX86DiskScanConfig", &make<CWinVistaX86DiskScanConfig>},
    {601, "CWinVistaX64DiskScanConfig", &make<CWinVistaX64DiskScanConfig>},
    {610, "CWin7X86DiskScanConfig", &make<CWin7X86DiskScanConfig>},
    {611, "CWin7X64DiskScanConfig", &make<CWin7X64DiskScanConfig>},
    {620, "CWin8X86DiskScanConfig", &make<CWin8X86DiskScanConfig>},
    {621, "CWin8X64DiskScanConfig", &make<CWin8X64DiskScanConfig>},
    {630, "CWin81X86DiskScanConfig", &make<CWin81X86DiskScanConfig>},
    {631, "CWin81X64DiskScanConfig", &make<CWin81X64DiskScanConfig>},
    {1000, "CWin10X86DiskScanConfig", &make<CWin10X86DiskScanConfig>},
    {1001, "CWin10X64DiskScanConfig", &make<CWin10X64DiskScanConfig>},
    {1101, "CWin11X64DiskScanConfig", &make<CWin11X64DiskScanConfig>},
};

const VariantEntry *findVariant(int nVersionCode)
{
    for (const VariantEntry &entry : kVariants) {
        if (entry.nVersionCode == nVersionCode)
            return &entry;
    }
    return nullptr;
}

void logDebug(const QString &text)
{
    qCDebug(lcRules).noquote() << text;
}

int versionCode()
{
    return g_versionCodeForTests ? g_versionCodeForTests() : engineEdition().versionCode;
}

// A missing column and a NULL read the same: 0 or "".
QVariant column(const QSqlQuery &query, const QSqlRecord &record, const char *name)
{
    const int index = record.indexOf(QLatin1String(name));
    return index < 0 ? QVariant() : query.value(index);
}

// What the two loaders say about themselves; everything else they do alike.
struct RuleQueryTexts {
    const char *szEntryLog;      // logged first
    bool bLogOpenError;          // log the database's error text after a failed open
    bool bShowSql;               // the query text to the debug output once the database is open
    const char *szErrorPrefix;   // before the error text of a failed query in the log
};

// Open, run the query, hand every row to eachRow in the order SQLite returns them, close. False, with the
// lists untouched, when the database cannot be opened or the query fails.
bool runRuleQueryOn(QSqlDatabase &db, const QString &strSql, const RuleQueryTexts &texts,
                    const std::function<void(const QSqlQuery &, const QSqlRecord &)> &eachRow)
{
    logDebug(QString::fromUtf8(texts.szEntryLog));
    if (!db.open()) {
        qCWarning(lcRules) << "cannot open the rule database" << db.databaseName() << ':' << db.lastError().text();
        logDebug(QStringLiteral("......database open fail......"));
        if (texts.bLogOpenError)
            logDebug(db.lastError().text());
        return false;
    }
    if (texts.bShowSql)
        qCDebug(lcRules).noquote() << strSql;
    {
        QSqlQuery query(db);
        query.exec(strSql);
        if (query.lastError().type() != QSqlError::NoError) {
            qCWarning(lcRules) << "rule query failed:" << query.lastError().text();
            logDebug(QString::fromUtf8(texts.szErrorPrefix) + query.lastError().text());
            query.clear();   // the statement must be gone before the connection closes
            db.close();
            return false;
        }
        const QSqlRecord record = query.record();
        while (query.next())
            eachRow(query, record);
    }
    db.close();
    return true;
}

// A connection of the calling thread's own for one query: QtSql connections must stay in the thread that
// made them.
bool runRuleQuery(const QString &dbPath, const QString &strSql, const RuleQueryTexts &texts,
                  const std::function<void(const QSqlQuery &, const QSqlRecord &)> &eachRow)
{
    static QAtomicInteger<quint64> s_connections;
    const QString name = QStringLiteral("fixwarden-rules-%1").arg(s_connections.fetchAndAddRelaxed(1));
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbPath);
        // The program only reads its rules: opened read-only, a missing database stays missing instead of
        // being created empty beside the program.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        ok = runRuleQueryOn(db, strSql, texts, eachRow);
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

CDiskScanConfig::CDiskScanConfig()
{
    m_strDbPath = QDir(Global::strCurrentPath.value()).filePath(QStringLiteral("dedazada.db")); // the shipped files
}

CDiskScanConfig::~CDiskScanConfig()
{
    qDeleteAll(m_lstDiskScanInfo);
    m_lstDiskScanInfo.clear();
    qDeleteAll(m_lstRegScanInfo);
    m_lstRegScanInfo.clear();
}

CDiskScanConfig *CDiskScanConfig::instance()
{
    QMutexLocker lock(&g_instanceMutex);
    if (g_pInstance)
        return g_pInstance;

    // Taken once: the rule set stays the same for the life of the process.
    g_pInstance = createForVersionCode(versionCode());
    // Registry rules first, then disk rules; a failed load just leaves its list empty.
    g_pInstance->loadRegScanConfigFromDb(g_pInstance->getQuerySql(false));
    g_pInstance->loadDiskScanConfigFromDb(g_pInstance->getQuerySql(true));
    return g_pInstance;
}

void CDiskScanConfig::releaseInstance()
{
    QMutexLocker lock(&g_instanceMutex);
    delete g_pInstance;
    g_pInstance = nullptr;
}

CDiskScanConfig *CDiskScanConfig::createForVersionCode(int nVersionCode)
{
    if (const VariantEntry *entry = findVariant(nVersionCode)) {
        logDebug(QStringLiteral("......创建%1，初始化垃圾扫描信息......")
                     .arg(QLatin1String(entry->szClassName)));
        return entry->create();
    }
    logDebug(QStringLiteral("......未知系统，使用默认，创建CWinXpX86DiskScanConfig，初始化垃圾扫描信息......"));
    return new CWinXpX86DiskScanConfig;
}

void CDiskScanConfig::setVersionCodeForTests(std::function<int()> source)
{
    g_versionCodeForTests = std::move(source);
}

QString CDiskScanConfig::querySql(bool bDisk, int nPlatformId, int nPlatformCpu)
{
    if (bDisk) {
        return QStringLiteral("select platform_id,platform_name,platform_cpu, desc_cn,desc_en,trash_path,"
                              "ext_name,clean_all_flag  from disk_scan_info where platform_id=%1 and "
                              "platform_cpu=%2")
            .arg(nPlatformId)
            .arg(nPlatformCpu);
    }
    return QStringLiteral("select platform_id,platform_name,platform_cpu, err_type,desc_cn,desc_en,reg_path  "
                          "from reg_scan_info where platform_id=%1 and platform_cpu=%2")
        .arg(nPlatformId)
        .arg(nPlatformCpu);
}

bool CDiskScanConfig::loadDiskScanConfigFromDb(const QString &strSql)
{
    const RuleQueryTexts texts{"......CDiskScanConfig::loadDiskScanConfigFromDb......", true, false, ""};
    return runRuleQuery(m_strDbPath, strSql, texts, [this](const QSqlQuery &query, const QSqlRecord &record) {
        auto *pInfo = new TDiskScanInfo;
        pInfo->platform_id = column(query, record, "platform_id").toInt();
        pInfo->platform_name = column(query, record, "platform_name").toString();
        pInfo->platform_cpu = column(query, record, "platform_cpu").toInt();
        pInfo->desc_cn = column(query, record, "desc_cn").toString();
        pInfo->desc_en = column(query, record, "desc_en").toString();
        pInfo->trash_path = column(query, record, "trash_path").toString();
        pInfo->ext_name = column(query, record, "ext_name").toString();
        pInfo->clean_all_flag = column(query, record, "clean_all_flag").toInt();
        m_lstDiskScanInfo.append(pInfo);
    });
}

bool CDiskScanConfig::loadRegScanConfigFromDb(const QString &strSql)
{
    const RuleQueryTexts texts{"......CDiskScanConfig::loadRegScanConfigFromDb......", false, true, "SQL执行错误："};
    return runRuleQuery(m_strDbPath, strSql, texts, [this](const QSqlQuery &query, const QSqlRecord &record) {
        auto *pInfo = new TRegScanInfo;
        pInfo->platform_id = column(query, record, "platform_id").toInt();
        pInfo->platform_name = column(query, record, "platform_name").toString();
        pInfo->platform_cpu = column(query, record, "platform_cpu").toInt();
        pInfo->err_type = column(query, record, "err_type").toInt();
        pInfo->desc_cn = column(query, record, "desc_cn").toString();
        pInfo->desc_en = column(query, record, "desc_en").toString();
        pInfo->reg_path = column(query, record, "reg_path").toString();
        m_lstRegScanInfo.append(pInfo);
    });
}

#include "registry/registerop.h"

#include "platform/registrydata.h"
#include "util/logcategories.h"

#include <QDebug>

namespace {

struct RootName {
    const char *name;
    platform::RegRoot root;
};

// Exact spellings only: a lower-case or unknown abbreviation is a typo in the rule data, and guessing
// would read (and later clean) a key nobody asked for.
const RootName kRootNames[] = {
    {"HKEY_CURRENT_USER", platform::RegRoot::CurrentUser},
    {"HKCU", platform::RegRoot::CurrentUser},
    {"HKEY_LOCAL_MACHINE", platform::RegRoot::LocalMachine},
    {"HKLM", platform::RegRoot::LocalMachine},
    {"HKEY_USERS", platform::RegRoot::Users},
    {"HKEY_CLASSES_ROOT", platform::RegRoot::ClassesRoot},
    {"HKCR", platform::RegRoot::ClassesRoot},
    {"HKEY_CURRENT_CONFIG", platform::RegRoot::CurrentConfig},
    {"HKEY_DYN_DATA", platform::RegRoot::DynData},
    {"HKEY_PERFORMANCE_DATA", platform::RegRoot::PerformanceData},
    {"HKEY_PERFORMANCE_NLSTEXT", platform::RegRoot::PerformanceNlsText},
    {"HKEY_PERFORMANCE_TEXT", platform::RegRoot::PerformanceText},
};

} // namespace

CRegisterOP::CRegisterOP(const QString &strPath)
{
    ReloadPath(strPath);
}

CRegisterOP::~CRegisterOP()
{
    Clear();
}

bool CRegisterOP::rootFromName(const QString &strName, platform::RegRoot *root)
{
    for (const RootName &entry : kRootNames) {
        if (strName == QLatin1String(entry.name)) {
            *root = entry.root;
            return true;
        }
    }
    return false;
}

QString CRegisterOP::rootLongName(platform::RegRoot root)
{
    // The first entry of each root in the table is its long form.
    for (const RootName &entry : kRootNames) {
        if (entry.root == root)
            return QString::fromLatin1(entry.name);
    }
    return QString();
}

QString CRegisterOP::rootShortName(platform::RegRoot root)
{
    // The table's first spelling of a root is its long form; a second, if any, is the short one.
    QString name;
    for (const RootName &entry : kRootNames) {
        if (entry.root != root)
            continue;
        name = QString::fromLatin1(entry.name);
        if (!name.startsWith(QLatin1String("HKEY_")))
            break;
    }
    return name;
}

void CRegisterOP::Clear()
{
    m_bLoaded = false;
    m_hRoot = platform::RegRoot::LocalMachine;
    m_strSubKey.clear();
    m_vecSubKeyNames.clear();
    m_vecValueNames.clear();
    m_vecValueTypes.clear();
    m_vecValueNumbers.clear();
    m_vecValueStrings.clear();
    m_vecValueData.clear();
    m_strIncomplete.clear();
}

int CRegisterOP::ReloadPath(const QString &strPath)
{
    Clear();
    if (strPath.isEmpty())
        return 0;

    const int slash = strPath.indexOf(QLatin1Char('\\'));
    // Without a backslash the whole text is both root and subkey; the read below then fails.
    const QString rootName = slash < 0 ? strPath : strPath.left(slash);
    const QString subKey = slash < 0 ? strPath : strPath.mid(slash + 1);

    platform::RegRoot root;
    if (!rootFromName(rootName, &root))
        return 0;

    platform::RegKeyData data;
    if (!platform::registry().readKey(root, subKey, &data))
        return 0;

    m_hRoot = root;
    m_bLoaded = true;
    m_strSubKey = subKey;
    m_strIncomplete = data.incomplete;

    // The backend hands over every subkey and value, whatever the length of names or data: a listing
    // that stopped at a long entry would hide the entries after it from the checks.
    m_vecSubKeyNames.reserve(data.subkeys.size());
    for (const QString &name : qAsConst(data.subkeys)) {
        qCDebug(lcRegistry) << name;
        m_vecSubKeyNames.append(name);
    }

    const int count = data.values.size();
    m_vecValueNames.reserve(count);
    m_vecValueTypes.reserve(count);
    m_vecValueNumbers.reserve(count);
    m_vecValueStrings.reserve(count);
    m_vecValueData.reserve(count);
    for (const platform::RegValue &value : qAsConst(data.values)) {
        qCDebug(lcRegistry) << value.name;
        qint64 number = 0;
        QString text;
        switch (value.type) {
        case platform::RegSz:
        case platform::RegExpandSz:
        case platform::RegLink:
            text = platform::regDataToString(value.data);
            break;
        case platform::RegDword:
        case platform::RegQword:
            number = static_cast<qint64>(platform::regDataToNumber(value.type, value.data));
            break;
        default:
            break;
        }
        m_vecValueNames.append(value.name);
        m_vecValueTypes.append(static_cast<int>(value.type));
        m_vecValueNumbers.append(number);
        m_vecValueStrings.append(text);
        m_vecValueData.append(value.data);
    }
    return 1;
}

int CRegisterOP::GetSubKeyCount() const
{
    return m_vecSubKeyNames.size();
}

QString CRegisterOP::GetSubKeyName(int nIndex) const
{
    return m_vecSubKeyNames.value(nIndex);
}

int CRegisterOP::GetValueCount() const
{
    return m_vecValueNames.size();
}

QString CRegisterOP::GetValueName(int nIndex) const
{
    return m_vecValueNames.value(nIndex);
}

int CRegisterOP::GetValueType(int nIndex) const
{
    return m_vecValueTypes.value(nIndex, 0);
}

qint64 CRegisterOP::GetValueNumber(int nIndex) const
{
    return m_vecValueNumbers.value(nIndex, 0);
}

QString CRegisterOP::GetValueString(int nIndex) const
{
    return m_vecValueStrings.value(nIndex);
}

QByteArray CRegisterOP::GetValueData(int nIndex) const
{
    return m_vecValueData.value(nIndex);
}

QString CRegisterOP::valueText(int index) const
{
    if (index < 0 || index >= m_vecValueNames.size())
        return QString();
    const QByteArray &data = m_vecValueData.at(index);
    switch (static_cast<quint32>(m_vecValueTypes.at(index))) {
    case platform::RegSz:
    case platform::RegExpandSz:
    case platform::RegLink:
        return m_vecValueStrings.at(index);
    case platform::RegDword:
    case platform::RegQword:
        return QString::number(m_vecValueNumbers.at(index));
    case platform::RegMultiSz:
        return platform::regDataToStringList(data).join(QStringLiteral("; "));
    default:
        break;
    }
    constexpr int kShownBytes = 64;
    QString hex = QString::fromLatin1(data.left(kShownBytes).toHex(' '));
    if (data.size() > kShownBytes)
        hex += QStringLiteral(" ...");
    return hex;
}

int CRegisterOP::FindValue(const QString &strName) const
{
    for (int i = 0; i < m_vecValueNames.size(); ++i) {
        if (m_vecValueNames.at(i).compare(strName, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int CRegisterOP::DeleteValue(const QString &strName, QString *reason)
{
    const int index = m_vecValueNames.indexOf(strName);
    if (index < 0 || !m_bLoaded) {
        if (reason)
            *reason = QStringLiteral("the value is not there");
        return 0;
    }
    if (!platform::registry().deleteValue(m_hRoot, m_strSubKey, strName, reason))
        return 0;
    m_vecValueNames.removeAt(index);
    m_vecValueTypes.removeAt(index);
    m_vecValueNumbers.removeAt(index);
    m_vecValueStrings.removeAt(index);
    m_vecValueData.removeAt(index);
    return 1;
}

namespace {

// Where the arguments begin when nothing on the disk tells: at the first blank after the extension of
// something Windows runs. Without such an extension a blank is taken as part of the path.
int argumentsStart(const QString &text)
{
    static const char *const kExtensions[] = {".exe", ".com", ".bat", ".cmd", ".pif", ".scr", ".lnk"};
    int best = -1;
    for (const char *ext : kExtensions) {
        const QLatin1String e(ext);
        for (int at = text.indexOf(e, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(e, at + 1, Qt::CaseInsensitive)) {
            const int end = at + e.size();
            // An extension ends the name only where the name ends: "app.exe " or the end of the text.
            if (end == text.size())
                break;
            if (text.at(end) == QLatin1Char(' ')) {
                if (best < 0 || end < best)
                    best = end;
                break;
            }
        }
    }
    return best;
}

// The name Windows tries first for a program named without extension: the part with ".exe" appended.
// Empty for a part that has an extension or names a folder ("C:\\Data\\").
QString withExe(const QString &part)
{
    const int slash = qMax(part.lastIndexOf(QLatin1Char('\\')), part.lastIndexOf(QLatin1Char('/')));
    if (slash == part.size() - 1 || part.indexOf(QLatin1Char('.'), slash + 1) >= 0)
        return QString();
    return part + QStringLiteral(".exe");
}

// The file Windows starts for one candidate part of a command line, or empty when there is none: a name
// without extension is looked for with ".exe" first, as Windows does, then as written.
QString startedFile(const QString &part, const PathExists &exists)
{
    const QString exe = withExe(part);
    if (!exe.isEmpty() && exists(exe))
        return exe;
    return exists(part) ? part : QString();
}

} // namespace

QString commandLineToPath(const QString &strCmdLine, const PathExists &exists)
{
    QString text = strCmdLine.trimmed();
    if (text.size() < 2)
        return QString();

    // A quoted path is the path, whatever surrounds it; its blanks are part of it.
    bool quoted = false;
    const int q1 = text.indexOf(QLatin1Char('"'));
    if (q1 >= 0) {
        const int q2 = text.indexOf(QLatin1Char('"'), q1 + 1);
        if (q2 > q1) {
            text = text.mid(q1 + 1, q2 - q1 - 1);
            quoted = true;
        }
    }

    // A tool name in front of the path ("rundll32.exe C:\x.dll"): start at the drive letter.
    const int colon = text.indexOf(QLatin1Char(':'));
    const int blank = text.indexOf(QLatin1Char(' '));
    if (colon > blank && colon >= 1)
        text = text.mid(colon - 1);

    // Icon indexes and entry points: "x.dll,-21", "x.dll,Control_RunDLL".
    const int comma = text.indexOf(QLatin1Char(','));
    if (comma > 0)
        text = text.left(comma);

    if (quoted || !text.contains(QLatin1Char(' '))) {
        // "C:\Windows\notepad" starts C:\Windows\notepad.exe.
        const QString exe = exists ? withExe(text) : QString();
        return !exe.isEmpty() && exists(exe) ? exe : text;
    }

    // Unquoted with blanks: "C:\Program Files\App\app.exe -min" is started by Windows as the first
    // part before a blank that names a file, so a folder with blanks and a script with arguments are
    // found where Windows finds them.
    if (exists) {
        QString file = startedFile(text, exists);
        for (int at = text.indexOf(QLatin1Char(' ')); file.isEmpty() && at > 0;
             at = text.indexOf(QLatin1Char(' '), at + 1)) {
            const QString prefix = text.left(at);
            if (!prefix.endsWith(QLatin1Char(' ')))
                file = startedFile(prefix, exists);
        }
        if (!file.isEmpty())
            return file;
    }
    const int end = argumentsStart(text);
    return end > 0 ? text.left(end) : text;
}

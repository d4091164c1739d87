#include "platform/offline/hive.h"

#include "util/logcategories.h"
#include "platform/offline/regularfile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <hivex.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace offline {
namespace {

QByteArray utf8(const QString &s) { return s.toUtf8(); }

bool hasNonAscii(const QString &s)
{
    for (QChar c : s) {
        if (c.unicode() >= 128)
            return true;
    }
    return false;
}

// hivex takes names as NUL-terminated UTF-8: a name holding NUL or a lone surrogate cannot pass.
bool writableName(const QString &name)
{
    if (name.contains(QChar(0)))
        return false;
    return QString::fromUtf8(name.toUtf8()) == name;
}

// A name for messages: code units the text cannot show are written as \uXXXX.
QString printableName(const QString &name)
{
    QString out;
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const bool pair = c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate();
        if (pair) {
            out += c;
            out += name.at(++i);
        } else if (c.unicode() < 0x20 || c.isSurrogate()) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

Hive::Hive(const QString &hostPath) : m_path(hostPath), m_identity(hostPath), m_commit(hostPath) {}

Hive::~Hive()
{
    if (m_h)
        hivex_close(m_h);
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Hive::available()
{
    if (m_opened)
        return m_h != nullptr;
    m_opened = true;
    if (m_path.isEmpty())
        return false;

    // The hive is read through a descriptor known to be a regular file: a pipe or device put in its place
    // is refused at once instead of holding start-up for ever.
    const int fd = openRegularFd(m_path, O_RDONLY);
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        ::close(fd);
        return false;
    }
    const HiveHeader header = HiveHeader::parse(file.read(HiveHeader::kSize));
    if (!header.isHive) {
        qCWarning(lcPlatform) << "not a registry hive, left alone:" << m_path;
        ::close(fd);
        return false;
    }
    // A file shorter than its header says lost part of its keys; reading what is left would show a
    // registry that never existed, and writing it back would make the loss permanent.
    if (!header.holdsAll(file.size())) {
        qCWarning(lcPlatform) << "registry hive is truncated, left alone:" << m_path;
        ::close(fd);
        return false;
    }
    m_dirty = !header.closedCleanly();
    if (m_dirty) {
        qCWarning(lcPlatform) << "registry hive was not written cleanly (sequence numbers" << header.primary
                              << header.secondary << "), changes still in its logs; opened read-only:" << m_path;
    }
    // hivex opens by name; the descriptor's own name makes it open the very file checked above, whatever
    // has been put at the path since.
    const QString checked = QStringLiteral("/proc/self/fd/%1").arg(fd);
    const QString opened = QFileInfo::exists(checked) ? checked : m_path;
    m_h = hivex_open(QFile::encodeName(opened).constData(), m_dirty ? 0 : HIVEX_OPEN_WRITE);
    file.close();
    if (!m_h) {
        qCWarning(lcPlatform) << "registry hive cannot be read, left alone:" << m_path << strerror(errno);
        ::close(fd);
    } else {
        m_fd = fd; // the very file the library read, for the lists it refuses (see rawList)
        if (!m_identity.remember())
            m_dirty = true; // a file that cannot be told again at commit is never written
    }
    return m_h != nullptr;
}

bool Hive::rawValueName(size_t value, QString *name) const
{
    // A value record: cell size (4), "vk", name length (2), data length (4), data offset (4), type (4),
    // flags (2), spare (2), then the name: Latin-1 when flag 1 is set, else UTF-16LE.
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(qint64(value)))
        return false;
    const QByteArray head = file.read(24);
    if (head.size() < 24 || head.mid(4, 2) != "vk")
        return false;
    const auto *p = reinterpret_cast<const uchar *>(head.constData());
    const int length = qFromLittleEndian<quint16>(p + 6);
    const bool latin1 = (qFromLittleEndian<quint16>(p + 20) & 1) != 0;
    const QByteArray raw = file.read(length);
    if (raw.size() != length || (!latin1 && length % 2 != 0))
        return false;
    if (latin1) {
        *name = QString::fromLatin1(raw);
        return true;
    }
    const auto *u = reinterpret_cast<const uchar *>(raw.constData());
    name->clear();
    for (int i = 0; i < length / 2; ++i)
        name->append(QChar(qFromLittleEndian<quint16>(u + 2 * i)));
    return true;
}

bool Hive::readRaw(size_t offset, void *buffer, size_t length) const
{
    if (m_fd < 0)
        return false;
    auto *to = static_cast<char *>(buffer);
    while (length > 0) {
        const ssize_t got = ::pread(m_fd, to, length, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        to += got;
        offset += size_t(got);
        length -= size_t(got);
    }
    return true;
}

// Cells are addressed from the first bin, 4 KiB into the file; handles are file offsets.
constexpr size_t kFirstBin = 0x1000;

bool Hive::rawCell(size_t offset, QByteArray *cell) const
{
    uchar head[4];
    if (offset < kFirstBin || (offset & 3) != 0 || !readRaw(offset, head, sizeof head))
        return false;
    const qint32 length = qFromLittleEndian<qint32>(head);
    // A cell in use has a negative length, its own 4 bytes included.
    if (length >= -4 || length == std::numeric_limits<qint32>::min())
        return false;
    struct stat file;
    if (::fstat(m_fd, &file) != 0 || qint64(offset) - length > qint64(file.st_size))
        return false;
    cell->resize(-length - 4);
    return readRaw(offset + 4, cell->data(), size_t(cell->size()));
}

QString Hive::rawList(size_t node, bool subkeys, QVector<size_t> *out) const
{
    out->clear();
    // The library keeps its own copy of the hive; the file says the same only while no change of the key
    // structure or of a value list has been made in that copy (cleared again once a commit is on disk).
    if (m_structureChanged)
        return QStringLiteral("it cannot be read again before the changes waiting for it are written");
    // A key record: cell length (4), "nk", flags (2), time (8), spare (4), parent (4), subkey count (4),
    // volatile count (4), subkey list (4), volatile list (4), value count (4), value list (4), ...
    uchar nk[0x30];
    if (!readRaw(node, nk, sizeof nk) || nk[4] != 'n' || nk[5] != 'k')
        return QStringLiteral("its record cannot be read");
    const quint32 count = qFromLittleEndian<quint32>(nk + (subkeys ? 0x18 : 0x28));
    const quint32 list = qFromLittleEndian<quint32>(nk + (subkeys ? 0x20 : 0x2C));
    const size_t expected = subkeys ? hivex_node_nr_children(m_h, node) : hivex_node_nr_values(m_h, node);
    if (count != expected)
        return QStringLiteral("its record on disk is not the one that was read");
    if (count == 0)
        return QString();
    const QString damaged = subkeys ? QStringLiteral("its subkey list is damaged")
                                    : QStringLiteral("its value list is damaged");
    out->reserve(int(qMin<quint32>(count, 1u << 24)));
    QByteArray cell;
    if (!subkeys) {
        // A value list is a bare array of value record offsets.
        if (!rawCell(kFirstBin + list, &cell) || size_t(cell.size()) / 4 < count)
            return damaged;
        const auto *p = reinterpret_cast<const uchar *>(cell.constData());
        for (quint32 i = 0; i < count; ++i)
            out->append(kFirstBin + qFromLittleEndian<quint32>(p + 4 * i));
        return QString();
    }
    // A subkey list is an index ("lf"/"lh": offset and hash; "li": offset) or, for a big key, an "ri" of
    // such indexes. Windows nests no deeper.
    const auto index = [&](size_t offset, bool topLevel, const auto &self) -> bool {
        QByteArray c;
        if (!rawCell(offset, &c) || c.size() < 4)
            return false;
        const auto *p = reinterpret_cast<const uchar *>(c.constData());
        const int n = qFromLittleEndian<quint16>(p + 2);
        const bool leaf = p[0] == 'l' && (p[1] == 'f' || p[1] == 'h');
        const bool plain = p[0] == 'l' && p[1] == 'i';
        const bool nested = p[0] == 'r' && p[1] == 'i';
        const int stride = leaf ? 8 : 4;
        if ((!leaf && !plain && !(nested && topLevel)) || c.size() < 4 + n * stride)
            return false;
        for (int i = 0; i < n; ++i) {
            const size_t at = kFirstBin + qFromLittleEndian<quint32>(p + 4 + i * stride);
            if (nested) {
                if (!self(at, false, self))
                    return false;
            } else {
                if (size_t(out->size()) >= count)
                    return false;
                out->append(at);
            }
        }
        return true;
    };
    if (!index(kFirstBin + list, true, index) || size_t(out->size()) != count) {
        out->clear();
        return damaged;
    }
    return QString();
}

bool Hive::listOf(size_t node, bool subkeys, QVector<size_t> *out, QString *why, bool *pastLibrary)
{
    out->clear();
    why->clear();
    if (pastLibrary)
        *pastLibrary = false;
    errno = 0;
    size_t *listed = subkeys ? hivex_node_children(m_h, node) : hivex_node_values(m_h, node);
    if (listed) {
        for (const size_t *h = listed; *h; ++h)
            out->append(*h);
        free(listed);
        return true;
    }
    const int error = errno;
    const QString what = subkeys ? QStringLiteral("subkeys") : QStringLiteral("values");
    // The library refuses keys past a fixed count of its own; Windows has no such count, and a real
    // SOFTWARE hive goes past it (installer components, shared libraries, caches).
    if (error == ERANGE) {
        if (pastLibrary)
            *pastLibrary = true;
        const QString failure = rawList(node, subkeys, out);
        if (failure.isEmpty())
            return true;
        const size_t count = subkeys ? hivex_node_nr_children(m_h, node) : hivex_node_nr_values(m_h, node);
        *why = QStringLiteral("its %1 %2 are not read: %3").arg(count).arg(what, failure);
    } else {
        *why = QStringLiteral("its %1 cannot be read: %2")
                   .arg(what, QString::fromLocal8Bit(strerror(error ? error : EIO)));
    }
    qCWarning(lcPlatform).noquote() << "registry key in" << m_path << "not read whole:" << *why;
    return false;
}

bool Hive::readOnly()
{
    return !available() || m_dirty;
}

QString Hive::readOnlyReason()
{
    const QString name = QFileInfo(m_path).fileName();
    if (!available())
        return name.isEmpty() ? QStringLiteral("there is no hive file for this key")
                              : QStringLiteral("%1 cannot be read").arg(name);
    return QStringLiteral("%1 is only read: it was not closed cleanly by Windows").arg(name);
}

size_t Hive::child(size_t node, const QString &name)
{
    errno = 0;
    const size_t found = hivex_node_get_child(m_h, node, utf8(name).constData());
    const bool refused = !found && errno == ERANGE;
    if (found || (!hasNonAscii(name) && !refused))
        return found;
    // hivex folds ASCII only; key names are case-insensitive in every script. A key with more subkeys
    // than hivex lists is searched here too.
    const QString folded = name.toCaseFolded();
    QVector<size_t> children;
    QString why;
    listOf(node, true, &children, &why);
    for (const size_t c : qAsConst(children)) {
        const size_t length = hivex_node_name_len(m_h, c);
        char *n = hivex_node_name(m_h, c);
        const bool same = n && QString::fromUtf8(n, int(length)).toCaseFolded() == folded;
        free(n);
        if (same)
            return c;
    }
    return 0;
}

size_t Hive::find(const QStringList &path)
{
    if (!available())
        return 0;
    size_t node = hivex_root(m_h);
    for (const QString &name : path) {
        if (!node)
            break;
        node = child(node, name);
    }
    return node;
}

size_t Hive::findOrCreate(const QStringList &path)
{
    if (readOnly())
        return 0;
    size_t node = hivex_root(m_h);
    for (const QString &name : path) {
        size_t next = child(node, name);
        if (!next) {
            next = hivex_node_add_child(m_h, node, utf8(name).constData());
            if (!next)
                return 0;
            m_structureChanged = true;
        }
        node = next;
    }
    return node;
}

QVector<RegValue> Hive::storedValues(size_t node, QString *incomplete, bool *pastLibrary)
{
    QVector<RegValue> out;
    QStringList problems;
    QVector<size_t> handles;
    QString listFailure;
    if (!listOf(node, false, &handles, &listFailure, pastLibrary))
        problems << listFailure;
    out.reserve(handles.size());
    for (const size_t *v = handles.constData(), *end = v + handles.size(); v != end; ++v) {
        RegValue value;
        // The library hands names over as UTF-8 with their length, so a NUL inside survives; a lone
        // surrogate cannot be recoded, and is read from the record itself.
        errno = 0;
        const size_t keyLength = hivex_value_key_len(m_h, *v);
        char *key = hivex_value_key(m_h, *v);
        if (key) {
            value.name = QString::fromUtf8(key, int(keyLength));
            free(key);
        } else if (!rawValueName(*v, &value.name)) {
            problems << QStringLiteral("a value whose name cannot be read");
            continue;
        }
        hive_type type = hive_t_REG_NONE;
        size_t storedLength = 0;
        if (hivex_value_type(m_h, *v, &type, &storedLength) != 0) {
            problems << QStringLiteral("value \"%1\" cannot be read").arg(printableName(value.name));
            continue;
        }
        size_t len = 0;
        char *data = hivex_value_value(m_h, *v, &type, &len);
        if (!data && storedLength != 0) {
            problems << QStringLiteral("value \"%1\" has a damaged data cell").arg(printableName(value.name));
            continue;
        }
        value.type = quint32(type);
        value.data = QByteArray(data ? data : "", data ? int(len) : 0);
        free(data);
        out.append(value);
    }
    if (incomplete)
        *incomplete = problems.join(QStringLiteral("; "));
    return out;
}

Hive::Pending &Hive::pending(size_t node)
{
    auto it = m_pending.find(node);
    if (it != m_pending.end())
        return *it;
    Pending p;
    bool pastLibrary = false;
    p.values = storedValues(node, &p.incomplete, &pastLibrary);
    // hivex rewrites a key's list only after reading the old one, which it refuses past its own count.
    if (pastLibrary)
        p.tooMany = QStringLiteral("the key is left unchanged: it holds %1 values, more than can be written back")
                        .arg(p.values.size());
    p.gone.fill(false, p.values.size());
    p.writable.resize(p.values.size());
    for (int i = 0; i < p.values.size(); ++i) {
        p.writable[i] = writableName(p.values[i].name);
        if (!p.writable[i])
            ++p.unwritableLeft;
        // The first of two same names (a damaged hive) is the one a lookup finds, as before.
        if (!p.exact.contains(p.values[i].name))
            p.exact.insert(p.values[i].name, i);
        const QString f = p.values[i].name.toCaseFolded();
        if (!p.folded.contains(f))
            p.folded.insert(f, i);
    }
    return *m_pending.insert(node, p);
}

QVector<RegValue> Hive::compacted(const Pending &p)
{
    QVector<RegValue> out;
    out.reserve(p.values.size());
    for (int i = 0; i < p.values.size(); ++i) {
        if (!p.gone[i])
            out.append(p.values[i]);
    }
    return out;
}

QString Hive::rewriteBlocker(const Pending &p, int except)
{
    if (!p.tooMany.isEmpty())
        return p.tooMany;
    if (!p.incomplete.isEmpty())
        return QStringLiteral("the key is left unchanged: %1").arg(p.incomplete);
    const bool exceptUnwritable = except >= 0 && !p.writable[except];
    if (p.unwritableLeft - (exceptUnwritable ? 1 : 0) <= 0)
        return QString();
    for (int i = 0; i < p.values.size(); ++i) {
        if (i != except && !p.gone[i] && !p.writable[i])
            return QStringLiteral("the key is left unchanged: the name of value \"%1\" cannot be written back exactly")
                .arg(printableName(p.values[i].name));
    }
    return QString();
}

QVector<RegValue> Hive::values(size_t node, QString *incomplete)
{
    const auto it = m_pending.constFind(node);
    if (it == m_pending.constEnd())
        return storedValues(node, incomplete);
    *incomplete = it->incomplete;
    return compacted(*it);
}

bool Hive::keyExists(const QStringList &path)
{
    return find(path) != 0;
}

bool Hive::readKey(const QStringList &path, RegKeyData *out)
{
    *out = {};
    const size_t node = find(path);
    if (!node)
        return false;
    int unnamed = 0;
    QVector<size_t> children;
    QString subkeysFailure;
    listOf(node, true, &children, &subkeysFailure);
    out->subkeys.reserve(children.size());
    for (const size_t c : qAsConst(children)) {
        const size_t length = hivex_node_name_len(m_h, c);
        char *n = hivex_node_name(m_h, c);
        if (n)
            out->subkeys << QString::fromUtf8(n, int(length));
        else
            ++unnamed;
        free(n);
    }
    out->values = values(node, &out->incomplete);
    const auto add = [out](const QString &why) {
        out->incomplete = out->incomplete.isEmpty() ? why : out->incomplete + QStringLiteral("; ") + why;
    };
    if (!subkeysFailure.isEmpty())
        add(subkeysFailure);
    if (unnamed > 0)
        add(QStringLiteral("%1 subkey name(s) cannot be read").arg(unnamed));
    return true;
}

bool Hive::setValue(const QStringList &path, const QString &name, quint32 type, const QByteArray &data,
                    QString *reason)
{
    QString why;
    if (!writableName(name)) {
        why = QStringLiteral("the name \"%1\" cannot be written exactly").arg(printableName(name));
    } else if (const size_t node = findOrCreate(path)) {
        const bool fresh = !m_pending.contains(node);
        Pending &p = pending(node);
        why = rewriteBlocker(p, -1);
        if (why.isEmpty()) {
            // Value names are case-insensitive: writing "path" over "Path" replaces it and keeps its spelling.
            const QString folded = name.toCaseFolded();
            const int at = p.folded.value(folded, -1);
            if (at >= 0 && !p.gone[at]) {
                p.values[at].type = type;
                p.values[at].data = data;
                return true;
            }
            p.exact.insert(name, p.values.size());
            p.folded.insert(folded, p.values.size());
            p.values.append(RegValue{name, type, data});
            p.gone.append(false);
            p.writable.append(true);
            return true;
        }
        if (fresh)
            m_pending.remove(node);
    } else {
        why = readOnly() ? readOnlyReason() : QStringLiteral("the key cannot be created");
    }
    if (reason)
        *reason = why;
    return false;
}

bool Hive::deleteValue(const QStringList &path, const QString &name, QString *reason)
{
    QString why;
    if (readOnly()) {
        why = readOnlyReason();
    } else if (const size_t node = find(path)) {
        const bool fresh = !m_pending.contains(node);
        Pending &p = pending(node);
        const int at = p.exact.value(name, -1);
        if (at < 0 || p.gone[at])
            why = QStringLiteral("the value is not there");
        else
            why = rewriteBlocker(p, at);
        if (why.isEmpty()) {
            p.gone[at] = true;
            if (!p.writable[at])
                --p.unwritableLeft;
            p.exact.remove(name);
            return true;
        }
        if (fresh)
            m_pending.remove(node);     // nothing changed: nothing to write at commit
    } else {
        why = QStringLiteral("the key is not there");
    }
    if (reason)
        *reason = why;
    return false;
}

bool Hive::createKey(const QStringList &path)
{
    return findOrCreate(path) != 0;
}

void Hive::forgetSubtree(size_t node)
{
    m_pending.remove(node);
    hive_node_h *children = hivex_node_children(m_h, node);
    for (hive_node_h *c = children; c && *c; ++c)
        forgetSubtree(*c);
    free(children);
}

bool Hive::deleteKey(const QStringList &path, QString *reason)
{
    QString why;
    size_t node = 0;
    if (path.isEmpty())
        why = QStringLiteral("the root of a hive is not a key anyone may delete");
    else if (readOnly())
        why = readOnlyReason();
    else if (!(node = find(path)))
        why = QStringLiteral("the key is not there");
    if (why.isEmpty()) {
        forgetSubtree(node);
        if (hivex_node_delete_child(m_h, node) == 0) {
            m_structureChanged = true;
            return true;
        }
        why = QStringLiteral("the key cannot be deleted: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    }
    if (reason)
        *reason = why;
    return false;
}

bool Hive::applyPending()
{
    for (auto it = m_pending.constBegin(); it != m_pending.constEnd(); ++it) {
        // Never reached with a name that cannot pass (changes to such a key are refused), but a list
        // written with an altered name would silently rename a value.
        if (!rewriteBlocker(it.value(), -1).isEmpty()) {
            errno = EINVAL;
            return false;
        }
        const QVector<RegValue> list = compacted(it.value());
        QVector<QByteArray> keys;
        keys.reserve(list.size());
        QVector<hive_set_value> set(list.size());
        for (int i = 0; i < list.size(); ++i) {
            keys.append(utf8(list[i].name));
            set[i].key = keys[i].data();
            set[i].t = hive_type(list[i].type);
            set[i].len = size_t(list[i].data.size());
            set[i].value = const_cast<char *>(list[i].data.constData());
        }
        if (hivex_node_set_values(m_h, it.key(), size_t(set.size()), set.constData(), 0) != 0) {
            qCWarning(lcPlatform) << "registry values cannot be set in" << m_path << strerror(errno);
            return false;
        }
    }
    // The lists now live in hivex's copy of the hive; a later failed write still has them there.
    m_structureChanged = true;
    m_pending.clear();
    return true;
}

bool Hive::writeNew(QString *reason)
{
    if (readOnly()) {
        *reason = QStringLiteral("cannot write %1: it was not closed cleanly by Windows")
                      .arg(QFileInfo(m_path).fileName());
        qCWarning(lcPlatform).noquote() << *reason << '(' << m_path << ')';
        return false;
    }
    if (!m_identity.unchanged(reason))
        return false;
    if (!applyPending()) {
        *reason = m_commit.failure("cannot write", errno ? errno : EIO);
        return false;
    }
    return m_commit.writeNew(
        [this](const QString &newPath) { return hivex_commit(m_h, QFile::encodeName(newPath).constData(), 0) == 0; },
        reason);
}

void Hive::finish()
{
    if (!m_commit.finish())
        return;
    // The library's copy is now what the file holds: the raw reads follow the new file.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = openRegularFd(m_path, O_RDONLY);
    m_structureChanged = false;
    // The file is now the one written here.
    if (!m_identity.remember())
        m_dirty = true;
}

void Hive::discardChanges()
{
    if (m_h)
        hivex_close(m_h);
    m_h = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_opened = false;
    m_dirty = false;
    m_structureChanged = false;
    m_pending.clear();
}

} // namespace offline
} // namespace platform

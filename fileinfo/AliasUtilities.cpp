/*
 * Turns a path into a byte record of where a file was and which file it was, and turns such a
 * record back into a current path. Creating goes straight to AliasRecord::make, while reading
 * posts a request through the notification center and takes the answer from the shared map, so it
 * depends on an observer. AliasRecord::resolve tries the cheapest evidence first: the stored path,
 * then the old folder, then a limited walk below the search root. That root is the only changeable
 * global state here and has its own mutex.
 */
#include "fileinfo/AliasUtilities.h"

#include "fileinfo/AliasResolver.h"
#include "fileinfo/FileUtilities.h"
#include "platform/NotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <chrono>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Record layout, little-endian, version 1:
//   0  "PTVA"            4  u16 version       6  u16 flags (bit 0: birth time known)
//   8  u32 file type (S_IFMT bits)             12 u64 device
//   20 u64 inode         28 i64 birth seconds  36 u32 birth nanoseconds
//   40 u32 path length   44 path (UTF-8 file-system bytes, absolute)

namespace {

constexpr char Magic[4] = {'P', 'T', 'V', 'A'};
constexpr quint16 Version = 1;
constexpr quint16 FlagBirthTime = 0x1;
// The path length at offset 40 takes four bytes, so the path starts at 44. The fixed offsets in
// encode and decode all lie below this size.
constexpr qsizetype HeaderSize = 44;
constexpr quint32 MaximumPathLength = 65536;

// Bounds of the search of the search root.
constexpr int MaximumSearchEntries = 200000;
constexpr auto MaximumSearchTime = std::chrono::seconds(2);

// What tells one file from another. The birth fields count only when hasBirthTime is set; sameFile
// ignores them otherwise.
struct Identity
{
    quint32 type = 0;
    quint64 device = 0;
    quint64 inode = 0;
    bool hasBirthTime = false;
    qint64 birthSeconds = 0;
    quint32 birthNanoseconds = 0;
};

struct Record
{
    Identity identity;
    QByteArray path;
};

std::mutex g_searchRootMutex;
QString g_searchRoot;

constexpr unsigned StatxMask = STATX_TYPE | STATX_INO | STATX_BTIME;

Identity identityOf(const struct statx& st)
{
    Identity id;
    id.type = st.stx_mode & S_IFMT;
    id.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    id.inode = st.stx_ino;
    // Not every file system reports a birth time, so the mask that statx returns decides whether
    // the field means anything.
    id.hasBirthTime = (st.stx_mask & STATX_BTIME) != 0;
    if (id.hasBirthTime) {
        id.birthSeconds = st.stx_btime.tv_sec;
        id.birthNanoseconds = st.stx_btime.tv_nsec;
    }
    return id;
}

// The same file: type, device and inode, and the birth time when the record has
// one, so that a new file reusing a deleted file's inode is not taken for it.
bool sameFile(const Identity& wanted, const struct statx& st)
{
    const Identity found = identityOf(st);
    if (found.type != wanted.type || found.device != wanted.device || found.inode != wanted.inode)
        return false;
    // A record without a birth time matches on the three fields alone. One that has it refuses a
    // file for which no birth time is reported.
    if (!wanted.hasBirthTime) return true;
    return found.hasBirthTime && found.birthSeconds == wanted.birthSeconds &&
           found.birthNanoseconds == wanted.birthNanoseconds;
}

// Accepts exactly one known type; zero or a mix of type bits falls to the default and makes decode
// refuse the record.
bool validType(quint32 type)
{
    switch (type) {
    case S_IFREG:
    case S_IFDIR:
    case S_IFLNK:
    case S_IFIFO:
    case S_IFSOCK:
    case S_IFCHR:
    case S_IFBLK:
        return true;
    default:
        return false;
    }
}

// Neither grows the array nor checks bounds: the caller must have sized it to at least offset +
// sizeof(T).
template <class T> void put(QByteArray& bytes, qsizetype offset, T value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

template <class T> T get(const QByteArray& bytes, qsizetype offset)
{
    return qFromLittleEndian<T>(bytes.constData() + offset);
}

// The path "/tmp/a" gives 50 bytes: the 44-byte header with 6 stored at offset 40, then the 6 path
// bytes without a terminator.
QByteArray encode(const Record& record)
{
    QByteArray bytes(HeaderSize, '\0');
    std::memcpy(bytes.data(), Magic, sizeof Magic);
    put<quint16>(bytes, 4, Version);
    put<quint16>(bytes, 6, record.identity.hasBirthTime ? FlagBirthTime : 0);
    put<quint32>(bytes, 8, record.identity.type);
    put<quint64>(bytes, 12, record.identity.device);
    put<quint64>(bytes, 20, record.identity.inode);
    put<qint64>(bytes, 28, record.identity.birthSeconds);
    put<quint32>(bytes, 36, record.identity.birthNanoseconds);
    put<quint32>(bytes, 40, quint32(record.path.size()));
    bytes.append(record.path);
    return bytes;
}

// Records come from documents and settings: every field is checked.
std::optional<Record> decode(const QByteArray& bytes)
{
    // The size test must come first: it keeps the magic comparison and the fixed-offset reads
    // below inside the array.
    if (bytes.size() < HeaderSize || std::memcmp(bytes.constData(), Magic, sizeof Magic) != 0)
        return std::nullopt;
    if (get<quint16>(bytes, 4) != Version) return std::nullopt;
    const quint16 flags = get<quint16>(bytes, 6);
    // An unknown flag refuses the whole record, so its meaning is not silently dropped.
    if (flags & ~FlagBirthTime) return std::nullopt;
    Record record;
    Identity& id = record.identity;
    id.hasBirthTime = flags & FlagBirthTime;
    id.type = get<quint32>(bytes, 8);
    id.device = get<quint64>(bytes, 12);
    id.inode = get<quint64>(bytes, 20);
    id.birthSeconds = get<qint64>(bytes, 28);
    id.birthNanoseconds = get<quint32>(bytes, 36);
    const quint32 pathLength = get<quint32>(bytes, 40);
    if (!validType(id.type) || id.birthNanoseconds >= 1000000000u) return std::nullopt;
    // The length must match the remaining bytes exactly. With a stored length of 6, a record of 50
    // bytes passes and one of 51 is refused.
    if (pathLength == 0 || pathLength > MaximumPathLength ||
        bytes.size() - HeaderSize != qsizetype(pathLength))
        return std::nullopt;
    record.path = bytes.mid(HeaderSize);
    // The path goes to system calls as a C string, so an embedded null byte would cut it short and
    // name another file.
    if (record.path.at(0) != '/' || record.path.contains('\0')) return std::nullopt;
    return record;
}

std::optional<struct statx> statAt(int dirFd, const char* path, int flags)
{
    struct statx st
    {
    };
    if (statx(dirFd, path, flags | AT_NO_AUTOMOUNT, StatxMask, &st) != 0) return std::nullopt;
    return st;
}

// The test for a trailing slash matters for the root: "/" and "a" give "/a", not "//a".
QByteArray joined(const QByteArray& folder, const char* name)
{
    QByteArray path = folder;
    if (!path.endsWith('/')) path.append('/');
    return path.append(name);
}

// "/a/b" gives "/a". For "/a" the slash is at 0, and cutting there would leave an empty path, so
// the root is returned.
QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// Owns an open directory stream for one pass over its entries. Call fd() and next() only when
// isOpen() is true, since both use the stream unchecked.
class DirectoryReader
{
public:
    explicit DirectoryReader(const QByteArray& path)
    {
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        m_dir = fdopendir(fd);
        // On success the stream owns the descriptor and closedir releases it; on failure it is
        // still ours to close.
        if (!m_dir) ::close(fd);
    }
    ~DirectoryReader()
    {
        if (m_dir) closedir(m_dir);
    }
    // A copy would close the same stream twice.
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;

    bool isOpen() const { return m_dir != nullptr; }
    int fd() const { return dirfd(m_dir); }
    // The next entry's name other than "." and ".."; none at the end.
    const char* next()
    {
        while (dirent* entry = readdir(m_dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                return entry->d_name;
        }
        return nullptr;
    }

private:
    DIR* m_dir = nullptr;
};

// The file with `wanted` as identity directly inside `folder`.
QByteArray findInFolder(const QByteArray& folder, const Identity& wanted)
{
    DirectoryReader dir(folder);
    if (!dir.isOpen()) return {};
    while (const char* name = dir.next()) {
        // Looked up relative to the open folder, so the name is tested in the folder being read
        // even if its path changes meanwhile.
        const auto st = statAt(dir.fd(), name, AT_SYMLINK_NOFOLLOW);
        if (st && sameFile(wanted, *st)) return joined(folder, name);
    }
    return {};
}

// Breadth-first below `root`, on the record's device only: no mount points are
// crossed and no symbolic links followed; bounded in entries and time.
QByteArray searchBelow(const QByteArray& root, const Identity& wanted)
{
    const auto rootStat = statAt(AT_FDCWD, root.constData(), AT_SYMLINK_NOFOLLOW);
    // An inode number means something only within its device, so a root on another device ends the
    // search before it starts.
    if (!rootStat || !S_ISDIR(rootStat->stx_mode) || identityOf(*rootStat).device != wanted.device)
        return {};
    const auto deadline = std::chrono::steady_clock::now() + MaximumSearchTime;
    int entries = 0;
    std::deque<QByteArray> folders{root};
    while (!folders.empty()) {
        const QByteArray folder = std::move(folders.front());
        folders.pop_front();
        DirectoryReader dir(folder);
        if (!dir.isOpen()) continue;
        while (const char* name = dir.next()) {
            // Both limits cover the whole search, not one folder, and reaching either gives the
            // same empty result as finding nothing.
            if (++entries > MaximumSearchEntries || std::chrono::steady_clock::now() > deadline)
                return {};
            const auto st = statAt(dir.fd(), name, AT_SYMLINK_NOFOLLOW);
            if (!st) continue;
            // Tested before queuing, so a wanted folder is found as an entry of its parent and
            // need not be opened.
            if (sameFile(wanted, *st)) return joined(folder, name);
            // A bind mount can show the same device number as its surroundings, so the device test
            // alone would enter it. The attribute counts only if the mask says it is supported.
            const bool mountRoot = (st->stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                                   (st->stx_attributes & STATX_ATTR_MOUNT_ROOT);
            if (S_ISDIR(st->stx_mode) && identityOf(*st).device == wanted.device && !mountRoot)
                folders.push_back(joined(folder, name));
        }
    }
    return {};
}

} // namespace

QByteArray AU_CreateAliasObjectFromPath(const QString& path)
{
    if (path.isEmpty()) return {};
    FileLockGuard lock;
    return AliasRecord::make(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
}

QString AU_GetPathFromAliasObject(const QByteArray& alias)
{
    if (alias.isEmpty()) return {};
    FileLockGuard lock;
    // Shared, so that what an observer inserts into the map is visible here after the post. The
    // answer is read at once, so it must be there when post returns.
    auto request = std::make_shared<AliasRequest>();
    request->insert(ResolveAliasKey, alias);
    NotificationCenter::defaultCenter().post(
        HXSResolveAliasNotify, nullptr, {{ResolveAliasRequestKey, QVariant::fromValue(request)}});
    const QVariant path = request->value(ResolveAliasPathKey);
    return path.isValid() ? path.toString() : QString();
}

void AU_SetAliasSearchRoot(const QString& folder)
{
    std::lock_guard lock(g_searchRootMutex);
    g_searchRoot = folder;
}

QString AU_AliasSearchRoot()
{
    std::lock_guard lock(g_searchRootMutex);
    // The home folder is looked up on each call and not stored, so setting an empty path restores
    // the default.
    return g_searchRoot.isEmpty() ? QDir::homePath() : g_searchRoot;
}

namespace AliasRecord {

QByteArray make(const QString& absolutePath)
{
    const QByteArray path = QFile::encodeName(absolutePath);
    if (!path.startsWith('/') || path.size() > qsizetype(MaximumPathLength)) return {};
    // Links are followed here: for a symbolic link the record holds the link's path but the
    // identity of its target.
    const auto st = statAt(AT_FDCWD, path.constData(), 0);
    if (!st) return {};
    return encode(Record{identityOf(*st), path});
}

QString resolve(const QByteArray& bytes)
{
    const auto record = decode(bytes);
    if (!record) return {};
    const Identity& wanted = record->identity;
    // The path first: a file saved by rename keeps its path but not its inode.
    if (const auto st = statAt(AT_FDCWD, record->path.constData(), 0);
        st && (st->stx_mode & S_IFMT) == wanted.type)
        return QFile::decodeName(record->path);
    // Covers a rename within the same folder without spending the wider search's limits. The
    // stored path can also fail by now naming something of another type.
    QByteArray found = findInFolder(parentOf(record->path), wanted);
    if (found.isEmpty()) found = searchBelow(QFile::encodeName(AU_AliasSearchRoot()), wanted);
    return found.isEmpty() ? QString() : QFile::decodeName(found);
}

} // namespace AliasRecord

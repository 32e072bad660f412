/*
 * Reads the attributes of one local file into a record, answers questions about its path, name and
 * kind, and stores the record in an archive. getFileInfoAtPath resets the record and fills it from
 * a single statx call; the later queries work from the remembered path, device and inode, and
 * fileFullPath checks that these still belong together. Archiving writes one level per class, base
 * first, and decoding must take the levels in the same order. File access runs under
 * FileLockGuard, which nested calls take again on the same thread, so the lock has to allow
 * re-entry.
 */
#include "fileinfo/FileAttributeInfo.h"

#include "platform/NotificationCenter.h"
#include "platform/Strings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QtEndian>

#include <QHash>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const QString ErrorStringKey = QStringLiteral("ErrorString");
const QString FieldsKey = QStringLiteral("Fields");

// Must equal the number of values that encodeLevels appends; decode refuses any other count.
constexpr int FieldCount = 12;
constexpr quint8 BlobVersion = 1;
// One version byte, 37 bytes from the node flags to the mode, five dates of 8 bytes and the 8-byte
// size: 1 + 37 + 40 + 8 = 86.
constexpr qsizetype CatalogSize = 86;
// The version byte, then device and inode at 8 bytes each.
constexpr qsizetype RefIdentitySize = 17;
// The version byte and a 4-byte length; the path bytes follow.
constexpr qsizetype RefPathHeaderSize = 5;
constexpr qsizetype FinderInfoSize = 16;
constexpr qsizetype MtimeSize = 12;
constexpr qsizetype MaximumPathLength = 65536;
constexpr qint64 MaximumDesktopEntrySize = 1024 * 1024;

// Our texts, for a strings table that does not have them yet.
QString text(const char* key)
{
    // Built once, on first use. The %1 places are filled by the caller, so a table entry that
    // replaces one of these needs the same place.
    static const QHash<QString, QString> fallback{
        {QStringLiteral("ERROR_CREATE_FILE_REF"), QStringLiteral("There is no file at %1.")},
        {QStringLiteral("ERROR_RETRIEVE_FILE_ATTS"),
         QStringLiteral("The attributes of %1 cannot be read.")},
        {QStringLiteral("ERROR_UNRESOLVED"), QStringLiteral("(file not found)")},
        {QStringLiteral("ALIAS_DESC"), QStringLiteral("Symbolic link")},
        {QStringLiteral("ALIAS_TO"), QStringLiteral("Link to ")},
        {QStringLiteral("DOC_KIND_FOLDER"), QStringLiteral("Folder")},
        {QStringLiteral("UNKNOWN"), QStringLiteral("Unknown")},
    };
    const QString name = QString::fromLatin1(key);
    bool found = false;
    const QString value = Strings::lookup(Strings::MainTable, name, &found);
    // A key missing from both the table and the fallback is returned itself, so the result is
    // still readable.
    return found ? value : fallback.value(name, name);
}

// The last component of a path, as the user gave it ("/a/b/" gives "b").
QString lastComponent(const QString& path)
{
    QString trimmed = path;
    // Stops at one character, so "/" and "//" both end as "/" and are returned as the root's name.
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed == QLatin1String("/")) return trimmed;
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// Describes the name itself, not a link's target. After a failure errno still holds the reason,
// which getFileInfoAtPath reads to choose its message.
std::optional<struct statx> lstatPath(const QByteArray& path)
{
    struct statx st
    {
    };
    if (statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return std::nullopt;
    return st;
}

quint64 deviceOf(const struct statx& st)
{
    return makedev(st.stx_dev_major, st.stx_dev_minor);
}

UTCDateTime dateOf(const struct statx_timestamp& t)
{
    // Only whole seconds are passed on; the nanoseconds of the modification time are kept
    // separately in m_mtimeNanoseconds.
    return UTCDateTimeFromUnixSeconds(t.tv_sec);
}

// An application desktop entry: its [Desktop Entry] group has Type=Application.
bool isApplicationEntry(const QByteArray& path)
{
    // Not following links and never blocking, whatever the name now stands for.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    QFile file;
    struct stat st
    {
    };
    // Checked on the open descriptor, so the type and size belong to the very file that is read.
    // Until QFile has taken the descriptor over, each failure has to close it here.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaximumDesktopEntrySize ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    // The read has its own limit because the file can grow after its size was checked.
    const QByteArray content = file.read(MaximumDesktopEntrySize);
    bool inEntry = false;
    for (const QByteArray& rawLine : content.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        if (line.startsWith('[')) {
            // Any other group header switches this off, so a Type key in an action group, for
            // example, is not taken for the entry's own.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // The first Type key in the group decides. "Type = Application" counts because both sides
        // are trimmed, while "Type=Link" ends the search with false.
        if (inEntry && equals > 0 && line.left(equals).trimmed() == "Type")
            return line.mid(equals + 1).trimmed() == "Application";
    }
    return false;
}

// Gives the application type to a regular file that this process may execute, or to a desktop
// entry for an application. Everything else, folders included, gets 0.
quint32 finderTypeOf(const QByteArray& path, const struct statx& st)
{
    if (!S_ISREG(st.stx_mode)) return 0;
    // A set execute bit may belong to another user class, so access has the last word for this
    // process. Testing the bits first saves that call for plain documents.
    if ((st.stx_mode & 0111) && access(path.constData(), X_OK) == 0) return ApplicationFileType;
    if (path.endsWith(".desktop") && isApplicationEntry(path)) return ApplicationFileType;
    return 0;
}

// Writes at the offset and moves it on, so the order of calls is the layout. The array must
// already be large enough, as nothing here grows or checks it.
template <class T> void put(QByteArray& bytes, qsizetype& offset, T value)
{
    qToLittleEndian(value, bytes.data() + offset);
    offset += sizeof(T);
}

// The mirror of put: reads must come in the order and with the types of the writes, and the caller
// checks the size beforehand.
template <class T> T get(const QByteArray& bytes, qsizetype& offset)
{
    const T value = qFromLittleEndian<T>(bytes.constData() + offset);
    offset += sizeof(T);
    return value;
}

// Takes 2 + 4 + 2 = 8 bytes; getDate must read the three parts in the same order.
void putDate(QByteArray& bytes, qsizetype& offset, const UTCDateTime& date)
{
    put<quint16>(bytes, offset, date.highSeconds);
    put<quint32>(bytes, offset, date.lowSeconds);
    put<quint16>(bytes, offset, date.fraction);
}

UTCDateTime getDate(const QByteArray& bytes, qsizetype& offset)
{
    UTCDateTime date;
    date.highSeconds = get<quint16>(bytes, offset);
    date.lowSeconds = get<quint32>(bytes, offset);
    date.fraction = get<quint16>(bytes, offset);
    return date;
}

// The layout is fixed by the order of these calls and decodeCatalog repeats it. A new or resized
// field needs both functions, CatalogSize and a new BlobVersion, or stored records would be
// misread.
QByteArray encodeCatalog(const LocalFileAttributeInfo::CatalogInfo& c)
{
    QByteArray bytes(CatalogSize, '\0');
    qsizetype at = 0;
    put<quint8>(bytes, at, BlobVersion);
    put<quint16>(bytes, at, c.nodeFlags);
    put<quint64>(bytes, at, c.device);
    put<quint64>(bytes, at, c.nodeId);
    put<quint64>(bytes, at, c.parentId);
    put<quint32>(bytes, at, c.ownerId);
    put<quint32>(bytes, at, c.groupId);
    put<quint8>(bytes, at, c.userAccess);
    put<quint16>(bytes, at, c.mode);
    for (const UTCDateTime* d :
         {&c.createDate, &c.contentModDate, &c.attributeModDate, &c.accessDate, &c.backupDate})
        putDate(bytes, at, *d);
    put<quint64>(bytes, at, c.dataLogicalSize);
    // Catches, in debug builds, a field added without adjusting CatalogSize.
    Q_ASSERT(at == CatalogSize);
    return bytes;
}

// Expects exactly CatalogSize bytes with a known version; LocalFileAttributeInfo::decode checks
// both before calling.
LocalFileAttributeInfo::CatalogInfo decodeCatalog(const QByteArray& bytes)
{
    LocalFileAttributeInfo::CatalogInfo c;
    // Skips the version byte.
    qsizetype at = 1;
    c.nodeFlags = get<quint16>(bytes, at);
    c.device = get<quint64>(bytes, at);
    c.nodeId = get<quint64>(bytes, at);
    c.parentId = get<quint64>(bytes, at);
    c.ownerId = get<quint32>(bytes, at);
    c.groupId = get<quint32>(bytes, at);
    c.userAccess = get<quint8>(bytes, at);
    c.mode = get<quint16>(bytes, at);
    for (UTCDateTime* d :
         {&c.createDate, &c.contentModDate, &c.attributeModDate, &c.accessDate, &c.backupDate})
        *d = getDate(bytes, at);
    c.dataLogicalSize = get<quint64>(bytes, at);
    return c;
}

// Finder information in its own byte order (big-endian), so the type reads as text.
QByteArray encodeFinderInfo(const LocalFileAttributeInfo::FinderInfo& f)
{
    // The fields fill the array exactly: two of 4 bytes, then four of 2 bytes at offsets 8, 10, 12
    // and 14. There is no version byte, so the size is all that decode can check.
    QByteArray bytes(FinderInfoSize, '\0');
    char* p = bytes.data();
    qToBigEndian(f.fileType, p);
    qToBigEndian(f.fileCreator, p + 4);
    qToBigEndian(f.finderFlags, p + 8);
    qToBigEndian(f.locationV, p + 10);
    qToBigEndian(f.locationH, p + 12);
    qToBigEndian(f.folder, p + 14);
    return bytes;
}

LocalFileAttributeInfo::FinderInfo decodeFinderInfo(const QByteArray& bytes)
{
    const char* p = bytes.constData();
    LocalFileAttributeInfo::FinderInfo f;
    f.fileType = qFromBigEndian<quint32>(p);
    f.fileCreator = qFromBigEndian<quint32>(p + 4);
    f.finderFlags = qFromBigEndian<quint16>(p + 8);
    f.locationV = qFromBigEndian<qint16>(p + 10);
    f.locationH = qFromBigEndian<qint16>(p + 12);
    f.folder = qFromBigEndian<qint16>(p + 14);
    return f;
}

} // namespace

// ---- FileAttributeInfo

std::shared_ptr<FileAttributeInfo> FileAttributeInfo::fileAttributesInfoWithPath(const QString&)
{
    // The base record has no source of files; LocalFileAttributeInfo supplies the function that
    // reads one.
    return nullptr;
}

std::shared_ptr<FileAttributeInfo> FileAttributeInfo::copy() const
{
    return std::make_shared<FileAttributeInfo>(*this);
}

bool FileAttributeInfo::getFileInfoAtPath(const QString&)
{
    return false;
}

void FileAttributeInfo::setErrorString(const QString& text)
{
    // Null means no error, yet Qt compares a null string equal to an empty one. Without the null
    // test, setting an empty text on a clear record would be skipped.
    if (!m_errString.isNull() && m_errString == text) return;
    m_errString = text;
}

void FileAttributeInfo::clearError()
{
    // Assigns a null string, not an empty one, because encodeLevels writes the error whenever it
    // is not null.
    m_errString = QString();
}

void FileAttributeInfo::encodeLevels(QCborArray& levels) const
{
    // A level is appended even without an error, so the derived class's level keeps its place.
    QCborMap level;
    if (!m_errString.isNull()) level.insert(ErrorStringKey, m_errString);
    levels.append(level);
}

// Takes exactly one level, the one written by the base encodeLevels, and leaves the decoder at the
// derived class's level. Without a stored error the text stays null.
void FileAttributeInfo::decodeBase(ArchiveDecoder& decoder)
{
    const DictReader level = decoder.nextLevel();
    if (auto v = level.string(ErrorStringKey)) m_errString = *v;
}

std::shared_ptr<Archivable> FileAttributeInfo::decode(ArchiveDecoder& decoder)
{
    auto record = std::make_shared<FileAttributeInfo>();
    record->decodeBase(decoder);
    return decoder.reader().failed() ? nullptr : record;
}

void FileAttributeInfo::registerArchiveClasses()
{
    // Makes repeated calls harmless, also from several threads: the two classes are registered
    // once per process.
    static std::once_flag once;
    std::call_once(once, [] {
        Archive::registerClass(QStringLiteral("FileAttributeInfo"), &FileAttributeInfo::decode);
        Archive::registerClass(QStringLiteral("LocalFileAttributeInfo"),
                               &LocalFileAttributeInfo::decode);
    });
}

// ---- LocalFileAttributeInfo

std::shared_ptr<LocalFileAttributeInfo>
LocalFileAttributeInfo::fileAttributesInfoWithPath(const QString& path)
{
    auto record = std::make_shared<LocalFileAttributeInfo>();
    // A failed read discards the record together with its error text. To learn the reason, create
    // a record and call getFileInfoAtPath on it.
    return record->getFileInfoAtPath(path) ? record : nullptr;
}

std::shared_ptr<FileAttributeInfo> LocalFileAttributeInfo::copy() const
{
    // Copies as the derived type; copying as the base would lose the file's fields.
    return std::make_shared<LocalFileAttributeInfo>(*this);
}

bool LocalFileAttributeInfo::getFileInfoAtPath(const QString& path)
{
    // An empty path is kept empty here. Made absolute, it would become the current folder and the
    // read would succeed.
    const QByteArray fsPath =
        path.isEmpty() ? QByteArray()
                       : QFile::encodeName(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    FileLockGuard lock;
    // Cleared before the file is looked at, so that after a failure or for a link no values of an
    // earlier file remain in these fields.
    clearError();
    m_fileCatInfo = CatalogInfo();
    m_finderInfo = FinderInfo();
    m_fileRef = FileRef();
    m_fileIsPackage = false;
    m_symbolicLink = false;
    m_hasBSDDate = false;
    m_mtimeSeconds = 0;
    m_mtimeNanoseconds = 0;
    m_linkCount = 0;
    m_inodeNumber = 0;
    m_displayName = QString();
    // Taken from the path as given, so it is set even when the read fails.
    m_fileName = lastComponent(path);
    const bool dotName = m_fileName.startsWith(QLatin1Char('.'));

    const auto st = fsPath.isEmpty() ? std::nullopt : lstatPath(fsPath);
    if (!st) {
        // ENOTDIR counts as missing too: it is what "/a/file/x" gives when "/a/file" is no folder.
        // An empty path is tested first because no call was made and errno means nothing.
        const bool missing = fsPath.isEmpty() || errno == ENOENT || errno == ENOTDIR;
        setErrorString(
            text(missing ? "ERROR_CREATE_FILE_REF" : "ERROR_RETRIEVE_FILE_ATTS").arg(path));
        return false;
    }
    m_hasBSDDate = true;
    m_mtimeSeconds = st->stx_mtime.tv_sec;
    m_mtimeNanoseconds = qint32(st->stx_mtime.tv_nsec);
    const bool folder = S_ISDIR(st->stx_mode);
    // For folders both values stay 0 here; the inode of a folder is found in the catalog's nodeId.
    if (!folder) {
        m_linkCount = st->stx_nlink;
        m_inodeNumber = st->stx_ino;
    }

    // Links return early with m_fileRef and nodeFlags empty. fileDisplayName, fileKind and
    // fileIsDirectory therefore work from the link flag and name, not from a stored path.
    if (S_ISLNK(st->stx_mode)) {
        // Described from the link alone: its target is never looked at.
        m_symbolicLink = true;
        m_finderInfo.finderFlags = FlagIsAlias | (dotName ? FlagIsInvisible : 0);
        m_fileCatInfo.ownerId = st->stx_uid;
        m_fileCatInfo.groupId = st->stx_gid;
        // Permission bits only, whereas the catalog of any other file gets the full mode with its
        // type bits.
        m_fileCatInfo.mode = st->stx_mode & 07777;
        m_fileCatInfo.createDate = dateOf(st->stx_ctime);
        m_fileCatInfo.contentModDate = dateOf(st->stx_mtime);
        return true;
    }

    CatalogInfo& c = m_fileCatInfo;
    c.nodeFlags = folder ? NodeIsDirectory : 0;
    c.device = deviceOf(*st);
    c.nodeId = st->stx_ino;
    struct stat parent
    {
    };
    const qsizetype slash = fsPath.lastIndexOf('/');
    const QByteArray parentPath = slash <= 0 ? QByteArray("/") : fsPath.left(slash);
    // The root has no parent, so its parentId keeps the initial value, as it does when the parent
    // cannot be read. Here stat follows links, so a parent reached through one gives the real
    // folder's inode.
    if (fsPath != "/" && stat(parentPath.constData(), &parent) == 0) c.parentId = parent.st_ino;
    c.ownerId = st->stx_uid;
    c.groupId = st->stx_gid;
    c.mode = st->stx_mode;
    // Without a reported birth time the creation date keeps its initial value and is not replaced
    // by another date.
    if (st->stx_mask & STATX_BTIME) c.createDate = dateOf(st->stx_btime);
    c.contentModDate = dateOf(st->stx_mtime);
    c.attributeModDate = dateOf(st->stx_ctime);
    c.accessDate = dateOf(st->stx_atime);
    // Sizes of folders and devices are not file content, so only regular files set this.
    if (S_ISREG(st->stx_mode)) c.dataLogicalSize = st->stx_size;

    // Path, device and inode come from the same read; refStillNamesFile compares them later as a
    // set.
    m_fileRef = FileRef{fsPath, deviceOf(*st), st->stx_ino};
    m_finderInfo.fileType = finderTypeOf(fsPath, *st);
    if (dotName) m_finderInfo.finderFlags |= FlagIsInvisible;
    // No folder is a package here: Linux has no bundles.
    m_fileIsPackage = false;
    return true;
}

bool LocalFileAttributeInfo::fileIsDirectory() const
{
    return (m_fileCatInfo.nodeFlags & NodeIsDirectory) && !m_symbolicLink && !m_fileIsPackage;
}

// True only while the remembered path leads to the same device and inode. A file replaced by
// renaming a new one over it fails, although the path still exists.
bool LocalFileAttributeInfo::refStillNamesFile() const
{
    if (m_fileRef.path.isEmpty()) return false;
    const auto st = lstatPath(m_fileRef.path);
    return st && deviceOf(*st) == m_fileRef.device && st->stx_ino == m_fileRef.inode;
}

QString LocalFileAttributeInfo::fileFullPath()
{
    FileLockGuard lock;
    if (!refStillNamesFile()) {
        // An observer may read the record again.
        NotificationCenter::defaultCenter().post(FileAttrNeedsRefreshNotification, this);
        if (!refStillNamesFile()) return text("ERROR_UNRESOLVED");
    }
    return QFile::decodeName(m_fileRef.path);
}

QString LocalFileAttributeInfo::fileDisplayName()
{
    // Computed once and kept until the record is read again, so renaming the file alone does not
    // change it.
    if (!m_displayName.isNull()) return m_displayName;
    if (m_symbolicLink) {
        m_displayName = m_fileName;
        return m_displayName;
    }
    FileLockGuard lock;
    // A remembered path is used without checking the file; only a record without one goes through
    // fileFullPath, which takes the lock a second time.
    m_displayName = lastComponent(m_fileRef.path.isEmpty() ? fileFullPath()
                                                           : QFile::decodeName(m_fileRef.path));
    return m_displayName;
}

QString LocalFileAttributeInfo::fileKind()
{
    FileLockGuard lock;
    QString kind;
    if (!m_fileRef.path.isEmpty()) {
        // The name is checked first, since QMimeDatabase can still guess a type from the extension
        // when the file is gone.
        if (lstatPath(m_fileRef.path))
            kind = QMimeDatabase().mimeTypeForFile(QFile::decodeName(m_fileRef.path)).comment();
    }
    if (!kind.isEmpty()) {
        if (!fileIsAlias()) return kind;
        const QString aliasText = text("ALIAS_DESC");
        // Avoids a doubled description such as "Link to Symbolic link" when the kind already is
        // the link text.
        return kind == aliasText ? kind : text("ALIAS_TO") + kind;
    }
    // Reached without a usable MIME description: for links, which have no stored path, for
    // vanished files and for records that were never filled.
    if (fileIsDirectory()) return text("DOC_KIND_FOLDER");
    if (fileIsAlias()) return text("ALIAS_DESC");
    return text("UNKNOWN");
}

void LocalFileAttributeInfo::encodeLevels(QCborArray& levels) const
{
    // The base level must be written first, because decode reads it first.
    FileAttributeInfo::encodeLevels(levels);
    QByteArray refIdentity;
    QByteArray refPath;
    // Identity and path are filled together or both left empty; decode refuses a record where only
    // one is present.
    if (!m_fileRef.path.isEmpty()) {
        refIdentity = QByteArray(RefIdentitySize, '\0');
        qsizetype at = 0;
        put<quint8>(refIdentity, at, BlobVersion);
        put<quint64>(refIdentity, at, m_fileRef.device);
        put<quint64>(refIdentity, at, m_fileRef.inode);
        refPath = QByteArray(RefPathHeaderSize, '\0');
        at = 0;
        put<quint8>(refPath, at, BlobVersion);
        put<quint32>(refPath, at, quint32(m_fileRef.path.size()));
        refPath.append(m_fileRef.path);
    }
    QByteArray mtime(MtimeSize, '\0');
    qsizetype at = 0;
    put<qint64>(mtime, at, m_mtimeSeconds);
    put<qint32>(mtime, at, m_mtimeNanoseconds);

    // Position is the only key: decode reads these twelve values by index, so their order is part
    // of the format.
    QCborArray fields;
    fields.append(encodeCatalog(m_fileCatInfo));
    fields.append(refIdentity);
    fields.append(refPath);
    fields.append(encodeFinderInfo(m_finderInfo));
    fields.append(m_fileIsPackage);
    fields.append(m_packageSizeCalculated);
    fields.append(m_hasBSDDate);
    fields.append(mtime);
    fields.append(m_fileName.isNull() ? QString(QLatin1String("")) : m_fileName);
    fields.append(m_displayName.isNull() ? QString(QLatin1String("")) : m_displayName);
    // CBOR integers are signed here, so a count beyond that range is capped; decode refuses
    // negative counts.
    fields.append(qint64(std::min<quint64>(m_linkCount, std::numeric_limits<qint64>::max())));
    // Bit for bit: 64-bit inode numbers may use the top bit.
    fields.append(qint64(m_inodeNumber));
    QCborMap level;
    level.insert(FieldsKey, fields);
    levels.append(level);
}

// Reads the two levels and checks every field's type, along with the sizes, versions and ranges
// that the later steps need. Any mismatch marks the reader as failed and returns null, so no
// half-filled record gets out.
std::shared_ptr<Archivable> LocalFileAttributeInfo::decode(ArchiveDecoder& decoder)
{
    auto record = std::make_shared<LocalFileAttributeInfo>();
    record->decodeBase(decoder);
    const DictReader level = decoder.nextLevel();
    ArchiveReader& reader = decoder.reader();
    const auto fields = level.array(FieldsKey);
    if (reader.failed()) return nullptr;
    auto fail = [&reader](const QString& what) {
        reader.fail(QStringLiteral("LocalFileAttributeInfo: %1").arg(what));
        return nullptr;
    };
    if (!fields || fields->size() != FieldCount)
        return fail(QStringLiteral("expected %1 fields").arg(FieldCount));
    const QCborArray& f = *fields;
    // Returns the bytes only if their size is one of those listed, which is what makes the
    // unchecked reads by get possible.
    auto bytesAt = [&f](int i,
                        std::initializer_list<qsizetype> sizes) -> std::optional<QByteArray> {
        if (!f.at(i).isByteArray()) return std::nullopt;
        const QByteArray b = f.at(i).toByteArray();
        for (qsizetype s : sizes)
            if (b.size() == s) return b;
        return std::nullopt;
    };
    // Empty passes because a record without a file reference stores no bytes; where bytes are
    // required, the size check has already refused empty ones.
    auto versioned = [](const QByteArray& b) {
        return b.isEmpty() || quint8(b.at(0)) == BlobVersion;
    };

    const auto catalog = bytesAt(0, {CatalogSize});
    if (!catalog || !versioned(*catalog))
        return fail(QStringLiteral("unreadable catalog information"));
    const auto refIdentity = bytesAt(1, {0, RefIdentitySize});
    if (!refIdentity || !versioned(*refIdentity))
        return fail(QStringLiteral("unreadable file identity"));
    if (!f.at(2).isByteArray()) return fail(QStringLiteral("unreadable file reference"));
    const QByteArray refPath = f.at(2).toByteArray();
    // Both empty or both filled; a path without identity could not be compared with the file on
    // disk.
    if (refPath.isEmpty() != refIdentity->isEmpty())
        return fail(QStringLiteral("unreadable file reference"));
    if (!refPath.isEmpty()) {
        if (refPath.size() < RefPathHeaderSize || !versioned(refPath))
            return fail(QStringLiteral("unreadable file reference"));
        qsizetype at = 1;
        const quint32 length = get<quint32>(refPath, at);
        const QByteArray path = refPath.mid(RefPathHeaderSize);
        // A stored length of 6 needs exactly 6 bytes after the 5-byte header. Relative paths and
        // embedded null bytes are refused, since the path is later used as a C string.
        if (length == 0 || length > MaximumPathLength || path.size() != qsizetype(length) ||
            !path.startsWith('/') || path.contains('\0'))
            return fail(QStringLiteral("unreadable file reference"));
        // Starts again after the version byte, now in the identity bytes.
        at = 1;
        record->m_fileRef.device = get<quint64>(*refIdentity, at);
        record->m_fileRef.inode = get<quint64>(*refIdentity, at);
        record->m_fileRef.path = path;
    }
    const auto finder = bytesAt(3, {FinderInfoSize});
    if (!finder) return fail(QStringLiteral("unreadable Finder information"));
    if (!f.at(4).isBool() || !f.at(5).isBool() || !f.at(6).isBool())
        return fail(QStringLiteral("expected flags"));
    const auto mtime = bytesAt(7, {MtimeSize});
    if (!mtime) return fail(QStringLiteral("unreadable modification time"));
    qsizetype at = 0;
    const qint64 mtimeSeconds = get<qint64>(*mtime, at);
    const qint32 mtimeNanoseconds = get<qint32>(*mtime, at);
    if (mtimeNanoseconds < 0 || mtimeNanoseconds >= 1000000000)
        return fail(QStringLiteral("unreadable modification time"));
    if (!f.at(8).isString() || !f.at(9).isString()) return fail(QStringLiteral("expected names"));
    // The inode may be negative here: a number with the top bit set was stored as a negative
    // integer, and the cast to quint64 below restores it.
    if (!f.at(10).isInteger() || f.at(10).toInteger() < 0 || !f.at(11).isInteger())
        return fail(QStringLiteral("expected link count and inode number"));

    // The size and version of both byte arrays were settled above, so the decoders can read
    // without checks.
    record->m_fileCatInfo = decodeCatalog(*catalog);
    record->m_finderInfo = decodeFinderInfo(*finder);
    record->m_fileIsPackage = f.at(4).toBool();
    record->m_packageSizeCalculated = f.at(5).toBool();
    record->m_hasBSDDate = f.at(6).toBool();
    record->m_mtimeSeconds = mtimeSeconds;
    record->m_mtimeNanoseconds = mtimeNanoseconds;
    const QString fileName = f.at(8).toString();
    const QString displayName = f.at(9).toString();
    // Null names were stored as empty strings. They must become null again, since fileDisplayName
    // takes any non-null name as already computed and would return an empty one.
    record->m_fileName = fileName.isEmpty() ? QString() : fileName;
    record->m_displayName = displayName.isEmpty() ? QString() : displayName;
    record->m_linkCount = quint64(f.at(10).toInteger());
    record->m_inodeNumber = quint64(f.at(11).toInteger());
    // A record read back is never a symbolic link.
    record->m_symbolicLink = false;
    return record;
}

/*
 * Delivers files into a local folder by copying each to a work name and then renaming it to its
 * final name. transferFile checks the folder and the name before the base class takes the request;
 * deliverRecord later does the work through synchronousFileDelivery. The destination is kept as a
 * path and an alias, and verifyDestination falls back on the alias when the path no longer leads
 * to a folder. Edits by the user go through filePathChanged, which records the undo step;
 * setFilePath changes the path without one.
 */
#include "delivery/LocalFileDeliverer.h"

#include "fileinfo/AliasUtilities.h"
#include "pipeline/CamDocument.h"
#include "platform/Strings.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Prefix = QStringLiteral("LocalFileDeliverer");
const QString PathNameKey = QStringLiteral("LocalFileDelivererPathNameKey");
const QString AliasKey = QStringLiteral("LocalFileDelivererAliasKey");

QByteArray fsPath(const QString& path)
{
    return QFile::encodeName(path);
}

// A folder, or a symbolic link to one.
bool isFolder(const QString& path)
{
    struct stat st
    {
    };
    return !path.isEmpty() && ::stat(fsPath(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One write may take only part of the data: if 40000 of 65536 bytes go out, the loop goes on with
// the remaining 25536. An interrupted call is repeated, so a failure never leaves EINTR in errno.
bool writeAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Copies `source` into a new file at `target`; answers 0 or the system error number.
int copyIntoNewFile(const QByteArray& source, const QByteArray& target)
{
    const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    // O_EXCL makes the call fail if the name exists, even as a symbolic link, so an existing file
    // is never overwritten here. The process's umask narrows the 0666.
    const int out =
        ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = 0;
    bool inKernel = true;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n;
        if (inKernel) {
            // Null offsets make the kernel use and advance the descriptors' own positions, up to 1
            // MiB a call. That is why the read and write loop can take over midway without
            // repeating or skipping bytes.
            n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 20, 0);
            if (n < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                inKernel = false; // both offsets stay where the kernel left them
                continue;
            }
        } else {
            n = ::read(in, buffer, sizeof buffer);
            // A failed write takes the same path as a failed read. writeAll never fails with
            // EINTR, so the retry below cannot skip a block that was read but not fully written.
            if (n > 0 && !writeAll(out, buffer, n)) n = -1;
        }
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
    }
    // Some file systems report a write error only at close, so its result counts too, but an
    // earlier error is kept as the cause.
    if (::close(out) != 0 && error == 0) error = errno;
    ::close(in);
    return error;
}

void removeEntry(const QString& path)
{
    AsyncDeliverer::unlockFileAtPath(path);
    ::unlink(fsPath(path).constData());
}

} // namespace

LocalFileDeliverer::LocalFileDeliverer() : AsyncDeliverer(CompletionPeriod)
{
    setToDefaults();
}

LocalFileDeliverer::~LocalFileDeliverer() = default;

void LocalFileDeliverer::setToDefaults()
{
    setPermutationDefaults();
}

std::shared_ptr<HXDeliverer> LocalFileDeliverer::copy() const
{
    auto other = std::make_shared<LocalFileDeliverer>();
    copyFrameInto(*other);
    // Both fields are copied directly; setFilePath would make a new alias from the path and lose
    // one that still leads to a moved folder.
    other->m_destinationFilePath = m_destinationFilePath;
    other->m_destinationFileAlias = m_destinationFileAlias;
    return other;
}

void LocalFileDeliverer::setFilePath(const QString& path)
{
    // An unchanged path keeps its alias as well.
    if (path == m_destinationFilePath) return;
    m_destinationFilePath = path;
    m_destinationFileAlias = AU_CreateAliasObjectFromPath(path);
}

// Answers 1 if there is a folder to deliver to, otherwise 0. This can change the destination: when
// only the alias leads to a folder, that folder's path is adopted and a new alias is made from it,
// without an undo step.
int LocalFileDeliverer::verifyDestination()
{
    if (isFolder(m_destinationFilePath)) return 1;
    if (!m_destinationFileAlias.isEmpty()) {
        const QString resolved = AU_GetPathFromAliasObject(m_destinationFileAlias);
        if (isFolder(resolved)) {
            setFilePath(resolved);
            return 1;
        }
    }
    return 0;
}

bool LocalFileDeliverer::isSingleFileName(const QString& name)
{
    // "a.jpg" and "..a" pass; "..", "sub/a.jpg" and an empty name do not.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool LocalFileDeliverer::transferFile(const QString& path, const QString& to, bool permuteName,
                                      bool waitForCompletion)
{
    // The folder is checked before the name, so a missing folder is the error reported when both
    // are wrong. A refused file never reaches the base class.
    clearLastError();
    qint32 refused = 0;
    if (verifyDestination() == 0)
        refused = ErrorNotFound;
    else if (!isSingleFileName(to))
        refused = ErrorBadName; // nothing may land outside the folder
    if (refused != 0) {
        setLastError(refused);
        reportFailure(path, permuteName, path);
        return false;
    }
    return AsyncDeliverer::transferFile(path, to, permuteName, waitForCompletion);
}

QString LocalFileDeliverer::destinationPathFor(const QString& remoteName) const
{
    QString folder = m_destinationFilePath;
    // Adds the slash only where it is missing: "/srv/cam" gives "/srv/cam/a.jpg", and "/" gives
    // "/a.jpg".
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder + remoteName;
}

bool LocalFileDeliverer::deliverRecord(const DeliveryRecord& record)
{
    return synchronousFileDelivery(record.sourcePath, record.uploadPath, record.permuteName);
}

bool LocalFileDeliverer::synchronousFileDelivery(const QString& source, const QString& destination,
                                                 bool permuteName)
{
    // One copy of the settings serves the whole delivery, so the target and the shift use the same
    // range.
    const PermutationNumbering::Settings numbering = this->numbering().settings();
    setTransferState(TransferRunning);

    const auto [target, shift] = numbering.targetFor(destination, permuteName);

    // The new file is complete under its work name before anything published
    // is shifted, removed or replaced.
    bool ok = false;
    // The work name must be on the target's file system, since rename cannot cross to another. An
    // empty name means none was found; it is reported as EEXIST and nothing is copied.
    const QString work = createTempPathWithPath(target);
    if (const int error = work.isEmpty() ? EEXIST : copyIntoNewFile(fsPath(source), fsPath(work))) {
        fileOperationFailed(error);
        if (!work.isEmpty() && realFileExistsAtPath(work)) removeEntry(work);
    } else {
        // Shifting comes before the rename, which would otherwise replace the newest numbered file
        // instead of letting it move up.
        if (shift) shiftNumberedFiles(destination, numbering.from, numbering.to);
        // Replaces an older file in one step.
        ok = ::rename(fsPath(work).constData(), fsPath(target).constData()) == 0;
        if (!ok) {
            fileOperationFailed(errno);
            removeEntry(work);
        }
    }

    setTransferState(TransferEnded);
    // Only a file that reached its target advances the numbering.
    if (ok && permuteName) advancePermutation(target);
    return ok;
}

// Makes room at the lowest number. With from 1 and to 3, file 3 is removed, 2 becomes 3 and 1
// becomes 2, which leaves 1 free. Going upwards instead would overwrite files that had not moved
// yet. Nothing happens if to is not above from.
void LocalFileDeliverer::shiftNumberedFiles(const QString& destination, qint32 from,
                                            qint32 to) const
{
    // From the top: the oldest goes, each other moves one place up. Failures are ignored.
    for (qint64 i = to; i > qint64(from); --i) {
        const QString upper = constructFilenameFrom(destination, qint32(i));
        const QString lower = constructFilenameFrom(destination, qint32(i - 1));
        if (realFileExistsAtPath(upper)) removeEntry(upper);
        if (realFileExistsAtPath(lower))
            ::rename(fsPath(lower).constData(), fsPath(upper).constData());
    }
}

// Error numbers without a code of their own are passed on as they are.
qint32 LocalFileDeliverer::errorForSystemError(int errorNumber) const
{
    switch (errorNumber) {
    case EBUSY:
        return ErrorBusy;
    case ENOSPC:
        return ErrorDiskFull;
    case EACCES:
        return ErrorAccessDenied;
    default:
        return errorNumber;
    }
}

bool LocalFileDeliverer::transferTest()
{
    clearLastError();
    bool ok = false;
    if (verifyDestination() == 0) {
        setLastError(ErrorNotFound);
    } else {
        const QByteArray folder = fsPath(m_destinationFilePath);
        // For "/srv/cam" this is "/srv". The test passes only if the parent is writable as well as
        // the folder itself. It looks at permissions and writes no trial file.
        const QByteArray parent = fsPath(QFileInfo(m_destinationFilePath).absolutePath());
        const bool usable = ::access(folder.constData(), R_OK | W_OK | X_OK) == 0;
        const bool deletable = ::access(parent.constData(), W_OK | X_OK) == 0;
        ok = usable && deletable;
        if (!ok) setLastError(ErrorAccessDenied);
    }
    // Nothing was delivered: a good test says what it found.
    emit transferTestEnded(lastError(),
                           ok ? Strings::localized(QStringLiteral("VALID_IMAGE_DESTINATION"))
                              : messageForError(lastError()));
    return ok;
}

QString LocalFileDeliverer::displayName() const
{
    return Strings::localized(QStringLiteral("DELIVERER_LOCALFILE"));
}

void LocalFileDeliverer::filePathChanged(const QString& path)
{
    if (path == m_destinationFilePath) return;
    if (CamDocument* doc = document()) {
        const QString old = m_destinationFilePath;
        // The undo step calls this same method, so undoing registers a step back to the newer
        // path. Without a document the path changes with no undo.
        doc->undoManager().registerUndo(this, [this, old] { filePathChanged(old); });
        doc->undoManager().setActionName(
            Strings::localized(QStringLiteral("UNDO_DESTINATION_LOCALFILE_PATH")));
    }
    setFilePath(path);
    refreshViews();
}

QString LocalFileDeliverer::pathname() const
{
    return m_destinationFilePath.isEmpty() ? Strings::localized(QStringLiteral("UNDEFINED"))
                                           : m_destinationFilePath;
}

void LocalFileDeliverer::setPathname(const QString& path)
{
    // Expanded before comparing, so a tilde form of the current path is no change and adds no undo
    // step.
    const QString expanded = expandTilde(path);
    if (expanded != m_destinationFilePath) filePathChanged(expanded);
}

const QStringList& LocalFileDeliverer::kvcKeys()
{
    static const QStringList keys{QStringLiteral("pathname")};
    return keys;
}

QCborMap LocalFileDeliverer::encodeOwnLevel() const
{
    QCborMap level;
    // Empty values are left out, and decodeOwnLevel skips keys that are missing.
    if (!m_destinationFilePath.isEmpty()) level.insert(PathNameKey, m_destinationFilePath);
    if (!m_destinationFileAlias.isEmpty()) level.insert(AliasKey, m_destinationFileAlias);
    encodeNumbering(level, Prefix);
    return level;
}

void LocalFileDeliverer::decodeOwnLevel(const DictReader& level)
{
    setToDefaults();
    // The path must come first: setFilePath makes an alias from it, which the stored alias then
    // replaces. In the other order the stored alias, which may still find a folder moved since
    // saving, would be lost.
    if (auto v = level.string(PathNameKey)) setFilePath(*v);
    if (auto v = level.bytes(AliasKey)) m_destinationFileAlias = *v;
    decodeNumbering(level, Prefix);
}

/*
 * Replaces a file in one step: the bytes go to a hidden temporary file in the target's folder, are
 * flushed, and are renamed over the target. The temporary file shares the folder because rename
 * cannot cross file systems. Failures on the way remove it and turn the errno value into the
 * user's text.
 */
#include "platform/SafeFile.h"

#include "platform/Strings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafeFile {

QString describeWriteError(int errorNumber, const QString& path)
{
    const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    switch (errorNumber) {
    case ENOSPC:
    case EDQUOT:
        return Strings::localized(QStringLiteral("SAVE_ERROR_NO_SPACE"));
    case EROFS:
        return Strings::localized(QStringLiteral("SAVE_ERROR_READ_ONLY"));
    case EACCES:
    case EPERM:
        // The text names the folder because replacing a file needs the right to create and rename
        // entries there.
        return Strings::localized(QStringLiteral("SAVE_ERROR_NO_PERMISSION")).arg(folder);
    case ENOENT:
    case ENOTDIR:
        return Strings::localized(QStringLiteral("SAVE_ERROR_NO_FOLDER")).arg(folder);
    case EISDIR:
        return Strings::localized(QStringLiteral("SAVE_ERROR_IS_FOLDER"));
    default:
        return QString::fromLocal8Bit(std::strerror(errorNumber));
    }
}

bool write(const QString& path, const QByteArray& bytes, QString* error)
{
    // A link is followed: the file it names is the one replaced.
    QFileInfo info(path);
    // A link whose file is missing fails exists(), so path stays as given and the rename replaces
    // the link itself.
    const QString target = info.isSymLink() && info.exists() ? info.canonicalFilePath() : path;
    auto fail = [&](int errorNumber) {
        if (error) *error = describeWriteError(errorNumber, target);
        return false;
    };
    struct stat old
    {
    };
    const QByteArray targetName = QFile::encodeName(target);
    const bool exists = ::stat(targetName.constData(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) return fail(EISDIR);

    const QString folder = QFileInfo(target).absolutePath();
    const QByteArray tempName = QFile::encodeName(
        folder + QStringLiteral("/.") + QFileInfo(target).fileName() + QLatin1Char('.') +
        QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".tmp"));
    // O_EXCL refuses a name that already exists, even as a link. The umask trims 0666, which gives
    // a new file its usual permissions.
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errno);
    // The error number is a parameter, so close and unlink cannot overwrite the errno being
    // reported.
    auto discard = [&](int errorNumber) {
        ::close(fd);
        ::unlink(tempName.constData());
        return fail(errorNumber);
    };
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        // A write may take less than asked: with 10000 bytes left and 4096 written, the next round
        // starts 4096 bytes further on with 5904 left.
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            return discard(errno);
        }
        data += written;
        left -= written;
    }
    // Done after the writing, which can clear the setuid and setgid bits. The mask drops the file
    // type, and fchmod ignores the umask.
    if (exists && ::fchmod(fd, old.st_mode & 07777) != 0) return discard(errno);
    // On the disk before it takes the old file's place.
    if (::fsync(fd) != 0) return discard(errno);
    // This does not use discard, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int closeError = errno;
        ::unlink(tempName.constData());
        return fail(closeError);
    }
    if (::rename(tempName.constData(), targetName.constData()) != 0) {
        const int renameError = errno;
        ::unlink(tempName.constData());
        return fail(renameError);
    }
    return true;
}

} // namespace SafeFile

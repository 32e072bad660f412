/*
 * Imports a still picture from a local file or a URL, turned and sized as set, and gives a blank
 * picture when the source cannot be read. importImage drives this: it repeats readAttempt until a
 * picture arrives, the attempts run out or the deadline passes, then rotates and scales. Edits go
 * through the methods ending in Changed, which register an undo action with the old value, store
 * the new one and refresh the views; the scripting setters filter their input and then call these.
 * The URL is held without its password, which URLPasswordStore adds back for a fetch.
 */
#include "media/HXImageFileImporter.h"

#include "delivery/URLEscaping.h"
#include "delivery/URLPasswordStore.h"
#include "delivery/URLResourceRetriever.h"
#include "fileinfo/AliasUtilities.h"
#include "media/ImageUtilities.h"
#include "pipeline/CamDocument.h"
#include "pipeline/ImageSizes.h"
#include "platform/FilePaths.h"
#include "platform/Geometry.h"
#include "platform/PictureDecoder.h"
#include "platform/Strings.h"

#include <QFileInfo>
#include <QMimeData>
#include <QRegularExpression>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// encodeOwnLevel writes these keys into documents and decode looks them up, so their spelling has
// to stay as it is for stored values to be found.
const QString PathNameKey = QStringLiteral("FileImporterPathNameKey");
const QString AliasKey = QStringLiteral("FileImporterAliasKey");
const QString URLKey = QStringLiteral("FileImporterURLKey");
const QString RetrievalModeKey = QStringLiteral("FileImporterRetreivalModeKey");
const QString ScalingModeKey = QStringLiteral("FileImporterScalingModeKey");
const QString RotationAngleKey = QStringLiteral("FileImporterRotationAngleKey");
const QString RetryCountKey = QStringLiteral("FileImporterRetryCountKey");
constexpr qint64 ReadBlockBytes = 64 * 1024;

// Rounds down, so 100.9 by 50.5 becomes 100 by 50. A side below 1 becomes 0, which importImage
// tests for before it sizes anything.
QSize wholeSize(const QSizeF& s)
{
    return QSize(int(std::floor(s.width())), int(std::floor(s.height())));
}

QString text(const char* key)
{
    return Strings::localized(QLatin1String(key));
}

// Negative counts pass through, and importImage treats them like 0. The lower bound only makes the
// narrowing to int exact.
int boundedRetryCount(qint64 count)
{
    return int(qBound(qint64(INT32_MIN), count, qint64(HXImageFileImporter::MaximumRetryCount)));
}

// Changes within the file system's timestamp step leave the times as they were,
// so a file changed this recently is read twice and taken only when both agree.
constexpr qint64 RecentChangeNs = 2'000'000'000;

bool changedRecently(const struct stat& info)
{
    struct timespec now
    {
    };
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto ns = [](const struct timespec& t) { return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    // The later of the two times counts, so a file whose modification time was set back is still
    // recent by its status change. A time in the future gives a negative age and counts as recent
    // too.
    const qint64 latest = qMax(ns(info.st_mtim), ns(info.st_ctim));
    return ns(now) - latest < RecentChangeNs;
}

// pread takes its position as an argument, so this second pass starts at byte 0 although the first
// one left the descriptor at the end. A file that has become shorter ends early and fails.
bool readsTheSame(int fd, const QByteArray& bytes)
{
    QByteArray again(bytes.size(), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < again.size()) {
        const ssize_t n = ::pread(fd, again.data() + done, size_t(again.size() - done), done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    // One byte past the expected end must report end of file, otherwise the file has grown since
    // the first pass.
    char extra;
    return ::pread(fd, &extra, 1, done) == 0 && again == bytes;
}

bool sameStat(const struct stat& a, const struct stat& b)
{
    // The status-change time also catches a write after which the modification time was put back.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

URLResourceRetriever::Limits fetchLimits()
{
    return URLResourceRetriever::shared()->limits();
}

// "host", "host:port" or "[v6]:port", with any "scheme://" before it and path after it.
void splitServer(QString server, QString* host, int* port)
{
    const qsizetype scheme = server.indexOf(QStringLiteral("://"));
    if (scheme >= 0) server = server.mid(scheme + 3);
    // The path has to go before the match below, because the pattern expects the port at the very
    // end.
    server = server.section(u'/', 0, 0);
    *port = -1;
    static const QRegularExpression withPort(QStringLiteral("^(\\[[^\\]]*\\]|[^:]*):(\\d{1,5})$"));
    const QRegularExpressionMatch match = withPort.match(server);
    if (match.hasMatch()) {
        server = match.captured(1);
        *port = match.captured(2).toInt();
    }
    if (server.startsWith(u'[') && server.endsWith(u']')) server = server.mid(1, server.size() - 2);
    *host = server;
}

QString unescaped(const QString& text)
{
    // What does not decode to UTF-8 was not escaped by us: it stands as it is.
    return unescapedURLString(text).value_or(text);
}
} // namespace

HXImageFileImporter::HXImageFileImporter()
{
    // This touches neither the retrieval mode nor the URL state, so both are set separately.
    setToDefaults();
    m_retrievalMode = LocalFile;
    m_urlResourceState = 0;
}

// Applies no defaults: copy assigns the fields one by one, and decode calls setToDefaults itself.
HXImageFileImporter::HXImageFileImporter(FromArchive tag) : HXImporter(tag) {}

HXImageFileImporter::~HXImageFileImporter()
{
    // The undo actions capture this object as a raw pointer, so they have to leave the document's
    // undo manager before it is gone.
    if (CamDocument* doc = document()) doc->undoManager().removeAllActions(this);
}

void HXImageFileImporter::setToDefaults()
{
    // A size of 0 by 0 stands for the picture's own size, and importImage then skips the scaling.
    setImageSize(QSizeF(0, 0));
    m_retryCount = DefaultRetryCount;
    m_scalingMode = ScaleFill;
    m_rotationAngle = 0;
}

QString HXImageFileImporter::displayName() const
{
    return text("IMPORTER_IMAGE_FILE");
}

// ---- the source ---------------------------------------------------------------

void HXImageFileImporter::setFilePath(const QString& path)
{
    const QString expanded = path.isNull() ? QString() : FilePaths::expandTilde(path);
    // An unchanged path keeps its alias record, which may be the only lead to a file that has
    // since moved.
    if (expanded == m_sourceFilePath) return;
    m_sourceFilePath = expanded;
    m_sourceFileAlias = expanded.isEmpty() ? QByteArray() : AU_CreateAliasObjectFromPath(expanded);
}

void HXImageFileImporter::setFileURL(const QUrl& url)
{
    // The password is taken off before the comparison, so a URL that differs only there counts as
    // the same and keeps its test result.
    const QUrl bare = URLPasswordStore::withoutPassword(url);
    if (bare == m_sourceFileURL) return;
    m_sourceFileURL = bare;
    m_urlResourceState = 0;
}

// In URL mode nothing is fetched; the answer comes from the state doTest left behind: 1 is valid,
// 0 well formed but not confirmed as a picture, anything else invalid. In file mode the disk is
// checked, and the stored path may change on the way.
int HXImageFileImporter::verifySource()
{
    if (m_retrievalMode == URLMode) {
        if (m_sourceFileURL.isEmpty()) return InvalidSource;
        if (m_urlResourceState == 1) return ValidSource;
        if (m_urlResourceState == 0) return WellFormedSource;
        return InvalidSource;
    }
    if (m_sourceFilePath.isEmpty()) return InvalidSource;
    if (!QFileInfo::exists(m_sourceFilePath)) {
        // A moved file is found again through its alias record and takes its new path.
        const QString found =
            m_sourceFileAlias.isEmpty() ? QString() : AU_GetPathFromAliasObject(m_sourceFileAlias);
        if (found.isEmpty() || !QFileInfo::exists(found)) return InvalidSource;
        // Goes through setFilePath, not filePathChanged, so following a moved file leaves no undo
        // step.
        setFilePath(found);
    }
    return PictureDecoder::canRead(m_sourceFilePath) ? ValidSource : InvalidSource;
}

QString HXImageFileImporter::sourceDescription() const
{
    if (m_retrievalMode == URLMode)
        return m_sourceFileURL.toDisplayString(QUrl::RemovePassword | QUrl::PreferLocalFile);
    return m_sourceFilePath;
}

// ---- import -------------------------------------------------------------------

QImage HXImageFileImporter::readLocalFile(int attempt, QString* error)
{
    if (m_sourceFilePath.isEmpty()) {
        *error = text("IMAGE_FILE_NO_SOURCE");
        return QImage();
    }
    const QByteArray path = QFile::encodeName(m_sourceFilePath);
    // The checks that follow use this descriptor, so they concern the very file that is read even
    // if the path is replaced meanwhile. O_NOCTTY keeps a terminal device from becoming the
    // controlling terminal, and O_CLOEXEC keeps the descriptor out of programs started from here.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return QImage();
    }
    struct stat before
    {
    };
    QByteArray bytes;
    bool ok = ::fstat(fd, &before) == 0;
    if (ok && !S_ISREG(before.st_mode)) {
        *error = text("IMAGE_FILE_NOT_A_FILE");
        ok = false;
    } else if (ok && before.st_size > MaximumFileBytes) {
        *error = text("IMAGE_FILE_TOO_LARGE").arg(MaximumFileBytes / (1024 * 1024));
        ok = false;
    }
    // The size has passed the limit above, which bounds this reservation.
    if (ok) bytes.reserve(qsizetype(before.st_size));
    while (ok) {
        char block[ReadBlockBytes];
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            ok = false;
            break;
        }
        if (n == 0) break;
        // The limit is tested again for each block because the file can grow after the first
        // fstat.
        if (bytes.size() + n > MaximumFileBytes) {
            *error = text("IMAGE_FILE_TOO_LARGE").arg(MaximumFileBytes / (1024 * 1024));
            ok = false;
            break;
        }
        bytes.append(block, n);
        if (m_readProbe) m_readProbe(attempt, bytes.size());
    }
    // A file written to while it was read is not taken: the next attempt reads it again.
    struct stat after
    {
    };
    // The order matters: fstat has to fill the second record before it is compared, and the second
    // read comes last because it costs the most. A file left alone for two seconds or more is read
    // only once.
    if (ok && (::fstat(fd, &after) != 0 || !sameStat(before, after) ||
               bytes.size() != qsizetype(after.st_size) ||
               (changedRecently(after) && !readsTheSame(fd, bytes)))) {
        *error = text("IMAGE_FILE_CHANGED");
        ok = false;
    }
    ::close(fd);
    if (!ok) return QImage();
    return PictureDecoder::decode(bytes, error);
}

QImage HXImageFileImporter::readAttempt(int attempt, const QDeadlineTimer& deadline, QString* error)
{
    // The value -1 marks the start of an attempt; readLocalFile later reports the bytes read so
    // far, so the probe can tell the two apart.
    if (m_readProbe) m_readProbe(attempt, -1);
    if (m_retrievalMode != URLMode) return readLocalFile(attempt, error);
    if (m_sourceFileURL.isEmpty()) {
        *error = text("IMAGE_FILE_NO_SOURCE");
        return QImage();
    }
    const URLResourceRetriever::Result fetched = URLResourceRetriever::fetchData(
        URLPasswordStore::withPassword(m_sourceFileURL), fetchLimits(), deadline);
    if (!fetched.data) {
        *error = fetched.error;
        return QImage();
    }
    return PictureDecoder::decode(*fetched.data, error);
}

QImage HXImageFileImporter::importImage()
{
    // One deadline spans all attempts together. It is handed to URL fetches, while a local read is
    // not cut short by it.
    const QDeadlineTimer deadline(m_importDeadlineMs);
    // The count is of extra attempts: 3 allows four in all, and zero or less allows one.
    const int attempts = m_retryCount > 0 ? m_retryCount + 1 : 1;
    QImage picture;
    QString error;
    for (int attempt = 1; attempt <= attempts && picture.isNull(); ++attempt) {
        picture = readAttempt(attempt, deadline, &error);
        // Tested after the attempt, so at least one is made even with no time left, and a picture
        // that arrives late is still used.
        if (deadline.hasExpired()) break;
    }
    if (picture.isNull()) {
        // The blank picture goes through the same rotation and sizing below as an imported one.
        picture = CamDocument::blankImage().copy();
        // Told once when the imports start failing or fail for another reason,
        // not on every preview frame.
        const QString failure = text("IMAGE_FILE_IMPORT_FAILED").arg(sourceDescription(), error);
        if (failure != m_lastFailure)
            if (CamDocument* doc = document()) doc->postLog(failure);
        m_lastFailure = failure;
    } else {
        // Forgetting the message after a success lets the same failure be logged again when it
        // returns.
        m_lastFailure.clear();
    }
    // Rotation comes before sizing, so the target size describes the picture as it is finally
    // shown. The cast drops any fraction of the angle: 90.5 turns by 90.
    if (m_rotationAngle != 0) {
        // A rotation that cannot be made keeps the picture as it is: the answer is never none.
        const QImage rotated = RotateImage(picture, int(m_rotationAngle));
        if (!rotated.isNull()) picture = rotated;
    }
    const QSizeF target = imageSize();
    // Only 0 by 0 returns here. With a single zero side, ScaleNone and ScaleFill compute a side
    // below one pixel, and the picture is returned unsized as well.
    if (target.width() == 0 && target.height() == 0) return picture;
    const QSizeF own = picture.size();
    QImage sized;
    if (m_scalingMode == ScaleNone) {
        // Crops from the top left corner and never enlarges: a 640 by 480 picture with a 320 by
        // 600 target becomes 320 by 480.
        const QSize s = wholeSize(
            QSizeF(qMin(own.width(), target.width()), qMin(own.height(), target.height())));
        if (s.width() >= 1 && s.height() >= 1) sized = picture.copy(0, 0, s.width(), s.height());
    } else if (m_scalingMode == ScaleFit || m_scalingMode == ScaleFill) {
        // The proportions are settled in this size, so the scaling below is told to ignore them;
        // ScaleFill stretches to the target.
        const QSize s =
            wholeSize(m_scalingMode == ScaleFit ? FitSizeKeepingAspect(own, target) : target);
        if (s.width() >= 1 && s.height() >= 1)
            sized = picture.scaled(s, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // A mode none of the branches knows, or a size below one pixel, leaves nothing sized, and the
    // unsized picture stands in.
    return sized.isNull() ? picture : sized;
}

// ---- edits --------------------------------------------------------------------

void HXImageFileImporter::registerUndo(std::function<void()> action, const char* actionKey)
{
    // Without a document there is no undo manager; the caller's edit still takes place, but cannot
    // be undone.
    CamDocument* doc = document();
    if (!doc) return;
    doc->undoManager().registerUndo(this, std::move(action));
    doc->undoManager().setActionName(text(actionKey));
}

void HXImageFileImporter::retrievalModeChanged(int mode)
{
    // The old value is taken before the change and captured by copy. Undoing calls this same
    // method with it, which registers the opposite step in turn; the other edit methods follow the
    // same pattern.
    const int present = m_retrievalMode;
    registerUndo([this, present] { retrievalModeChanged(present); },
                 "UNDO_SOURCE_IMAGEFILE_RETRIEVALMODE");
    m_retrievalMode = mode == URLMode ? URLMode : LocalFile;
    refreshViews();
}

void HXImageFileImporter::imageSizeChanged(const QSizeF& size)
{
    const QString present = imageSizeStr();
    registerUndo([this, present] { imageSizeChanged(Geometry::sizeFromString(present)); },
                 "UNDO_SOURCE_IMAGEFILE_SIZE");
    setImageSize(ImageSizes::clamped(size));
    refreshViews();
}

void HXImageFileImporter::imageScalingChanged(int mode)
{
    const int present = m_scalingMode;
    registerUndo([this, present] { imageScalingChanged(present); },
                 "UNDO_SOURCE_IMAGEFILE_SCALING");
    // Stored as given, since the range check is in setScaling.
    m_scalingMode = mode;
    refreshViews();
}

void HXImageFileImporter::imageRotationChanged(float angle)
{
    const float present = m_rotationAngle;
    registerUndo([this, present] { imageRotationChanged(present); },
                 "UNDO_SOURCE_IMAGEFILE_ROTATION");
    m_rotationAngle = angle;
    refreshViews();
}

void HXImageFileImporter::imagePathChanged(const QString& text)
{
    // The same text is a URL or a path depending on the mode. Text that is no valid URL arrives as
    // an empty one and so clears the source.
    if (m_retrievalMode == URLMode)
        fileURLChanged(urlFromText(text));
    else
        filePathChanged(text);
}

void HXImageFileImporter::filePathChanged(const QString& path)
{
    // Nothing is compared here, so even the same path adds an undo step; setPathname compares
    // before it calls.
    const QString present = m_sourceFilePath;
    registerUndo([this, present] { filePathChanged(present); }, "UNDO_SOURCE_IMAGEFILE_PATH");
    setFilePath(path);
    refreshViews();
}

void HXImageFileImporter::fileURLChanged(const QUrl& url)
{
    // The stored URL has no password, so the undo action does not capture one either.
    const QUrl present = m_sourceFileURL;
    registerUndo([this, present] { fileURLChanged(present); }, "UNDO_SOURCE_IMAGEFILE_URL");
    setFileURL(url);
    refreshViews();
}

void HXImageFileImporter::retryCountChanged(int count)
{
    // Bounding comes before the comparison, so asking for more than the maximum when it is already
    // set counts as no change.
    count = boundedRetryCount(count);
    if (count == m_retryCount) return;
    const int present = m_retryCount;
    registerUndo([this, present] { retryCountChanged(present); },
                 "UNDO_SOURCE_IMAGEFILE_RETRYCOUNT");
    m_retryCount = count;
    refreshViews();
}

// Registers the undo step for a custom size in advance, because applyImageSizeChange registers
// none. The result is a starting value in which a side of zero is filled in: 0 by 600 gives 320 by
// 600.
QSizeF HXImageFileImporter::beginCustomSize()
{
    const QString present = imageSizeStr();
    registerUndo([this, present] { imageSizeChanged(Geometry::sizeFromString(present)); },
                 "UNDO_SOURCE_IMAGEFILE_SIZE");
    const QSizeF size = imageSize();
    return QSizeF(size.width() > 0 ? size.width() : 320, size.height() > 0 ? size.height() : 240);
}

bool HXImageFileImporter::applyImageSizeChange(int width, int height)
{
    auto inRange = [](int v) {
        return v >= ImageSizes::MinimumCustomSide && v <= ImageSizes::MaximumCustomSide;
    };
    // Both sides are checked before anything is stored, so a refused size leaves the old one
    // whole.
    if (!inRange(width) || !inRange(height)) return false;
    setImageSize(QSizeF(width, height));
    refreshViews();
    return true;
}

void HXImageFileImporter::cancelImageSizeChange()
{
    refreshViews();
}

// ---- test, browse, chooser ----------------------------------------------------

void HXImageFileImporter::doTest()
{
    // Makes a single fetch without retries, whatever the retrieval mode. No data gives state -1,
    // data that does not decode gives 0 and a picture gives 1; an empty URL leaves the state
    // alone.
    if (!m_sourceFileURL.isEmpty()) {
        const URLResourceRetriever::Result fetched =
            URLResourceRetriever::fetchData(URLPasswordStore::withPassword(m_sourceFileURL),
                                            fetchLimits(), QDeadlineTimer(ImportDeadlineMs));
        if (!fetched.data)
            m_urlResourceState = -1;
        else
            m_urlResourceState = PictureDecoder::decode(*fetched.data).isNull() ? 0 : 1;
    }
    refreshViews();
    emit focusPathFieldRequested();
}

QVariantMap HXImageFileImporter::siteDictionary() const
{
    const QUrl& url = m_sourceFileURL;
    QString server = url.host();
    // QUrl answers -1 when the URL names no port, so a default port is not written out.
    if (!server.isEmpty() && url.port() != -1) server += u':' + QString::number(url.port());
    const QString user = url.userName(QUrl::FullyDecoded);
    const QString password =
        user.isEmpty() ? QString()
                       : URLPasswordStore::shared().password(url.scheme(), url.host(), user);
    // The keys of the path chooser's site dictionary.
    return {{QStringLiteral("schemeNamekey"), escapedURLString(url.scheme())},
            {QStringLiteral("serverNamekey"), escapedURLString(server)},
            {QStringLiteral("userNamekey"), escapedURLString(user)},
            {QStringLiteral("passwordkey"), escapedURLString(password)},
            {QStringLiteral("folderNamekey"), escapedURLString(url.path(QUrl::FullyDecoded))}};
}

bool HXImageFileImporter::browseRemote()
{
    // An empty URL has no scheme and is turned down here too.
    if (m_sourceFileURL.scheme() != QLatin1String("ftp")) return false;
    emit pathChooserRequested(siteDictionary(), QString());
    return true;
}

QUrl HXImageFileImporter::chosenURL(const QString& path, const QString& server, const QString& user,
                                    const QString& password)
{
    QString host;
    int port = -1;
    splitServer(unescaped(server), &host, &port);
    QUrl url;
    url.setScheme(QStringLiteral("ftp"));
    url.setHost(host, QUrl::DecodedMode);
    // splitServer gives -1 without a port and can give up to 99999, so only 1 to 65535 is passed
    // on.
    if (port > 0 && port < 65536) url.setPort(port);
    const QString plainUser = unescaped(user);
    const QString plainPassword = unescaped(password);
    // The login goes in only as a pair; with either part empty the URL names no user.
    if (!plainUser.isEmpty() && !plainPassword.isEmpty()) {
        url.setUserName(plainUser, QUrl::DecodedMode);
        url.setPassword(plainPassword, QUrl::DecodedMode);
    }
    // The chooser's path is the server's own; in an ftp URL a path of its own
    // starts after a second "/", else it is taken from the login folder.
    url.setPath(QStringLiteral("/") + (path.startsWith(u'/') ? path : QStringLiteral("/") + path),
                QUrl::DecodedMode);
    // Both "/pub/a.jpg" and "pub/a.jpg" have become "//pub/a.jpg" by now.
    return url;
}

void HXImageFileImporter::pathChooserSheetComplete(int code, const QString& path,
                                                   const QString& server, const QString& user,
                                                   const QString& password)
{
    if (code == 0) {
        const QUrl url = chosenURL(path, server, user, password);
        // A choice that makes no valid URL leaves the source as it was and sets no error.
        if (url.isValid()) fileURLChanged(url);
    } else {
        setLastError(code);
    }
    refreshViews();
}

// ---- drops --------------------------------------------------------------------

namespace {
bool offersFileNames(const QMimeData* data)
{
    if (!data || !data->hasUrls() || data->urls().isEmpty()) return false;
    // One remote URL refuses the whole drop, even though handleDrag takes only the first entry.
    for (const QUrl& url : data->urls())
        if (!url.isLocalFile()) return false;
    return true;
}
} // namespace

bool HXImageFileImporter::canHandleDrag(const QMimeData* data) const
{
    if (m_retrievalMode == URLMode) return data && data->hasUrls() && !data->urls().isEmpty();
    return offersFileNames(data);
}

void HXImageFileImporter::handleDrag(const QMimeData* data)
{
    // This check also guarantees that the list is not empty, which first() needs.
    if (!canHandleDrag(data)) return;
    if (m_retrievalMode == URLMode)
        fileURLChanged(data->urls().first());
    else
        filePathChanged(data->urls().first().toLocalFile());
}

QUrl HXImageFileImporter::urlFromText(const QString& text)
{
    // A leading slash marks a local path, which becomes a file URL. Other text is parsed strictly,
    // so malformed input gives an empty URL instead of being repaired.
    if (text.startsWith(u'/')) return QUrl::fromLocalFile(text);
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

// ---- scripting ----------------------------------------------------------------

void HXImageFileImporter::setScaling(int mode)
{
    // Values out of range are ignored, and an unchanged mode makes no undo step. The test relies
    // on ScaleNone being the lowest mode and ScaleFill the highest.
    if (mode != m_scalingMode && mode >= ScaleNone && mode <= ScaleFill) imageScalingChanged(mode);
}

void HXImageFileImporter::setRotation(float angle)
{
    // A quarter turn back is stored as 270, so both spellings compare equal. Angles such as 45 are
    // ignored without an error.
    if (angle == -90) angle = 270;
    if (angle != 0 && angle != 90 && angle != 180 && angle != 270) return;
    if (angle != m_rotationAngle) imageRotationChanged(angle);
}

QString HXImageFileImporter::pathname() const
{
    return m_sourceFilePath.isEmpty() ? text("UNDEFINED") : m_sourceFilePath;
}

void HXImageFileImporter::setPathname(const QString& path)
{
    // Expanding first lets "~/a.jpg" equal the stored full path, so setting it again adds no undo
    // step.
    const QString expanded = FilePaths::expandTilde(path);
    if (expanded != m_sourceFilePath) filePathChanged(expanded);
}

QString HXImageFileImporter::url() const
{
    return m_sourceFileURL.isEmpty() ? text("UNDEFINED")
                                     : m_sourceFileURL.toString(QUrl::EncodeSpaces);
}

void HXImageFileImporter::setUrl(const QString& text)
{
    // The stored URL carries no password, so the new one must lose its own before the two can be
    // compared.
    const QUrl url = URLPasswordStore::withoutPassword(urlFromText(text));
    if (url != m_sourceFileURL) fileURLChanged(url);
}

void HXImageFileImporter::setRetrievalMode(int mode)
{
    // An unknown mode is ignored here, whereas retrievalModeChanged would turn it into LocalFile.
    if (mode == LocalFile || mode == URLMode) retrievalModeChanged(mode);
}

// ---- copy and archive ---------------------------------------------------------

std::shared_ptr<HXImporter> HXImageFileImporter::copy() const
{
    auto other = std::shared_ptr<HXImageFileImporter>(new HXImageFileImporter(FromArchive{}));
    copyBaseInto(*other);
    other->m_retrievalMode = m_retrievalMode;
    other->m_scalingMode = m_scalingMode;
    other->m_rotationAngle = m_rotationAngle;
    other->m_sourceFilePath = m_sourceFilePath;
    // Copied as it is, because going through setFilePath would build a new record from the path
    // and lose the lead to a moved file.
    other->m_sourceFileAlias = m_sourceFileAlias;
    other->m_sourceFileURL = m_sourceFileURL;
    other->m_urlResourceState = m_urlResourceState;
    other->m_retryCount = m_retryCount;
    return other;
}

QCborMap HXImageFileImporter::encodeOwnLevel() const
{
    QCborMap level;
    if (!m_sourceFilePath.isEmpty()) level.insert(PathNameKey, m_sourceFilePath);
    if (!m_sourceFileAlias.isEmpty()) level.insert(AliasKey, m_sourceFileAlias);
    // Fully encoded text is what the strict parsing in decode can read back.
    if (!m_sourceFileURL.isEmpty())
        level.insert(URLKey, m_sourceFileURL.toString(QUrl::RemovePassword | QUrl::FullyEncoded));
    level.insert(RetrievalModeKey, m_retrievalMode);
    level.insert(ScalingModeKey, m_scalingMode);
    level.insert(RotationAngleKey, double(m_rotationAngle));
    level.insert(RetryCountKey, m_retryCount);
    return level;
}

std::shared_ptr<Archivable> HXImageFileImporter::decode(ArchiveDecoder& decoder)
{
    auto importer = std::shared_ptr<HXImageFileImporter>(new HXImageFileImporter(FromArchive{}));
    // The levels are taken in order, the base class first and then this class's own.
    importer->decodeBaseLevel(decoder.nextLevel());
    if (decoder.reader().failed()) return nullptr;
    // Kept aside because setToDefaults below resets the size to 0 by 0; it is put back at the end.
    const QSizeF size = importer->imageSize();
    const DictReader level = decoder.nextLevel();
    const auto path = level.string(PathNameKey);
    const auto alias = level.bytes(AliasKey);
    const auto urlText = level.string(URLKey);
    const auto mode = level.integer(RetrievalModeKey);
    const auto scaling = level.integer(ScalingModeKey);
    const auto angle = level.number(RotationAngleKey);
    const auto retries = level.integer(RetryCountKey);
    // One check after all the reads comes before any value is applied.
    if (decoder.reader().failed()) return nullptr;
    QUrl url;
    if (urlText) {
        url = QUrl(*urlText, QUrl::StrictMode);
        if (!url.isValid()) {
            decoder.reader().fail(QStringLiteral("%1: not a URL").arg(URLKey));
            return nullptr;
        }
    }

    importer->setToDefaults();
    if (path) importer->setFilePath(*path);
    // Must follow setFilePath, which makes a fresh alias from the path. The archived record
    // replaces it because it can still lead to a file that moved after the document was saved.
    if (alias) importer->m_sourceFileAlias = *alias;
    if (urlText) {
        // An older document's password goes to the store once the whole read is accepted.
        QString password;
        importer->m_sourceFileURL = URLPasswordStore::splitPassword(url, &password);
        if (!password.isEmpty())
            decoder.reader().deferUntilAccepted(
                [url, password] { URLPasswordStore::storePassword(url, password); });
    }
    // A missing or unknown mode reads as LocalFile.
    importer->m_retrievalMode = mode && *mode == URLMode ? URLMode : LocalFile;
    // An unknown mode is kept, not corrected; the bounds only make the narrowing to int exact.
    if (scaling)
        importer->m_scalingMode = int(qBound(qint64(INT32_MIN), *scaling, qint64(INT32_MAX)));
    // A missing or non-finite angle keeps the default of 0. An archived -90 stays -90, since only
    // setRotation maps it to 270.
    if (angle && std::isfinite(*angle))
        importer->m_rotationAngle = float(qBound(-360.0, *angle, 360.0));
    if (retries) importer->m_retryCount = boundedRetryCount(*retries);
    // The test result is not archived, so a loaded URL counts as untested until doTest runs.
    importer->m_urlResourceState = 0;
    importer->setImageSize(size);
    return importer;
}

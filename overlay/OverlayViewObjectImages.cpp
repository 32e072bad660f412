// A graphic object's picture: from a file, or fetched from a URL.

#include "overlay/OverlayViewObject.h"

#include "overlay/ImageFetcher.h"
#include "overlay/OverlayArchive.h"
#include "overlay/OverlayView.h"
#include "pipeline/CamDocument.h"
#include "pipeline/PipelineNames.h"
#include "platform/FilePaths.h"
#include "platform/Geometry.h"
#include "platform/Strings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryFile>
#include <cmath>
#include <ctime>
#include <limits>

// The stored path stays as it was typed; the tilde is expanded afresh at each use.
QString OverlayViewObject::expandedPath() const
{
    return FilePaths::expandTilde(m_objectText);
}

// Asks the reader for the size first, so an oversized picture is refused before its pixels are
// decoded. A null image stands for every failure: an empty path, a size the reader can't tell, a
// side over the limit or a decoding error. Callers test isNull() and choose the fallback
// themselves.
QImage OverlayViewObject::loadFile(const QString& path) const
{
    if (path.isEmpty()) return QImage();
    QImageReader reader(path);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > OverlayArchive::MaximumPictureSide ||
        size.height() > OverlayArchive::MaximumPictureSide)
        return QImage();
    return reader.read();
}

void OverlayViewObject::setImage(const QImage& picture)
{
    if (m_objectType != OverlayKind::Image) return;
    // A fetch still under way carries the old number, so its answer can't replace the picture set
    // here.
    ++m_sourceGeneration;
    m_fetchPending = false;
    m_pathMode = PathModeEmbedded;
    // Requested before the bounds can change and again at the end, so the area the object leaves
    // is repainted as well as the one it takes.
    setNeedsDisplay();
    m_objectImage = picture;
    fitKeepingOrigin();
    scaleToFitParentBounds();
    assertParentBounds();
    setNeedsDisplay();
}

// The current mode decides how the string is read, so the mode must be set first. URL mode blocks
// the caller until the fetch returns, unlike refreshImage(), which fetches in the background.
void OverlayViewObject::setImageByPath(const QString& pathOrURL)
{
    if (m_objectType != OverlayKind::Image) return;
    ++m_sourceGeneration;
    m_fetchPending = false;
    QImage picture;
    if (m_pathMode == PathModeFile) {
        m_objectText = pathOrURL;
        picture = loadFile(expandedPath());
    } else if (m_pathMode == PathModeURL) {
        if (!pathOrURL.isEmpty()) {
            // A string such as "/tmp/a.png" has no scheme and is taken as a local file; anything
            // else must parse as a strict URL.
            const QUrl url = pathOrURL.startsWith(QLatin1Char('/'))
                                 ? QUrl::fromLocalFile(pathOrURL)
                                 : QUrl(pathOrURL, QUrl::StrictMode);
            if (url.isValid()) {
                setImageFileURL(url);
                // m_imageFileURL holds no password, so it is put back just for the request.
                picture = ImageFetcher::shared().fetchSynchronously(
                    URLPasswordStore::withPassword(m_imageFileURL));
            }
        }
    }
    if (picture.isNull()) picture = brokenImage();
    setNeedsDisplay();
    m_objectImage = picture;
    // A picture that was resized and isn't scalable keeps its present bounds; in the other cases
    // the object is fitted to the new picture.
    if (!(m_imageWasResized && !m_scalable)) {
        fitKeepingOrigin();
        scaleToFitParentBounds();
        assertParentBounds();
        setNeedsDisplay();
    }
}

// Setting the mode it already has does nothing, not even a reload. A switch to file or URL loads
// that source at once, while a switch to embedded keeps the picture on show.
void OverlayViewObject::setPathMode(qint32 mode)
{
    if (m_objectType != OverlayKind::Image || mode == m_pathMode) return;
    m_pathMode = mode;
    ++m_sourceGeneration;
    m_fetchPending = false;
    if (mode == PathModeFile)
        setImageByPath(m_objectText);
    else if (mode == PathModeURL)
        setImageByPath(m_imageFileURL.isEmpty() ? m_objectText
                                                : m_imageFileURL.toString(QUrl::FullyEncoded));
}

// The password is stripped before the comparison, so a URL that differs in its password alone
// counts as the same source and leaves a running fetch valid.
void OverlayViewObject::setImageFileURL(const QUrl& url)
{
    const QUrl bare = url.isEmpty() ? QUrl() : URLPasswordStore::withoutPassword(url);
    if (bare == m_imageFileURL) return;
    m_imageFileURL = bare;
    ++m_sourceGeneration;
    m_fetchPending = false;
}

// With nothing set it returns a localized prompt instead of an empty string, so the result is for
// display and can't be taken for a usable path.
QString OverlayViewObject::pathString() const
{
    if (m_pathMode == PathModeFile)
        return m_objectText.isEmpty() ? Strings::localized(QStringLiteral("PATH_NAME_EDIT2"))
                                      : m_objectText;
    if (m_pathMode == PathModeURL)
        return m_imageFileURL.isEmpty() ? Strings::localized(QStringLiteral("URL_STR_EDIT"))
                                        : m_imageFileURL.toString(QUrl::EncodeSpaces);
    return QString();
}

// Loads the source again and leaves the bounds alone. A file is read before the method returns; a
// URL is answered later through imageRetrieved().
void OverlayViewObject::refreshImage()
{
    if (m_objectType != OverlayKind::Image) return;
    QImage picture;
    if (m_pathMode == PathModeFile) {
        const QString path = expandedPath();
        // The copy keeps the suffix, which the image reader can use as a hint to the format.
        const QString suffix = QFileInfo(path).suffix();
        // A private copy, so a file being rewritten is never read half-way.
        for (int attempt = 0; attempt < 5 && picture.isNull() && !path.isEmpty(); ++attempt) {
            QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/overlay-XXXXXX") +
                                (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix));
            if (!copy.open()) continue;
            QFile source(path);
            if (!source.open(QIODevice::ReadOnly)) continue;
            // One byte beyond the limit is requested, so a file that is too large shows itself by
            // the count without being read whole.
            const QByteArray bytes = source.read(qint64(ImageFetcher::MaximumBytes) + 1);
            if (bytes.size() > ImageFetcher::MaximumBytes || copy.write(bytes) != bytes.size())
                continue;
            // loadFile() opens the copy by name, so buffered bytes must have reached the file by
            // then.
            copy.flush();
            picture = loadFile(copy.fileName());
        }
    } else if (m_pathMode == PathModeURL && !m_imageFileURL.isEmpty()) {
        // One fetch at a time: further refreshes return until the answer arrives or the source
        // changes, which clears the flag.
        if (m_fetchPending) return;
        m_fetchPending = true;
        const quint64 generation = m_sourceGeneration;
        std::weak_ptr<OverlayViewObject> weak = weak_from_this();
        QObject* context = m_parentView ? static_cast<QObject*>(m_parentView.data())
                                        : QCoreApplication::instance();
        ImageFetcher::shared().fetchAsynchronously(
            URLPasswordStore::withPassword(m_imageFileURL), context,
            [weak, generation](const QImage& result) {
                // The weak pointer lets the object go away during the fetch. If the fetch began at
                // generation 7 and the source is now at 8, the answer is dropped and
                // m_fetchPending stays as it is, since it may belong to a newer fetch.
                const auto self = weak.lock();
                // An answer for a source that has changed since is dropped.
                if (!self || self->m_sourceGeneration != generation) return;
                self->m_fetchPending = false;
                self->imageRetrieved(result);
            });
        return;
    }
    if (picture.isNull()) picture = brokenImage();
    setNeedsDisplay();
    m_objectImage = picture;
}

// Names the file or URL when there is one and falls back to a general message when it is empty.
// Embedded pictures log nothing.
void OverlayViewObject::logRetrievalFailure() const
{
    CamDocument* document = m_parentView ? m_parentView->document() : nullptr;
    if (!document) return;
    if (m_pathMode == PathModeFile && !m_objectText.isEmpty())
        document->postLog(
            Strings::localized(QStringLiteral("LOCAL_IMAGE_RETRIEVAL_ERR")).arg(m_objectText));
    else if (m_pathMode == PathModeURL && !m_imageFileURL.isEmpty())
        document->postLog(Strings::localized(QStringLiteral("URL_IMAGE_RETRIEVAL_ERR"))
                              .arg(m_imageFileURL.toDisplayString(QUrl::RemovePassword)));
    else if (m_pathMode == PathModeFile || m_pathMode == PathModeURL)
        document->postLog(Strings::localized(QStringLiteral("IMAGE_RETRIEVAL_ERR")));
}

// A failed background fetch keeps the picture already shown and adds a log line; a failed file
// refresh shows the broken image instead.
void OverlayViewObject::imageRetrieved(const QImage& picture)
{
    if (!m_parentView || m_objectType != OverlayKind::Image) return;
    if (!picture.isNull())
        m_objectImage = picture;
    else
        logRetrievalFailure();
    setNeedsDisplay();
}

// Notifications about other documents are ignored by comparing the sender with the view's own
// document.
void OverlayViewObject::onlineOrActiveStateChanged(const Notification& notification)
{
    if (m_objectType != OverlayKind::Sensor || !m_parentView) return;
    const CamDocument* document = m_parentView->document();
    if (document && notification.object == document) resetSensor();
}

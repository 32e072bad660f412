/*
 * Feeds pictures one by one into a movie file in the document's temporary folder, and also writes
 * one-frame previews, handles settings changes with undo, and archives the composer. The first
 * composed picture opens the movie through the exporter, and later ones append to it until a
 * rename, reset, clear or new exporter ends it. The open flag, the movie path and the
 * provisional-frame record describe the exporter's open movie, so they are dropped together
 * whenever that movie goes. While the document is offline each frame is provisional: the next
 * compose takes it out before adding its own.
 */
#include "media/MovieFileComposer.h"

#include "media/ImageFileComposer.h"
#include "pipeline/CamDocument.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/PipelineNames.h"
#include "platform/Beep.h"
#include "platform/Strings.h"
#include "platform/UndoManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <cstdio>

MovieFileComposer::MovieFileComposer()
{
    setToDefaults();
}

MovieFileComposer::~MovieFileComposer()
{
    // Closed before the removal below, because an exporter shared with another owner would outlive
    // the reset and keep the file open.
    if (m_imageExporter && m_movieIsOpen) m_imageExporter->closeMovie();
    m_imageExporter.reset();
    // The movie lives as long as its composer; only a file of the folder is removed.
    if (!m_movieFilePath.isEmpty()) QFile::remove(m_movieFilePath);
}

void MovieFileComposer::setToDefaults()
{
    // Other methods use the exporter without a null check, so it is made here, from the
    // constructor, before anything else can run.
    if (!m_imageExporter) m_imageExporter = std::make_shared<MovieExporter>();
    setFileName(DefaultFileName);
}

void MovieFileComposer::activate()
{
    // Storing the completed name goes through setFileName, so a name that changes here also ends a
    // running movie.
    const QString named = m_imageExporter->fileNameWithExtension(m_fileName);
    if (named != m_fileName) setFileName(named);
}

// Drops only this class's record of the movie; it neither closes the exporter nor deletes the
// file. With the path cleared, the destructor has no file to remove, and the next composeImage
// opens a movie again.
void MovieFileComposer::forgetMovie()
{
    m_movieIsOpen = false;
    m_lastComposeWasOffline = false;
    m_movieFilePath.clear();
}

void MovieFileComposer::reset()
{
    m_imageExporter->closeMovie();
    forgetMovie();
}

// An empty name stands for the default. An invalid name changes nothing, and an unchanged name
// returns before the movie is touched, so setting the same name again does not interrupt a
// recording.
bool MovieFileComposer::setFileName(const QString& name)
{
    const QString chosen = name.isEmpty() ? DefaultFileName : name;
    if (!ImageFileComposer::isValidFileName(chosen)) return false;
    if (chosen == m_fileName) return true;
    m_fileName = chosen;
    if (m_movieIsOpen) {
        // The old movie's file stays in the folder: the same name goes on with it later.
        m_imageExporter->closeMovie();
    }
    forgetMovie();
    return true;
}

void MovieFileComposer::setImageExporter(std::shared_ptr<MovieExporter> exporter)
{
    // Ignoring null keeps the rule that an exporter is always present.
    if (!exporter) return;
    // The old writer closes its movie as it goes.
    m_imageExporter = std::move(exporter);
    forgetMovie();
}

QString MovieFileComposer::movieName() const
{
    return m_imageExporter->fileNameWithExtension(m_fileName);
}

// Gives no path when there is no document, no temporary folder or no valid name. QDir::filePath
// returns an absolute name unchanged, so the directory of the result is compared as well, not just
// the name.
std::optional<QString> MovieFileComposer::pathInFolder(const QString& name)
{
    CamDocument* doc = document();
    if (!doc) return std::nullopt;
    const QString folder = doc->temporaryDirectory();
    if (folder.isEmpty() || !ImageFileComposer::isValidFileName(name)) return std::nullopt;
    const QString path = QDir(folder).filePath(name);
    // Every file this composer writes or deletes lies in the document's own folder.
    if (QFileInfo(path).absoluteDir() != QDir(folder)) return std::nullopt;
    return path;
}

// A failure reported with code 0 would read as no error, so it becomes WriteFailed.
void MovieFileComposer::recordError(qint32 code)
{
    setLastError(code != 0 ? code : ComposerError::WriteFailed);
}

// Returns the same movie path for each picture, since the file grows in place. Suppose the last
// insert is (0, 600) and an offline frame then goes in at (600, 600): the next call deletes 600
// units at 600, puts (0, 600) back and only then adds its picture. A null picture returns nothing
// and sets no error.
std::optional<QStringList> MovieFileComposer::composeImage(const QImage& image)
{
    if (image.isNull()) return std::nullopt;
    MovieExporter& writer = *m_imageExporter;
    // The writer may have lost the movie (a flattened file it could not open again).
    if (m_movieIsOpen && !writer.canDispose()) forgetMovie();
    if (!m_movieIsOpen) {
        const auto path = pathInFolder(movieName());
        if (!path) {
            setLastError(ComposerError::FolderMissing);
            return std::nullopt;
        }
        if (!writer.openMovieFileAtPath(*path)) {
            recordError(writer.lastError());
            return std::nullopt;
        }
        // Recorded only after the open succeeds: a failed open is tried again with the next
        // picture, and the destructor never removes a file that was not opened here.
        m_movieIsOpen = true;
        m_movieFilePath = *path;
    }
    if (m_lastComposeWasOffline) {
        // Compressed frames can depend on the one before, so the sequence ends first; the next
        // picture then does not build on the frame being removed.
        writer.resetImageSequence();
        writer.deleteTrackSegmentAt(m_lastComposeInsertPt, m_lastComposeDuration);
        writer.setLastTrackInsert(m_insertPtBeforeProvisional, m_insertDurationBeforeProvisional);
        m_lastComposeWasOffline = false;
    }
    CamDocument* doc = document();
    // Without a document the frame counts as offline and is therefore provisional.
    const bool offline = !doc || !doc->online();
    if (offline) {
        m_lastComposeWasOffline = true;
        // Saved before the frame is added, because adding it replaces the exporter's last insert.
        m_insertPtBeforeProvisional = writer.lastTrackInsertPoint();
        m_insertDurationBeforeProvisional = writer.lastTrackInsertDuration();
    }
    // A provisional frame goes to the end, past the limit if need be, so taking
    // it out again leaves an overwrite ring in its order.
    if (!writer.addImageFrame(image, !offline)) {
        // No frame went in, so there is nothing to take out. Left set, the flag would make the
        // next call delete the segment of an earlier frame, which the insert fields still
        // describe.
        m_lastComposeWasOffline = false;
        recordError(writer.lastError());
        return std::nullopt;
    }
    m_lastComposeInsertPt = writer.lastTrackInsertPoint();
    m_lastComposeDuration = writer.lastTrackInsertDuration();
    return QStringList{m_movieFilePath};
}

// Writes the picture to a work file and renames it when complete, so the preview name never shows
// a half-written movie. For the movie name "clip.mov" the work file is "~~clip.mov" and the
// preview "~clip.mov". The record of the open movie is not touched.
std::optional<QStringList> MovieFileComposer::composePreview(const QImage& image)
{
    if (image.isNull()) return std::nullopt;
    const QString name = movieName();
    const auto preview = pathInFolder(QLatin1Char('~') + name);
    const auto work = pathInFolder(QStringLiteral("~~") + name);
    if (!preview || !work) {
        setLastError(ComposerError::FolderMissing);
        return std::nullopt;
    }
    // The old preview goes first, so after a failure it cannot be taken for the new one.
    QFile::remove(*preview);
    QFile::remove(*work);
    if (!m_imageExporter->exportImage(image, *work)) {
        recordError(m_imageExporter->lastError());
        QFile::remove(*work);
        return std::nullopt;
    }
    // Both names lie in one folder, so this is a plain rename without copying; unlike
    // QFile::rename, the POSIX call replaces an existing target.
    if (::rename(QFile::encodeName(*work).constData(), QFile::encodeName(*preview).constData()) !=
        0) {
        setLastError(ComposerError::WriteFailed);
        QFile::remove(*work);
        return std::nullopt;
    }
    return QStringList{*preview};
}

// With no movie open this is the path the next one would get, and a file need not exist there yet.
std::optional<QStringList> MovieFileComposer::imageFileNames()
{
    if (m_movieIsOpen && !m_movieFilePath.isEmpty()) return QStringList{m_movieFilePath};
    const auto path = pathInFolder(movieName());
    if (!path) return std::nullopt;
    return QStringList{*path};
}

void MovieFileComposer::prepareForUpload()
{
    MovieExporter& writer = *m_imageExporter;
    // No open movie means nothing to flatten.
    if (!writer.canDispose()) return;
    // A movie that cannot be flattened is still delivered: the file on disk plays.
    if (!writer.flattenInPlace()) {
        if (CamDocument* doc = document())
            doc->postLog(Strings::localized(QStringLiteral("LOG_MOVIE_FLATTEN_FAILED"))
                             .arg(messageForError(writer.lastError())));
    }
}

QString MovieFileComposer::displayName() const
{
    return Strings::localized(QStringLiteral("COMPOSER_MOVIE_FILE"));
}

// Without a document the change still happens but cannot be undone. The undo entry can outlive the
// composer, so it holds a guarded pointer and does nothing once the composer is gone.
void MovieFileComposer::registerUndo(std::function<void(MovieFileComposer&)> undo)
{
    CamDocument* doc = document();
    if (!doc) return;
    QPointer<MovieFileComposer> self(this);
    doc->undoManager().registerUndo(this, [self, undo = std::move(undo)] {
        if (self) undo(*self);
    });
}

void MovieFileComposer::setUndoActionName(const QString& key)
{
    if (CamDocument* doc = document()) doc->undoManager().setActionName(Strings::localized(key));
}

// Undo calls the same public action with the old value, and that call registers the value it
// replaces, which gives redo. Changing a size limit from 512 to 100 registers
// limitSizeChanged(512); running it registers limitSizeChanged(100). The old value must be read
// before the setter runs.
template <class T, class Get, class Set>
void MovieFileComposer::changeSetting(T value, Get get, Set set,
                                      void (MovieFileComposer::*action)(T), const char* undoKey)
{
    MovieExporter& writer = *m_imageExporter;
    const T previous = (writer.*get)();
    registerUndo([previous, action](MovieFileComposer& c) { (c.*action)(previous); });
    (writer.*set)(value);
    refreshViews();
    setUndoActionName(QString::fromLatin1(undoKey));
}

bool MovieFileComposer::fileNameChanged(const QString& name)
{
    // Checked before registering, so a refused name leaves no undo step behind.
    if (!ImageFileComposer::isValidFileName(name.isEmpty() ? DefaultFileName : name)) return false;
    const QString previous = m_fileName;
    registerUndo([previous](MovieFileComposer& c) { c.fileNameChanged(previous); });
    setFileName(name);
    refreshViews();
    setUndoActionName(QStringLiteral("UNDO_FORMAT_FILENAME"));
    return true;
}

void MovieFileComposer::limitSwitchChanged(bool enabled)
{
    changeSetting<bool>(enabled, &MovieExporter::limitEnabled, &MovieExporter::setLimitEnabled,
                        &MovieFileComposer::limitSwitchChanged, "UNDO_FORMAT_LIMITS");
}

// Returns whether anything changed, and choosing the current type adds no undo step. The bool
// result does not fit the void action that changeSetting takes, so the steps are written out here.
bool MovieFileComposer::limitTypeChanged(int type)
{
    if (type == m_imageExporter->limitType()) return false;
    const int previous = m_imageExporter->limitType();
    registerUndo([previous](MovieFileComposer& c) { c.limitTypeChanged(previous); });
    m_imageExporter->setLimitType(type);
    refreshViews();
    setUndoActionName(QStringLiteral("UNDO_FORMAT_LIMITS"));
    return true;
}

void MovieFileComposer::limitSizeChanged(float size)
{
    changeSetting<float>(size, &MovieExporter::limitSize, &MovieExporter::setLimitSize,
                         &MovieFileComposer::limitSizeChanged, "UNDO_FORMAT_LIMITS");
}

// Only the unit changes: a limit of 512 stays 512 and is then read in the new unit.
void MovieFileComposer::limitSizeUnitsChanged(int units)
{
    changeSetting<int>(units, &MovieExporter::limitSizeUnits, &MovieExporter::setLimitSizeUnits,
                       &MovieFileComposer::limitSizeUnitsChanged, "UNDO_FORMAT_LIMITS");
}

void MovieFileComposer::limitDurationChanged(float duration)
{
    changeSetting<float>(duration, &MovieExporter::limitDuration, &MovieExporter::setLimitDuration,
                         &MovieFileComposer::limitDurationChanged, "UNDO_FORMAT_LIMITS");
}

void MovieFileComposer::limitDurationUnitsChanged(int units)
{
    changeSetting<int>(units, &MovieExporter::limitDurationUnits,
                       &MovieExporter::setLimitDurationUnits,
                       &MovieFileComposer::limitDurationUnitsChanged, "UNDO_FORMAT_LIMITS");
}

// Takes effect as online frames are added; provisional frames skip the action.
void MovieFileComposer::limitActionChanged(int action)
{
    changeSetting<int>(action, &MovieExporter::limitAction, &MovieExporter::setLimitAction,
                       &MovieFileComposer::limitActionChanged, "UNDO_FORMAT_LIMITS");
}

void MovieFileComposer::webOptimizeChanged(bool on)
{
    changeSetting<bool>(on, &MovieExporter::webOptimize, &MovieExporter::setWebOptimize,
                        &MovieFileComposer::webOptimizeChanged, "UNDO_FORMAT_WEBOPTIMIZE");
}

void MovieFileComposer::deliverCompleteChanged(bool on)
{
    changeSetting<bool>(on, &MovieExporter::deliverComplete, &MovieExporter::setDeliverComplete,
                        &MovieFileComposer::deliverCompleteChanged, "UNDO_FORMAT_DELIVERCOMPLETE");
}

void MovieFileComposer::allowPermutationsChanged(bool on)
{
    changeSetting<bool>(on, &MovieExporter::allowPermutations, &MovieExporter::setAllowPermutations,
                        &MovieFileComposer::allowPermutationsChanged,
                        "UNDO_FORMAT_ALLOWPERMUTATIONS");
}

void MovieFileComposer::changeSettings(const QCborMap& settings)
{
    MovieExporter& writer = *m_imageExporter;
    // The whole dictionary is saved, not just the incoming keys, because decoding leaves absent
    // keys alone and undo has to restore each one that changed.
    const QCborMap previous = writer.encodeInDictionary();
    registerUndo([previous](MovieFileComposer& c) { c.changeSettings(previous); });
    // Compared after decoding, so a change that leaves the encoder settings equal lets the running
    // sequence go on.
    const EncoderSettings before = writer.encoderSettings();
    writer.decodeFromDictionary(settings);
    // New compression settings begin with the next sequence.
    if (!(writer.encoderSettings() == before)) writer.resetImageSequence();
    refreshViews();
    setUndoActionName(QStringLiteral("UNDO_FORMAT_FORMATOPTIONS"));
}

// Refuses with a beep while the destination stage is transferring, as the movie may be what is
// being sent. Without a document, or without a destination stage of the expected type, the clear
// goes ahead.
bool MovieFileComposer::doClearMovie()
{
    CamDocument* doc = document();
    if (doc) {
        const auto* destination = dynamic_cast<HXDestinationStage*>(
            doc->stageWithName(Strings::localized(TabLabel::Destination)));
        if (destination && destination->transferInProgress()) {
            Beep::beep();
            return false;
        }
    }
    m_imageExporter->closeAndDisposeMovie();
    forgetMovie();
    refreshViews();
    return true;
}

bool MovieFileComposer::setFilename(const QString& name)
{
    // The current name succeeds without an undo step; any other goes through the undoable path,
    // unlike setFileName.
    if (name == m_fileName) return true;
    return fileNameChanged(name);
}

// The copy takes the name and settings but not the open movie or its path, so destroying an unused
// copy leaves this composer's file in place.
std::shared_ptr<HXComposer> MovieFileComposer::copy() const
{
    auto other = std::make_shared<MovieFileComposer>();
    copyBaseInto(*other);
    other->m_fileName = m_fileName;
    other->m_imageExporter = MovieExporter::withSettingsOf(*m_imageExporter);
    return other;
}

// Adds its own map after the base class's levels. Only the name and exporter settings are stored
// here; the open movie and the provisional frame are not.
void MovieFileComposer::encodeLevels(QCborArray& levels) const
{
    HXComposer::encodeLevels(levels);
    QCborMap own;
    if (!m_fileName.isNull()) own.insert(FileNameKey, m_fileName);
    if (m_imageExporter) own.insert(ExporterConfigKey, Archive::encodeObject(*m_imageExporter));
    levels.append(own);
}

std::shared_ptr<Archivable> MovieFileComposer::decode(ArchiveDecoder& decoder)
{
    const DictReader level = decoder.nextLevel();
    const auto name = level.string(FileNameKey);
    const auto exporter = level.object<MovieExporter>(ExporterConfigKey);
    // Wrongly typed values and a broken nested exporter are recorded in the reader, so one check
    // after both reads covers them.
    if (decoder.reader().failed()) return nullptr;
    // Tested here because setFileName would only return false and leave the default name in place,
    // hiding the bad archive. An empty name passes and becomes the default.
    if (name && !name->isEmpty() && !ImageFileComposer::isValidFileName(*name)) {
        decoder.reader().fail(QStringLiteral("%1.%2: “%3” is not a file name: it names a folder or "
                                             "lies outside the document's temporary folder")
                                  .arg(decoder.className(), FileNameKey, *name));
        return nullptr;
    }
    auto composer = std::make_shared<MovieFileComposer>();
    if (name) composer->setFileName(*name);
    // Without an archived exporter the one made by the constructor stays.
    if (exporter) composer->setImageExporter(exporter);
    return composer;
}

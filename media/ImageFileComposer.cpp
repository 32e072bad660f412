/*
 * Turns a picture into one still-image file in the document's temporary folder and makes the
 * file's name, format and colour option undoable. A compose call derives the name from the stored
 * name and the exporter's format, joins it to the folder and hands picture and path to the
 * exporter, which does the writing. The exporter object holds the format and its settings, while
 * this class keeps just the name. Editor actions register their inverse before they change
 * anything; the scripting setters compare first and then go through those same actions.
 */
#include "media/ImageFileComposer.h"

#include "pipeline/CamDocument.h"
#include "platform/Strings.h"
#include "platform/UndoManager.h"

#include <QFileInfo>
#include <QPointer>

ImageFileComposer::ImageFileComposer() { setToDefaults(); }

ImageFileComposer::~ImageFileComposer() = default;

void ImageFileComposer::setToDefaults()
{
    // Created just once, so a later reset keeps the same exporter object and changes its format.
    // From here on the pointer is never null, which the other methods rely on when they use it
    // unchecked.
    if (!m_imageExporter) m_imageExporter = std::make_shared<Exporter>();
    m_fileName = DefaultFileName;
    m_imageExporter->setActiveExporter(Exporter::DefaultFormat);
}

void ImageFileComposer::activate()
{
    // Brings the stored name in line with the extension rule, without registering an undo step.
    const QString named = m_imageExporter->fileNameWithExtension(m_fileName);
    if (named != m_fileName) m_fileName = named;
}

bool ImageFileComposer::isValidFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) &&
           name != QLatin1String(".") && name != QLatin1String("..");
}

bool ImageFileComposer::setFileName(const QString& name)
{
    // Empty is tested before validity because isValidFileName refuses an empty name, while here it
    // means a return to the default.
    if (name.isEmpty()) {
        m_fileName = DefaultFileName;
        return true;
    }
    if (!isValidFileName(name)) return false;
    m_fileName = name;
    return true;
}

void ImageFileComposer::setImageExporter(std::shared_ptr<Exporter> exporter)
{
    // A null exporter is ignored, so the current one stays and the pointer keeps its never-null
    // rule.
    if (exporter) m_imageExporter = std::move(exporter);
}

QString ImageFileComposer::outputName() { return m_imageExporter->fileNameWithExtension(m_fileName); }

std::optional<QString> ImageFileComposer::outputPath(const QString& name)
{
    // A composer outside a document has no folder to write to; callers see the same empty result
    // as for a missing folder or a bad name.
    CamDocument* doc = document();
    if (!doc) return std::nullopt;
    const QString folder = doc->temporaryDirectory();
    // The name is one path component, so the file lies in the folder itself.
    if (folder.isEmpty() || !isValidFileName(name)) return std::nullopt;
    return folder + QLatin1Char('/') + name;
}

std::optional<QStringList> ImageFileComposer::composeImageToFile(const QImage& image, const QString& path)
{
    // A null picture yields no file and leaves the last error untouched, unlike a failed export.
    if (image.isNull()) return std::nullopt;
    if (m_imageExporter->exportImage(image, path)) return QStringList{path};
    // The exporter may fail without giving a code. Zero is then replaced by WriteFailed, so the
    // recorded error is not mistaken for success.
    const qint32 code = m_imageExporter->lastExportError();
    setLastError(code != 0 ? code : ComposerError::WriteFailed);
    return std::nullopt;
}

std::optional<QStringList> ImageFileComposer::composeImage(const QImage& image)
{
    if (image.isNull()) return std::nullopt;
    const auto path = outputPath(outputName());
    if (!path) {
        setLastError(ComposerError::FolderMissing);
        return std::nullopt;
    }
    return composeImageToFile(image, *path);
}

std::optional<QStringList> ImageFileComposer::composePreview(const QImage& image)
{
    if (image.isNull()) return std::nullopt;
    // The leading tilde gives the preview its own file, so it does not overwrite the composed one:
    // "camfile.jpg" is previewed as "~camfile.jpg".
    const auto path = outputPath(QLatin1Char('~') + outputName());
    if (!path) {
        setLastError(ComposerError::FolderMissing);
        return std::nullopt;
    }
    return composeImageToFile(image, *path);
}

std::optional<QStringList> ImageFileComposer::imageFileNames()
{
    // Answers where composeImage would write; whether the file exists is not checked, and no error
    // is set when there is no path.
    const auto path = outputPath(outputName());
    if (!path) return std::nullopt;
    return QStringList{*path};
}

QString ImageFileComposer::displayName() const { return Strings::localized(QStringLiteral("COMPOSER_IMAGE_FILE")); }

void ImageFileComposer::registerUndo(std::function<void(ImageFileComposer&)> undo)
{
    CamDocument* doc = document();
    if (!doc) return;
    // The stored action can outlive this composer. The QPointer turns null when the object is
    // destroyed, and the action then does nothing.
    QPointer<ImageFileComposer> self(this);
    doc->undoManager().registerUndo(this, [self, undo = std::move(undo)] {
        if (self) undo(*self);
    });
}

void ImageFileComposer::setUndoActionName(const QString& key)
{
    if (CamDocument* doc = document()) doc->undoManager().setActionName(Strings::localized(key));
}

void ImageFileComposer::fileFormatChange(const QString& formatName)
{
    // Must be read before the format is set. Undo calls this same method with the old format,
    // which registers the opposite step in turn and so provides redo. The name is not captured:
    // undo applies the extension rule again to the name held at that time.
    const QString previous = m_imageExporter->activeExporterName();
    registerUndo([previous](ImageFileComposer& c) { c.fileFormatChange(previous); });
    m_imageExporter->setActiveExporter(formatName);
    m_fileName = m_imageExporter->fileNameWithExtension(m_fileName);
    refreshViews();
    setUndoActionName(QStringLiteral("UNDO_FORMAT_FILEFORMAT"));
}

void ImageFileComposer::fileFormatOptions(const QByteArray& settings)
{
    // The settings the format holds now, so undo restores them even when none were recorded.
    const QByteArray previous = m_imageExporter->currentConfig();
    registerUndo([previous](ImageFileComposer& c) { c.fileFormatOptions(previous); });
    m_imageExporter->setConfig(settings);
    m_imageExporter->applyConfig();
    refreshViews();
    setUndoActionName(QStringLiteral("UNDO_FORMAT_FORMATOPTIONS"));
}

bool ImageFileComposer::fileNameChanged(const QString& name)
{
    // Refused before anything is registered, so a bad name leaves no empty undo step. An empty
    // name passes, as setFileName turns it into the default.
    if (!name.isEmpty() && !isValidFileName(name)) return false;
    const QString previous = m_fileName;
    registerUndo([previous](ImageFileComposer& c) { c.fileNameChanged(previous); });
    setFileName(name);
    refreshViews();
    setUndoActionName(QStringLiteral("UNDO_FORMAT_FILENAME"));
    return true;
}

void ImageFileComposer::colorSyncChanged(bool embed)
{
    // Captured by value before the change, since the exporter holds just the current flag.
    const bool previous = m_imageExporter->usesColorSync();
    registerUndo([previous](ImageFileComposer& c) { c.colorSyncChanged(previous); });
    m_imageExporter->setUsesColorSync(embed);
    refreshViews();
    setUndoActionName(QStringLiteral("UNDO_FORMAT_COLORSYNC"));
}

bool ImageFileComposer::setFilename(const QString& name)
{
    // Without this test, a script that sets the present name would add an undo step that changes
    // nothing.
    if (name == m_fileName) return true;
    return fileNameChanged(name);
}

QString ImageFileComposer::fileFormat() const { return m_imageExporter->activeExporterName(); }

void ImageFileComposer::setFileFormat(const QString& formatName)
{
    if (formatName == fileFormat()) return;
    fileFormatChange(formatName);
}

bool ImageFileComposer::embedColorSync() const { return m_imageExporter->usesColorSync(); }

void ImageFileComposer::setEmbedColorSync(bool embed)
{
    if (embed == embedColorSync()) return;
    colorSyncChanged(embed);
}

QStringList ImageFileComposer::availableFormats() const { return m_imageExporter->exporterNames(); }

std::shared_ptr<HXComposer> ImageFileComposer::copy() const
{
    // The new composer starts with defaults, which the lines below replace.
    auto other = std::make_shared<ImageFileComposer>();
    copyBaseInto(*other);
    other->m_fileName = m_fileName;
    // A separate exporter is built from the dictionary; sharing the pointer would let a format
    // change in the copy alter this composer too.
    other->m_imageExporter = std::make_shared<Exporter>(m_imageExporter->dictionary());
    return other;
}

void ImageFileComposer::encodeLevels(QCborArray& levels) const
{
    // The base class writes first and this class's map is appended after it, so the array runs
    // from base to derived.
    HXComposer::encodeLevels(levels);
    QCborMap own;
    if (!m_fileName.isNull()) own.insert(FileNameKey, m_fileName);
    if (m_imageExporter) own.insert(ExporterConfigKey, Archive::encodeObject(*m_imageExporter));
    levels.append(own);
}

std::shared_ptr<Archivable> ImageFileComposer::decode(ArchiveDecoder& decoder)
{
    const DictReader level = decoder.nextLevel();
    const auto name = level.string(FileNameKey);
    const auto exporter = level.object<Exporter>(ExporterConfigKey);
    // Covers a failure while reading either value; nothing is built from a half-read level.
    if (decoder.reader().failed()) return nullptr;
    // The rule of setFileName is applied to archived names as well, but here a bad name fails the
    // whole decode with a message instead of being skipped. An empty name passes and becomes the
    // default.
    if (name && !name->isEmpty() && !isValidFileName(*name)) {
        decoder.reader().fail(QStringLiteral("%1.%2: “%3” is not a file name: it names a folder or "
                                             "lies outside the document's temporary folder")
                                  .arg(decoder.className(), FileNameKey, *name));
        return nullptr;
    }
    auto composer = std::make_shared<ImageFileComposer>();
    // The result can be ignored because the name was checked above. A missing name or exporter
    // keeps the constructor's default.
    if (name) composer->setFileName(*name);
    if (exporter) composer->setImageExporter(exporter);
    return composer;
}

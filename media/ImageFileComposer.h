#pragma once
// The composer that writes the document's picture as one still-image file in
// the document's temporary folder, under a name whose extension follows the
// chosen format.

#include "media/Exporter.h"
#include "pipeline/HXComposer.h"

#include <memory>

class ImageFileComposer : public HXComposer
{
    Q_OBJECT
public:
    static inline const QString DefaultFileName = QStringLiteral("camfile.jpg");
    static inline const QString FileNameKey = QStringLiteral("fileNamekey");
    static inline const QString ExporterConfigKey = QStringLiteral("exporterConfigkey");

    ImageFileComposer();
    ~ImageFileComposer() override;

    void setToDefaults();
    void activate() override;

    // A file name is one path component: no "/", no NUL, neither "." nor "..".
    static bool isValidFileName(const QString& name);

    QString fileName() const { return m_fileName; }
    // Refuses a name that is not one path component; an empty name becomes the default.
    bool setFileName(const QString& name);
    Exporter* imageExporter() const { return m_imageExporter.get(); }
    void setImageExporter(std::shared_ptr<Exporter> exporter);

    // Writes the picture to the path; a one-element list, or none on failure.
    std::optional<QStringList> composeImageToFile(const QImage& image, const QString& path);
    std::optional<QStringList> composeImage(const QImage& image) override;
    std::optional<QStringList> composePreview(const QImage& image) override;
    std::optional<QStringList> imageFileNames() override;
    QString displayName() const override;

    // The editor's actions; each registers its inverse and names the undo step.
    void fileFormatChange(const QString& formatName);
    void fileFormatOptions(const QByteArray& settings);
    // False, with nothing changed, for a name that is not one path component.
    bool fileNameChanged(const QString& name);
    void colorSyncChanged(bool embed);

    // Scripting properties; setting the present value does nothing.
    QString filename() const { return m_fileName; }
    bool setFilename(const QString& name);
    QString fileFormat() const;
    void setFileFormat(const QString& formatName);
    bool embedColorSync() const;
    void setEmbedColorSync(bool embed);
    QStringList availableFormats() const;

    std::shared_ptr<HXComposer> copy() const override;
    void encodeLevels(QCborArray& levels) const override;
    static std::shared_ptr<Archivable> decode(ArchiveDecoder& decoder);

private:
    // The name written: the stored name under the extension rule.
    QString outputName();
    // The temporary folder joined with `name`, or none without a folder.
    std::optional<QString> outputPath(const QString& name);
    // Registers `undo` on the document's undo manager, when there is a document.
    void registerUndo(std::function<void(ImageFileComposer&)> undo);
    void setUndoActionName(const QString& key);

    std::shared_ptr<Exporter> m_imageExporter;
    QString m_fileName;
};

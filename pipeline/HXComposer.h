#pragma once
// Base of the encoders the format stage offers: each turns the document's
// picture into the files to deliver and answers the delivery questions.

#include "platform/Archive.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class CamDocument;
class HXFormatStage;

// Error codes the composers set; their texts are in the "Composer" table.
namespace ComposerError {
constexpr qint32 FolderMissing = -43; // no temporary folder to write into
constexpr qint32 WriteFailed = -36;   // the file could not be written
constexpr qint32 BadPicture = -50;    // the picture cannot be encoded in the format
} // namespace ComposerError

class HXComposer : public QObject, public Archivable
{
    Q_OBJECT
public:
    static inline const QString StringsTable = QStringLiteral("Composer");

    HXComposer();
    ~HXComposer() override;

    // The document whose picture is composed; not owned.
    CamDocument* document() const { return m_parentDocument; }
    void setDocument(CamDocument* document) { m_parentDocument = document; }
    // The format stage that lists this composer; not owned.
    HXFormatStage* container() const { return m_container; }
    void setContainer(HXFormatStage* container) { m_container = container; }

    // Sent each time the composer becomes the current one, after setDocument.
    virtual void activate() {}
    // Sent when the document's canvas size changed.
    virtual void reset() {}

    qint32 lastError() const { return m_lastError; }
    void setLastError(qint32 code) { m_lastError = code; }
    void clearLastError() { setLastError(0); }
    // The "Composer" table's text of "Error Code: <code>", or that key itself.
    virtual QString messageForError(qint32 code) const;

    // Encodes the picture; the paths written, or none when nothing was written.
    virtual std::optional<QStringList> composeImage(const QImage& image) { return std::nullopt; }
    // The paths composeImage writes, writing nothing.
    virtual std::optional<QStringList> imageFileNames() { return std::nullopt; }
    // Writes the preview files for page previews; their paths.
    virtual std::optional<QStringList> composePreview(const QImage& image) { return std::nullopt; }
    virtual bool canPermute() const { return true; }
    virtual bool shouldPermute() const { return true; }
    virtual bool shouldDeliver() const { return true; }
    virtual void prepareForUpload() {}
    // The localized name; also the composer's identity in its format stage.
    virtual QString displayName() const { return QString(); }

    // Tells the composer's editor to show the settings again.
    void refreshViews() { emit viewsNeedRefresh(); }

    // The composer's index in its container's list (by identity), or -1.
    int scriptingIndex() const;

    virtual std::shared_ptr<HXComposer> copy() const = 0;

    QString archiveClassName() const override
    {
        return QString::fromLatin1(metaObject()->className());
    }
    // The base level writes nothing: a composer holds only its own class's dictionary.
    void encodeLevels(QCborArray& levels) const override {}

signals:
    void viewsNeedRefresh();

protected:
    void copyBaseInto(HXComposer& other) const;

private:
    qint32 m_lastError = 0;
    CamDocument* m_parentDocument = nullptr;
    HXFormatStage* m_container = nullptr;
};

using ComposerPtr = std::shared_ptr<HXComposer>;
using ComposerList = std::vector<ComposerPtr>;

#pragma once
// Base of the picture sources of the source stage: the target image size, the
// last error with its message table, the links to the document and the stage,
// a previous picture and the first archive level.

#include "platform/Archive.h"

#include <QImage>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <memory>

class CamDocument;
class HXSourceStage;

class HXImporter : public QObject, public Archivable
{
    Q_OBJECT
public:
    static inline const QString StringsTable = QStringLiteral("HXImporter");
    static inline const QString SizeChangeNotification =
        QStringLiteral("HXImporterSizeChangeNotify");

    HXImporter();
    ~HXImporter() override;

    qint32 lastError() const { return m_lastError; }
    void setLastError(qint32 code) { m_lastError = code; }
    void clearLastError() { setLastError(0); }
    // The "HXImporter" table's text of "Error Code: <code>", or that key itself.
    virtual QString messageForError(qint32 code) const;

    QSizeF imageSize() const { return m_imageSize; }
    void setImageSize(const QSizeF& size) { m_imageSize = size; }
    QString imageSizeStr() const;
    // Posts the size-change notification when the (clamped) size differs.
    void setImageSizeStr(const QString& text);

    CamDocument* document() const { return m_parentDocument; }
    void setDocument(CamDocument* document) { m_parentDocument = document; }
    HXSourceStage* container() const { return m_container; }
    void setContainer(HXSourceStage* container) { m_container = container; }

    QImage previousImage() const { return m_previousImage; }
    void setPreviousImage(const QImage& image) { m_previousImage = image; }

    // One picture for the current run; concrete importers always answer one.
    virtual QImage importImage() { return QImage(); }
    // The localized name, the importer's identity in its source stage.
    virtual QString displayName() const { return QString(); }

    // Tells the importer's editor to show the settings again.
    void refreshViews() { emit viewsNeedRefresh(); }

    // The importer's index in its container's list (by identity), or -1.
    int scriptingIndex() const;

    virtual std::shared_ptr<HXImporter> copy() const = 0;

    QString archiveClassName() const override
    {
        return QString::fromLatin1(metaObject()->className());
    }
    void encodeLevels(QCborArray& levels) const final;

signals:
    void viewsNeedRefresh();

protected:
    struct FromArchive
    {
    };
    // A bare importer for the archive reader: no defaults, image size 0 x 0.
    explicit HXImporter(FromArchive);
    void decodeBaseLevel(const DictReader& level);
    virtual QCborMap encodeOwnLevel() const { return QCborMap(); }
    void copyBaseInto(HXImporter& other) const;

private:
    QSizeF m_imageSize;
    qint32 m_lastError = 0;
    CamDocument* m_parentDocument = nullptr;
    HXSourceStage* m_container = nullptr;
    QImage m_previousImage;
};

using ImporterPtr = std::shared_ptr<HXImporter>;
using ImporterList = std::vector<ImporterPtr>;

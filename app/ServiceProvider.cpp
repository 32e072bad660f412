/*
 * Turns a fresh picture from a capture document into TIFF bytes for a D-Bus caller.
 * captureImageService is the slot on the bus; it runs captureImage, which looks for a document,
 * opens one if needed and encodes in memory. Failure travels as an empty array with a localized
 * text.
 */
#include "app/ServiceProvider.h"

#include "app/AppDelegate.h"
#include "pipeline/CamDocument.h"
#include "platform/Strings.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusError>
#include <QImageWriter>

CamDocument* ServiceProvider::findTargetDocument()
{
    DocumentController& controller = DocumentController::shared();
    if (auto* current = dynamic_cast<CamDocument*>(controller.currentDocument().get()))
        return current;
    for (const auto& document : controller.documents())
        if (auto* cam = dynamic_cast<CamDocument*>(document.get())) return cam;
    return nullptr;
}

QByteArray ServiceProvider::captureImage(QString* error)
{
    CamDocument* document = findTargetDocument();
    if (!document) {
        DocumentController::shared().newDocument();
        // Searched again because the new document may not have become available, which the next
        // test handles.
        document = findTargetDocument();
    }
    if (!document) {
        if (error) *error = Strings::localized(QStringLiteral("CAPTURE_FAIL2"));
        return {};
    }
    const QImage picture = document->freshImage();
    QByteArray tiff;
    if (!picture.isNull()) {
        QBuffer buffer(&tiff);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "tiff");
        // A failed write can leave partial bytes; clearing them keeps "empty" as the sign of
        // failure.
        if (!writer.write(picture)) tiff.clear();
    }
    if (tiff.isEmpty() && error) *error = Strings::localized(QStringLiteral("CAPTURE_FAIL1"));
    return tiff;
}

QByteArray ServiceProvider::captureImageService()
{
    QString error;
    const QByteArray tiff = captureImage(&error);
    // A direct call has no bus message to answer. The error reply takes the place of the empty
    // return value.
    if (tiff.isEmpty() && calledFromDBus()) sendErrorReply(QDBusError::Failed, error);
    return tiff;
}

#pragma once
// What the capture document and its stages ask of the document's window. The
// window (pipeline/ui/CamWindowController) answers it; models name only this.

#include "platform/Document.h"

#include <QDateTime>
#include <QRectF>
#include <QSizeF>
#include <QString>

class CamWindowLink : public WindowController
{
public:
    // Second phase of making the window, after the document added the controller.
    virtual void setup() = 0;
    virtual void setTabByLabel(const QString& label) = 0;
    virtual void uploadNow() = 0;
    virtual void resetUploadTimer() = 0;
    virtual void windowDidResize() = 0;
    // Shows the document's settings again (after a revert).
    virtual void applyDocumentSettings() = 0;
    virtual void setNextUpload(const QString& text) = 0;
    virtual void setLastUpload(const QString& text) = 0;
    virtual void setLastUploadDate(const QDateTime& date) = 0;
    // The button that opens the last delivery error: shown after a failed run.
    virtual void showErrorAlertButton(bool shown) = 0;
    virtual bool errorAlertButtonShown() const = 0;
    // Opens the options drawer until the next tab switch.
    virtual void showOptionsTemporary() = 0;
    virtual void setWindowFrame(const QRectF& frame) = 0;
    virtual QSizeF minimumWindowSize() const = 0;
};

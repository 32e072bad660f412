// What a double click does to an overlay object, the path chooser's answer
// for a graphic, and the in-place editing of a text object.

#include "overlay/OverlayViewObject.h"

#include "overlay/ImageFetcher.h"
#include "overlay/OverlaySiteURL.h"
#include "overlay/OverlayView.h"
#include "platform/Beep.h"

#include <QFontMetricsF>
#include <QImage>

namespace {

// Answers a double click on an overlay object, takes the path chooser's result for a picture and
// runs the editing of a text in place. An editing session starts in beginTextEditing and ends in
// textDidEndEditing, with m_inEditMode as the gate for the calls between. During it the typed text
// lives in m_editText, while m_objectText keeps the stored one until the end. undoTextEdit may
// arrive in mid-session and closes the session itself before it puts a text back.
const QPaintDevice* measuringDevice()
{
    static const QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    return &device;
}

} // namespace

OverlayViewObject::DoubleClick OverlayViewObject::doubleClicked()
{
    switch (m_objectType) {
    case OverlayKind::Text:
        // A second double click during editing yields Nothing, because beginTextEditing refuses to
        // start twice.
        return beginTextEditing() ? DoubleClick::EditText : DoubleClick::Nothing;
    case OverlayKind::Date:
    case OverlayKind::Time:
    case OverlayKind::Sensor:
        Beep::beep();
        return DoubleClick::Nothing;
    case OverlayKind::Image:
        if (m_pathMode == PathModeFile) return DoubleClick::ChooseFile;
        if (m_pathMode == PathModeURL) return DoubleClick::ChooseSite;
        return DoubleClick::Nothing;
    default:
        return DoubleClick::Nothing;
    }
}

// Outside URL mode an empty address is passed on, so a picture chosen as a file does not fill in
// the site fields.
QVariantMap OverlayViewObject::chooserSite() const
{
    return OverlaySiteURL::siteDictionary(m_pathMode == PathModeURL ? m_imageFileURL : QUrl());
}

void OverlayViewObject::pathChooserSheetComplete(int code, const QString& path,
                                                 const QString& server, const QString& user,
                                                 const QString& password)
{
    if (code != 0 || m_objectType != OverlayKind::Image || !m_parentView) return;
    const auto url = OverlaySiteURL::chooserURL(path, server, user, password);
    // No address could be built from the entries: the object stays as it is and the user hears a
    // beep.
    if (!url) {
        Beep::beep();
        return;
    }
    // The password goes to the credential store here; the step and the field
    // only ever see the address without it.
    const QUrl bare = URLPasswordStore::withoutPassword(*url);
    m_parentView->imagePathFieldChangeFor(shared_from_this(), bare.toString(QUrl::FullyEncoded));
    emit m_parentView->focusRequested();
}

bool OverlayViewObject::beginTextEditing()
{
    if (m_objectType != OverlayKind::Text) {
        Beep::beep();
        return false;
    }
    if (m_inEditMode) return false;
    // Cleared for each session, so that its first change records one undo step and later
    // keystrokes add none.
    m_editModeUndoRecorded = false;
    m_editText = m_objectText;
    m_inEditMode = true;
    setNeedsDisplay();
    if (m_parentView) emit m_parentView->textEditingBegan(this);
    refreshInspector();
    return true;
}

// Room for two wide letters in the object's own font, without the padding and scaling that
// requiredSize adds.
QSizeF OverlayViewObject::minimumEditSize() const
{
    const QFontMetricsF metrics(m_textAttribs ? m_textAttribs->drawingFont() : defaultFont(),
                                const_cast<QPaintDevice*>(measuringDevice()));
    return metrics.boundingRect(QRectF(), Qt::AlignLeft, QStringLiteral("WW")).size();
}

// Called for each change in the editor; returns the frame the object has afterwards, or the
// present one if no editing is going on.
QRectF OverlayViewObject::textDidChange(const QString& editorText, const QRectF& editorFrame)
{
    if (!m_inEditMode) return m_frame;
    const bool first = !m_editModeUndoRecorded;
    if (first && m_parentView) {
        // The undo step can outlive the canvas, so that is held weakly and tested on use, while
        // the shared pointer keeps the object itself alive.
        QPointer<OverlayView> canvas = m_parentView;
        const OverlayObjectPtr self = shared_from_this();
        // The stored text is not touched while typing, so this is the text from before the
        // session.
        const QString before = m_objectText;
        m_parentView->registerUndo(
            [canvas, self, before] {
                if (canvas) self->undoTextEdit(before);
            },
            QStringLiteral("UNDO_OVERLAY_TEXT"));
    }
    m_editText = editorText;
    QRectF f = OverlayGeometry::integralRect(editorFrame.adjusted(-1, -1, 1, 1));
    if (!f.isEmpty() && f != m_frame) {
        // The text grows downwards: the top edge (y up) stays.
        const qreal top = m_frame.y() + m_frame.height();
        // With a frame at y 100 and height 20 the upper edge is 120; a new height of 34 gives y
        // 86.
        f.moveTop(f.y() + (top - (f.y() + f.height())));
        setNeedsDisplay();
        // The frame is FrameOutset larger than the bounds on each side, so it is shrunk by that
        // much before being set.
        setBounds(f.adjusted(FrameOutset, FrameOutset, -FrameOutset, -FrameOutset));
        setNeedsDisplay();
    }
    if (first) {
        m_editModeUndoRecorded = true;
        if (m_parentView) m_parentView->nameUndo(QStringLiteral("UNDO_OVERLAY_TEXT"));
    }
    return m_frame;
}

// Does nothing outside a session, so an editor that reports its end a second time cannot overwrite
// the text.
void OverlayViewObject::textDidEndEditing(const QString& text)
{
    if (!m_inEditMode) return;
    // Stored before the fit below, which measures m_objectText. The mode is cleared before the
    // signal goes out for the same kind of reason: listeners find the session already closed.
    m_objectText = text;
    m_inEditMode = false;
    m_editText.clear();
    if (m_parentView) emit m_parentView->textEditingEnded(this);
    setNeedsDisplay();
    fitKeepingOrigin();
    setNeedsDisplay();
    refreshInspector();
    if (m_parentView) emit m_parentView->focusRequested();
}

void OverlayViewObject::undoTextEdit(const QString& text)
{
    setNeedsDisplay();
    if (m_parentView) {
        QPointer<OverlayView> canvas = m_parentView;
        const OverlayObjectPtr self = shared_from_this();
        // Read before anything is replaced, so the opposite step registered here can bring it
        // back; this is what makes redo work.
        const QString current = currentText();
        m_parentView->registerUndo(
            [canvas, self, current] {
                if (canvas) self->undoTextEdit(current);
            },
            QStringLiteral("UNDO_OVERLAY_TEXT"));
    }
    // An open session is closed first with its own draft. Done after the assignment below, it
    // would write the draft over the restored text.
    if (m_inEditMode) textDidEndEditing(m_editText);
    m_objectText = text;
    fitKeepingOrigin();
    setNeedsDisplay();
    refreshInspector();
}

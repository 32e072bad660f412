// The inspector's actions as canvas operations: each takes the control's
// value, registers its undo with the object's current value, and applies it
// to the selected object (or to the canvas).

#include "overlay/OverlayView.h"

#include "overlay/ImageFetcher.h"
#include "overlay/OverlayFonts.h"
#include "overlay/OverlayPasteboard.h"
#include "overlay/OverlaySiteURL.h"
#include "platform/Beep.h"
#include "platform/Strings.h"
#include "platform/UndoManager.h"

#include <QMimeData>
#include <cmath>

namespace {

// The graphic's path or URL as stored: what the field edits, without the placeholder.
QString rawPath(const OverlayViewObject& o)
{
    // In file mode the object's text itself is the path. In URL mode the address is given in
    // encoded form, the same form the drop code passes in, so equal addresses compare equal. Any
    // other mode gives an empty text.
    if (o.pathMode() == OverlayViewObject::PathModeFile) return o.objectText();
    if (o.pathMode() == OverlayViewObject::PathModeURL)
        return o.imageFileURL().isEmpty() ? QString()
                                          : o.imageFileURL().toString(QUrl::FullyEncoded);
    return QString();
}

} // namespace

void OverlayView::applyEdit(const OverlayObjectPtr& object,
                            const std::shared_ptr<const ObjectEdit>& edit, const QVariant& value)
{
    if (!object) return;
    // The old value must be read before set() runs, since it is what undo will restore.
    const QVariant previous = edit->get(*object);
    QPointer<OverlayView> canvas = this;
    // Undo goes through applyEdit() again, which registers the value it replaces and so provides
    // redo. Changing opacity from 1.0 to 0.4 stores 1.0; undoing applies 1.0 and stores 0.4. The
    // step holds the object itself, so it acts on that one whatever is selected by then.
    registerUndo(
        [canvas, object, edit, previous] {
            if (canvas) canvas->applyEdit(object, edit, previous);
        },
        edit->undoKey);
    edit->set(*object, value);
    // Sent on undo and redo too, so the inspector follows the value in both directions.
    emit objectAttributesChanged();
}

void OverlayView::alignmentChanged(int alignment)
{
    const OverlayObjectPtr o = selectedPtr();
    if (!o || !OverlayKind::isTextKind(o->objectType()) || alignment < 0 || alignment > 2) return;
    // The record captures nothing and gets the object as an argument, so one static instance can
    // serve every object and every step.
    static const auto edit = std::make_shared<const ObjectEdit>(
        ObjectEdit{QStringLiteral("UNDO_OVERLAY_ALIGNMENT"),
                   [](const OverlayViewObject& x) { return QVariant(x.textAlignment()); },
                   [](OverlayViewObject& x, const QVariant& v) {
                       x.setTextAlignment(v.toInt());
                       x.setNeedsDisplay();
                   }});
    applyEdit(o, edit, alignment);
}

void OverlayView::fontChange(const QFont& font)
{
    const OverlayObjectPtr o = selectedPtr();
    if (!o || !o->hasFont()) return;
    static const auto edit = std::make_shared<const ObjectEdit>(
        ObjectEdit{QStringLiteral("UNDO_OVERLAY_TYPEFACE"),
                   [](const OverlayViewObject& x) { return QVariant(x.font()); },
                   [](OverlayViewObject& x, const QVariant& v) { x.setFont(v.value<QFont>()); }});
    applyEdit(o, edit, font);
    // Asked for here and not in applyEdit(), so undoing a font change does not move the keyboard
    // focus.
    emit focusRequested();
}

void OverlayView::underlineChange(bool on)
{
    const OverlayObjectPtr o = selectedPtr();
    if (!o || !o->hasFont()) return;
    // Underlining is a separate setting of the object, not part of the QFont, but its step carries
    // the same name as a font change.
    static const auto edit = std::make_shared<const ObjectEdit>(ObjectEdit{
        QStringLiteral("UNDO_OVERLAY_TYPEFACE"),
        [](const OverlayViewObject& x) { return QVariant(x.objectUnderline()); },
        [](OverlayViewObject& x, const QVariant& v) { x.setObjectUnderline(v.toBool()); }});
    applyEdit(o, edit, on);
    emit focusRequested();
}

void OverlayView::typefaceChange(const QString& family, qreal pointSize, bool bold, bool italic)
{
    const OverlayObjectPtr o = selectedPtr();
    if (!o || !o->hasFont()) return;
    // Starts from the object's own font and passes each result on to the next conversion, so all
    // four choices end up in one font and in a single undo step.
    QFont font = OverlayFonts::withFamily(o->font(), family);
    font = OverlayFonts::withSize(font, pointSize);
    font = OverlayFonts::withBold(font, bold);
    font = OverlayFonts::withItalic(font, italic);
    // An unchanged font registers no step. The signal is still sent so that the inspector's
    // controls return to what the object really has.
    if (font == o->font()) {
        emit objectAttributesChanged();
        return;
    }
    fontChange(font);
}

void OverlayView::setObjectFlag(int index, bool on)
{
    const OverlayObjectPtr o = selectedPtr();
    // Flags and colours are numbered 1 to 3; any other index is dropped before it reaches the
    // object.
    if (!o || index < 1 || index > 3) return;
    // Built anew on each call because the functions capture the index. A static record, as used by
    // the other actions, would keep the index of the first call for good.
    auto edit = std::make_shared<const ObjectEdit>(ObjectEdit{
        QStringLiteral("UNDO_OVERLAY_COLOR"),
        [index](const OverlayViewObject& x) { return QVariant(x.getAttributeFlag(index)); },
        [index](OverlayViewObject& x, const QVariant& v) {
            x.setAttributeFlag(index, v.toBool());
        }});
    applyEdit(o, edit, on);
}

void OverlayView::setObjectColor(int index, const QColor& color)
{
    const OverlayObjectPtr o = selectedPtr();
    // An invalid QColor is refused here, so neither the object nor an undo step ever receives one
    // from this action.
    if (!o || index < 1 || index > 3 || !color.isValid()) return;
    // As with the flags, the captured index rules out a static record. Both kinds of change appear
    // under the same undo name.
    auto edit = std::make_shared<const ObjectEdit>(ObjectEdit{
        QStringLiteral("UNDO_OVERLAY_COLOR"),
        [index](const OverlayViewObject& x) { return QVariant(x.getAttributeColor(index)); },
        [index](OverlayViewObject& x, const QVariant& v) {
            x.setAttributeColor(index, v.value<QColor>());
        }});
    applyEdit(o, edit, color);
}

void OverlayView::imagePathPopUpChange(int mode)
{
    const OverlayObjectPtr o = selectedPtr();
    if (!o || o->objectType() != OverlayKind::Image ||
        (mode != OverlayViewObject::PathModeFile && mode != OverlayViewObject::PathModeURL))
        return;
    // Choosing the current mode again would otherwise leave an undo step that changes nothing.
    if (mode == o->pathMode()) return;
    static const auto edit = std::make_shared<const ObjectEdit>(
        ObjectEdit{QStringLiteral("UNDO_OVERLAY_PATHTYPE"),
                   [](const OverlayViewObject& x) { return QVariant(x.pathMode()); },
                   [](OverlayViewObject& x, const QVariant& v) { x.setPathMode(v.toInt()); }});
    applyEdit(o, edit, mode);
}

void OverlayView::imagePathFieldChange(const QString& text)
{
    // The field normally edits the selected object; imagePathFieldChangeFor() does the work for
    // any object handed to it.
    imagePathFieldChangeFor(selectedPtr(), text);
}

void OverlayView::imagePathFieldChangeFor(const OverlayObjectPtr& o, const QString& text)
{
    // The object is passed in and need not be selected, so its place on this canvas is checked:
    // one that has been removed in the meantime is left alone.
    if (!o || indexOfObject(o.get()) < 0 || o->objectType() != OverlayKind::Image) return;
    if (o->pathMode() != OverlayViewObject::PathModeFile &&
        o->pathMode() != OverlayViewObject::PathModeURL)
        return;
    // A URL's password goes to the credential store before the step records anything.
    QString value = text.trimmed();
    if (o->pathMode() == OverlayViewObject::PathModeURL && !value.isEmpty()) {
        // Strict parsing leaves a malformed text invalid instead of repairing it; such a text goes
        // on as typed.
        const QUrl url(value, QUrl::StrictMode);
        if (url.isValid() && !url.password().isEmpty())
            value = URLPasswordStore::withoutPassword(url).toString(QUrl::FullyEncoded);
    }
    // Compared after the password has been taken out, so an address that differs from the stored
    // one only by its password adds no undo step.
    if (value == rawPath(*o)) return;
    static const auto edit = std::make_shared<const ObjectEdit>(
        ObjectEdit{QStringLiteral("UNDO_OVERLAY_PATH"),
                   [](const OverlayViewObject& x) { return QVariant(rawPath(x)); },
                   [](OverlayViewObject& x, const QVariant& v) {
                       // Back to no address: the stored one goes too.
                       if (x.pathMode() == OverlayViewObject::PathModeURL && v.toString().isEmpty())
                           x.setImageFileURL(QUrl());
                       // Runs in both modes, for a new text as well as for one restored by undo.
                       x.setImageByPath(v.toString());
                   }});
    applyEdit(o, edit, value);
    emit focusRequested();
}

void OverlayView::opacityChange(float opacity)
{
    const OverlayObjectPtr o = selectedPtr();
    // NaN has to be stopped here, because comparisons with it are false and the clamp below would
    // not catch it.
    if (!o || o->objectType() != OverlayKind::Image || !std::isfinite(opacity)) return;
    static const auto edit = std::make_shared<const ObjectEdit>(
        ObjectEdit{QStringLiteral("UNDO_OVERLAY_OPACITY"),
                   [](const OverlayViewObject& x) { return QVariant(x.opacity()); },
                   [](OverlayViewObject& x, const QVariant& v) {
                       // Values outside the range are pulled to its ends, so 1.3 becomes 1.0.
                       x.setOpacity(std::clamp(v.toFloat(), 0.0f, 1.0f));
                   }});
    applyEdit(o, edit, opacity);
}

float OverlayView::snappedScale(float factor)
{
    // The lower limit belongs to the range and the upper one does not: 0.98 and 1.01 become 1.0,
    // while 0.97 and 1.02 stay as they are.
    return (factor >= 0.98f && factor < 1.02f) ? 1.0f : factor;
}

void OverlayView::scaleChange(float factor)
{
    const OverlayObjectPtr o = selectedPtr();
    if (!o || o->objectType() != OverlayKind::Image || !std::isfinite(factor)) return;
    static const auto edit = std::make_shared<const ObjectEdit>(
        ObjectEdit{QStringLiteral("UNDO_OVERLAY_SCALE"),
                   [](const OverlayViewObject& x) { return QVariant(x.scaleFactor()); },
                   [](OverlayViewObject& x, const QVariant& v) { x.setScaleFactor(v.toFloat()); }});
    // Snapping is done to the incoming value and not in the setter, so undo puts back exactly the
    // factor the object had before.
    applyEdit(o, edit, snappedScale(factor));
}

void OverlayView::scaleSwitchChange(bool on)
{
    const OverlayObjectPtr o = selectedPtr();
    if (!o || o->objectType() != OverlayKind::Image) return;
    static const auto edit = std::make_shared<const ObjectEdit>(
        ObjectEdit{QStringLiteral("UNDO_OVERLAY_SCALESW"),
                   [](const OverlayViewObject& x) { return QVariant(x.scalable()); },
                   [](OverlayViewObject& x, const QVariant& v) { x.setScalable(v.toBool()); }});
    applyEdit(o, edit, on);
}

void OverlayView::dynamicSwitchChange(bool on)
{
    const OverlayObjectPtr o = selectedPtr();
    if (!o || o->objectType() != OverlayKind::Image) return;
    static const auto edit = std::make_shared<const ObjectEdit>(ObjectEdit{
        QStringLiteral("UNDO_OVERLAY_DYNSW"),
        [](const OverlayViewObject& x) { return QVariant(x.dynamicUpdate()); },
        [](OverlayViewObject& x, const QVariant& v) { x.setDynamicUpdate(v.toBool()); }});
    applyEdit(o, edit, on);
}

void OverlayView::sensitivityChange(float sensitivity)
{
    const OverlayObjectPtr o = selectedPtr();
    // Only sensor areas have this setting. Apart from being finite the value is not limited here;
    // it reaches setSensitivity() as given.
    if (!o || o->objectType() != OverlayKind::Sensor || !std::isfinite(sensitivity)) return;
    static const auto edit = std::make_shared<const ObjectEdit>(
        ObjectEdit{QStringLiteral("UNDO_OVERLAY_SENSITIVITY"),
                   [](const OverlayViewObject& x) { return QVariant(x.sensitivity()); },
                   [](OverlayViewObject& x, const QVariant& v) { x.setSensitivity(v.toFloat()); }});
    applyEdit(o, edit, sensitivity);
}

void OverlayView::noiseChange(float noise)
{
    const OverlayObjectPtr o = selectedPtr();
    if (!o || o->objectType() != OverlayKind::Sensor || !std::isfinite(noise)) return;
    static const auto edit = std::make_shared<const ObjectEdit>(
        ObjectEdit{QStringLiteral("UNDO_OVERLAY_NOISE"),
                   [](const OverlayViewObject& x) { return QVariant(x.noise()); },
                   [](OverlayViewObject& x, const QVariant& v) { x.setNoise(v.toFloat()); }});
    applyEdit(o, edit, noise);
}

void OverlayView::formatStyleChange(int style)
{
    const OverlayObjectPtr o = selectedPtr();
    if (!o) return;
    // Dates have styles 0 to 12 and times 0 to 2. For other kinds the limit of -1 makes the test
    // below refuse every style, since no number is both at least 0 and at most -1.
    const int last = o->objectType() == OverlayKind::Date   ? 12
                     : o->objectType() == OverlayKind::Time ? 2
                                                            : -1;
    if (style < 0 || style > last) return;
    static const auto edit = std::make_shared<const ObjectEdit>(
        ObjectEdit{QStringLiteral("UNDO_FORMAT"),
                   [](const OverlayViewObject& x) { return QVariant(x.formatStyle()); },
                   [](OverlayViewObject& x, const QVariant& v) {
                       // A redraw is requested before and after the change, because the text in
                       // the new style may cover a different area than the old one.
                       x.setNeedsDisplay();
                       x.setFormatStyle(v.toInt());
                       // Must follow setFormatStyle(), so that the object is refreshed with the
                       // new style already in place.
                       x.tickle();
                       x.setNeedsDisplay();
                   }});
    applyEdit(o, edit, style);
}

QString OverlayView::canvasSizeTitle(const QSizeF& size)
{
    if (size.width() == 0 && size.height() == 0)
        return Strings::localized(QStringLiteral("CANVAS_SIZE_AUTO"));
    // This is the form canvasSizeChanged() takes apart again, so the " x " between the numbers has
    // to match there: 640 by 480 gives "640 x 480".
    return QStringLiteral("%1 x %2").arg(int(size.width())).arg(int(size.height()));
}

OverlayView::SizeChoice OverlayView::canvasSizeChanged(const QString& title)
{
    // Nothing is changed for the custom title; the answer tells the caller to ask for the numbers,
    // which then come in through applyCanvasSizeChange().
    if (title == Strings::localized(QStringLiteral("CANVAS_SIZE_CUSTOM")))
        return SizeChoice::Custom;
    if (title == Strings::localized(QStringLiteral("CANVAS_SIZE_AUTO"))) {
        setPreferedCanvasSize(QSizeF(0, 0));
        return SizeChoice::Applied;
    }
    const QStringList parts = title.split(QStringLiteral(" x "));
    if (parts.size() != 2) return SizeChoice::Refused;
    // toInt() gives 0 for a part that is no number, so "abc x 480" becomes 0 x 480, which
    // setPreferedCanvasSize() refuses: a zero is valid only when both sides are zero.
    const QSizeF size(parts[0].trimmed().toInt(), parts[1].trimmed().toInt());
    return setPreferedCanvasSize(size) ? SizeChoice::Applied : SizeChoice::Refused;
}

bool OverlayView::applyCanvasSizeChange(const QString& width, const QString& height)
{
    // Empty or non-numeric reads as 0, which is refused like any size out of range.
    const int w = width.trimmed().toInt(), h = height.trimmed().toInt();
    // Stricter than the pop-up: 0 x 0, which would mean automatic, is refused here too.
    if (w < MinimumCanvasSide || w > MaximumCanvasSide || h < MinimumCanvasSide ||
        h > MaximumCanvasSide) {
        Beep::beep();
        return false;
    }
    // The size the canvas already has keeps an automatic canvas automatic.
    if (QSizeF(w, h) != m_actualCanvasSize) setPreferedCanvasSize(QSizeF(w, h));
    // Sent even when the size stayed the same, so whatever displays the canvas size is refreshed
    // after any accepted entry.
    emit canvasAttributesChanged();
    return true;
}

void OverlayView::canvasFrameChanged(bool on)
{
    setDrawWithFrame(on);
    // The sensors show their state again; the sensor check's references stay its own.
    lookForMotion(OverlayViewObject::MotionReference::Display);
}

bool OverlayView::canHandleImagePathDrop(const QMimeData* pasteboard) const
{
    // Says only that the pasteboard has URLs; whether the selected object can take one is decided
    // in handleImagePathDrop().
    return pasteboard && pasteboard->hasUrls();
}

bool OverlayView::handleImagePathDrop(const QMimeData* pasteboard)
{
    const OverlayObjectPtr o = selectedPtr();
    if (!o || o->objectType() != OverlayKind::Image || !canHandleImagePathDrop(pasteboard))
        return false;
    // Local files come before other addresses, and only the first is used, since a graphic has a
    // single source.
    const QStringList files = OverlayPasteboard::filePaths(pasteboard);
    if (!files.isEmpty()) {
        // A file fits either mode, so the mode is kept: the plain path goes in under file mode,
        // the same file as an encoded file URL under URL mode.
        if (o->pathMode() == OverlayViewObject::PathModeFile)
            imagePathFieldChange(files.first());
        else if (o->pathMode() == OverlayViewObject::PathModeURL)
            imagePathFieldChange(QUrl::fromLocalFile(files.first()).toString(QUrl::FullyEncoded));
        else
            return false;
        return true;
    }
    const QList<QUrl> urls = pasteboard->urls();
    if (urls.isEmpty() || !urls.first().isValid()) return false;
    if (o->pathMode() != OverlayViewObject::PathModeURL) {
        // The mode has to change first, because imagePathFieldChangeFor() reads it to decide
        // whether the text is a path or an address.
        imagePathPopUpChange(OverlayViewObject::PathModeURL);
        // The mode and the address are two steps: the mode can be undone alone.
        if (UndoManager* undo = undoManager()) undo->closeImplicitGroup();
    }
    // Any password in the address is still in this text; the field change takes it out before
    // recording its step.
    imagePathFieldChange(urls.first().toString(QUrl::FullyEncoded));
    return true;
}

void OverlayView::pathChooserSheetComplete(int code, const QString& path, const QString& server,
                                           const QString& user, const QString& password)
{
    const OverlayObjectPtr o = selectedPtr();
    // The answer, including its code, is handed to the object unexamined, and no undo step is
    // registered at this level. Without a selection it is dropped.
    if (o) o->pathChooserSheetComplete(code, path, server, user, password);
}

// An overlay object's scripting keys: each read and write guarded by kind.
// Sizes, positions and the text are undoable; the other writes are not.

#include "overlay/OverlayViewObject.h"

#include "overlay/HXOverlayStage.h"
#include "overlay/OverlayArchive.h"
#include "overlay/OverlayFonts.h"
#include "overlay/OverlayView.h"
#include "platform/Geometry.h"

#include <cmath>

namespace {

// Strings that hold a number pass, so "12.5" gives 12.5. Text that doesn't convert, infinities and
// NaN give nothing, which lets the range checks of the callers rely on ordinary comparisons.
std::optional<double> number(const QVariant& value)
{
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Strings are refused on purpose of type: QVariant would turn any text other than an empty one,
// "0" or "false" into true, so "no" would switch a flag on.
std::optional<bool> flag(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toBool();
    default:
        return std::nullopt;
    }
}

// Accepts whole numbers in any numeric form: 2.0 gives 2, while 2.5 gives nothing. The bound of
// 1e9 keeps the cast within the range of a 32-bit int.
std::optional<int> integer(const QVariant& value)
{
    const auto v = number(value);
    if (!v || std::trunc(*v) != *v || std::abs(*v) > 1e9) return std::nullopt;
    return int(*v);
}

// Both the colour key and its flag key map to one attribute index. Index 3 is also the answer for
// an unrelated key, so callers must have checked the key before.
int colorIndex(const QString& key)
{
    if (key == u"foreColor" || key == u"foreColorFlag") return 1;
    if (key == u"dropColor" || key == u"dropColorFlag") return 2;
    return 3;
}

} // namespace

// The names are matched by plain string comparison in scriptValue() and setScriptValue(), so a key
// added or renamed here has to be changed there too. The list is built once, on the first call.
const QStringList& OverlayViewObject::kvcKeys()
{
    static const QStringList keys{QStringLiteral("kind"),          QStringLiteral("width"),
                                  QStringLiteral("height"),        QStringLiteral("xPos"),
                                  QStringLiteral("yPos"),          QStringLiteral("textMessage"),
                                  QStringLiteral("retrievalMode"), QStringLiteral("pathname"),
                                  QStringLiteral("url"),           QStringLiteral("dynamic"),
                                  QStringLiteral("objects"),       QStringLiteral("foreColor"),
                                  QStringLiteral("dropColor"),     QStringLiteral("backColor"),
                                  QStringLiteral("foreColorFlag"), QStringLiteral("dropColorFlag"),
                                  QStringLiteral("backColorFlag"), QStringLiteral("fontName"),
                                  QStringLiteral("fontSize"),      QStringLiteral("fontBoldface"),
                                  QStringLiteral("fontItalic"),    QStringLiteral("fontUnderline"),
                                  QStringLiteral("alignment"),     QStringLiteral("scale"),
                                  QStringLiteral("scaleFlag"),     QStringLiteral("imageOpacity")};
    return keys;
}

// A key that doesn't suit the object's kind gives a neutral value of the usual type instead of an
// error: a picture's "textMessage" is an empty string and its "fontSize" is 0. Only "objects" and
// unknown keys return an invalid QVariant.
QVariant OverlayViewObject::scriptValue(const QString& key) const
{
    const bool text = OverlayKind::isTextKind(m_objectType);
    const bool image = m_objectType == OverlayKind::Image;
    if (key == u"kind") return QStringLiteral("'%1'").arg(OverlayKind::toText(m_objectType));
    if (key == u"width") return m_bounds.width();
    if (key == u"height") return m_bounds.height();
    if (key == u"xPos") return m_bounds.x();
    if (key == u"yPos") return m_bounds.y();
    if (key == u"textMessage") return text ? currentText() : QString();
    // Objects that hold no picture report the embedded mode, whatever m_pathMode contains.
    if (key == u"retrievalMode") return image ? m_pathMode : qint32(PathModeEmbedded);
    if (key == u"pathname") return image && m_pathMode == PathModeFile ? pathString() : QString();
    if (key == u"url") return image && m_pathMode == PathModeURL ? pathString() : QString();
    if (key == u"dynamic") return image && m_dynamicUpdate;
    if (key == u"objects") return QVariant();
    // Kinds without text answer with an invalid QColor, which callers can tell from black.
    if (key == u"foreColor" || key == u"dropColor" || key == u"backColor")
        return text ? getAttributeColor(colorIndex(key)) : QColor();
    if (key == u"foreColorFlag" || key == u"dropColorFlag" || key == u"backColorFlag")
        return text && getAttributeFlag(colorIndex(key));
    if (key == u"fontName") return text ? font().family() : QString();
    if (key == u"fontSize") return text ? font().pointSizeF() : 0.0;
    if (key == u"fontBoldface") return text && font().bold();
    if (key == u"fontItalic") return text && font().italic();
    if (key == u"fontUnderline") return text && objectUnderline();
    if (key == u"alignment") return text ? m_textAlignment : 0;
    if (key == u"scale") return image ? double(m_scaleFactor) : 0.0;
    if (key == u"scaleFlag") return image && m_scalable;
    if (key == u"imageOpacity") return image ? double(m_opacity) : 0.0;
    return QVariant();
}

// Returns true when the write was taken. False means a wrong kind, an unsuitable value or an
// unknown key, and for sizes, positions and the text also a value equal to the present one. Each
// branch checks before it calls a setter, so a refused write leaves the object as it was.
bool OverlayViewObject::setScriptValue(const QString& key, const QVariant& value)
{
    const bool text = OverlayKind::isTextKind(m_objectType);
    const bool image = m_objectType == OverlayKind::Image;
    // Shared ending of the writes that need both a repaint and fresh inspector fields; it returns
    // true so that a branch can end with it.
    auto refreshed = [this] {
        setNeedsDisplay();
        refreshInspector();
        return true;
    };

    if (key == u"kind") {
        // Only the kinds a user makes, and never to or from the captured picture.
        const auto kind = OverlayKind::fromText(value.toString());
        if (!kind || !OverlayKind::isUserKind(*kind) || m_objectType == OverlayKind::Source)
            return false;
        // Only the type changes here; bounds, text and picture stay as they are.
        m_objectType = *kind;
        return refreshed();
    }
    if (key == u"width" || key == u"height" || key == u"xPos" || key == u"yPos") {
        const auto v = number(value);
        // The limit applies on both sides of zero. Positions may be negative, but a width or
        // height must be at least 1.
        if (!v || std::abs(*v) > OverlayArchive::MaximumCoordinate) return false;
        const bool size = key == u"width" || key == u"height";
        if (size && *v < 1) return false;
        QRectF r = m_bounds;
        const double current = key == u"width"    ? r.width()
                               : key == u"height" ? r.height()
                               : key == u"xPos"   ? r.x()
                                                  : r.y();
        // Compared as floats, so a difference too small for that precision, such as 100 against
        // 100.000001, counts as no change and doesn't become an undo step.
        if (float(*v) == float(current)) return false;
        // Sizes keep the origin and positions keep the size. From x 10, y 20, 100 by 50, a width
        // of 80 gives 10, 20, 80 by 50, while an xPos of 30 gives 30, 20, 100 by 50.
        if (key == u"width")
            r.setWidth(*v);
        else if (key == u"height")
            r.setHeight(*v);
        else if (key == u"xPos")
            r.moveLeft(*v);
        else
            r.moveTop(*v);
        // The string setters are the undoable way to change the bounds; assigning m_bounds
        // directly would bypass them.
        if (size)
            setBoundsFromString(Geometry::stringFromRect(r));
        else
            setPositionFromString(Geometry::stringFromRect(r));
        return true;
    }
    if (key == u"textMessage") {
        // Only the Text kind can be written, although reading answers for each kind that
        // isTextKind() accepts.
        if (m_objectType != OverlayKind::Text || !value.canConvert<QString>()) return false;
        const QString message = value.toString();
        // Refusing the same text keeps an undo step that changes nothing off the stack.
        if (message == currentText()) return false;
        undoTextEdit(message);
        return true;
    }
    if (key == u"retrievalMode") {
        const auto mode = integer(value);
        if (!image || !mode || *mode < PathModeEmbedded || *mode > PathModeURL) return false;
        // The new source is loaded within this call, and in URL mode that waits for the fetch.
        setPathMode(*mode);
        return refreshed();
    }
    if (key == u"pathname" || key == u"url") {
        const qint32 mode = key == u"pathname" ? PathModeFile : PathModeURL;
        // The key has to match the present mode, so a script sets "retrievalMode" first and then
        // "pathname" or "url". Writing "url" in file mode is refused and doesn't switch the mode.
        if (!image || m_pathMode != mode || !value.canConvert<QString>()) return false;
        setImageByPath(value.toString());
        return refreshed();
    }
    if (key == u"dynamic" || key == u"scaleFlag") {
        const auto on = flag(value);
        if (!image || !on) return false;
        if (key == u"dynamic")
            setDynamicUpdate(*on);
        else
            setScalable(*on);
        return refreshed();
    }
    if (key == u"foreColor" || key == u"dropColor" || key == u"backColor") {
        if (!text || !value.canConvert<QColor>()) return false;
        const QColor color = value.value<QColor>();
        // A string converts to QColor by type even when it names no colour, so the result needs a
        // test of its own.
        if (!color.isValid()) return false;
        setAttributeColor(colorIndex(key), color);
        return refreshed();
    }
    if (key == u"foreColorFlag" || key == u"dropColorFlag" || key == u"backColorFlag") {
        const auto on = flag(value);
        if (!text || !on) return false;
        setAttributeFlag(colorIndex(key), *on);
        return refreshed();
    }
    if (key == u"fontName" || key == u"fontSize" || key == u"fontBoldface" ||
        key == u"fontItalic") {
        if (!text || !m_textAttribs) return false;
        // Starts from the current font and changes one trait, so family, size, weight and slant
        // survive each other's writes.
        QFont converted = font();
        if (key == u"fontName") {
            // The exact type is required because numbers convert to strings as well and would end
            // up as a family name.
            if (value.metaType().id() != QMetaType::QString) return false;
            converted = OverlayFonts::withFamily(converted, value.toString());
        } else if (key == u"fontSize") {
            const auto size = number(value);
            if (!size) return false;
            converted = OverlayFonts::withSize(converted, *size);
        } else {
            const auto on = flag(value);
            if (!on) return false;
            converted = key == u"fontBoldface" ? OverlayFonts::withBold(converted, *on)
                                               : OverlayFonts::withItalic(converted, *on);
        }
        setFont(converted);
        refreshInspector();
        return true;
    }
    if (key == u"fontUnderline") {
        const auto on = flag(value);
        if (!text || !on) return false;
        setObjectUnderline(*on);
        refreshInspector();
        return true;
    }
    if (key == u"alignment") {
        const auto alignment = integer(value);
        // The alignment index runs from 0 to 2, both included.
        if (!text || !alignment || *alignment < 0 || *alignment > 2) return false;
        setTextAlignment(*alignment);
        return refreshed();
    }
    if (key == u"scale" || key == u"imageOpacity") {
        const auto v = number(value);
        if (!image || !v) return false;
        // Opacity is brought into range, so 1.5 is stored as 1; the scale goes to its setter as
        // given.
        if (key == u"scale")
            setScaleFactor(float(*v));
        else
            setOpacity(float(std::clamp(*v, 0.0, 1.0)));
        return refreshed();
    }
    return false;
}

// The specifier is the object's index in its view, so it holds only until the list changes. It is
// empty when there is no view, the view has no container or the object isn't in its list.
std::optional<int> OverlayViewObject::objectSpecifier() const
{
    if (!m_parentView || !m_parentView->container()) return std::nullopt;
    const int index = m_parentView->indexOfObject(this);
    if (index < 0) return std::nullopt;
    return index;
}

/*
 * Turns what an editor hands back into changes of one page segment. Values travel through the
 * segment's setters, and edits that touch more than one thing are wrapped in an undo group. For an
 * image, the segment also posts a notice that carries the file's bytes, through which the owning
 * template updates its own image.
 */
#include "webpages/SegmentEditing.h"

#include "platform/UndoManager.h"
#include "webpages/WebTemplate.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Everything the edit registers is one step.
template <class F> void asOneStep(WebTemplatePageSegment& segment, F&& edit)
{
    // A segment without an undo manager is still edited, just without a group.
    UndoManager* undo = segment.undoManager();
    if (undo) undo->beginUndoGrouping();
    edit();
    if (undo) undo->endUndoGrouping();
}

} // namespace

namespace SegmentEditing {

void applyText(WebTemplatePageSegment& segment, const QString& text, bool encode)
{
    asOneStep(segment, [&] {
        // A null string is turned into an empty one, so a cleared field is stored as an empty text
        // and not as a missing one.
        segment.setValue(text.isNull() ? QStringLiteral("") : text);
        segment.setEncodeEntities(encode);
    });
}

void applyNumber(WebTemplatePageSegment& segment, const QString& text)
{
    segment.setValue(text.isNull() ? QStringLiteral("") : text);
}

// "0xff8000" gives 255, 128, 0. Digits above the lowest six are ignored, so "12345678" reads as
// 345678.
QColor colorFromValue(const QString& value)
{
    QString digits = value.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) digits = digits.mid(2);
    bool ok = false;
    const qulonglong v = digits.toULongLong(&ok, 16);
    if (!ok) return QColor(0, 0, 0);
    return QColor(int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255));
}

QString valueFromColor(const QColor& color)
{
    // A colour may be held as HSV or CMYK; converting first gives its red, green and blue parts.
    const QColor rgb = color.toRgb();
    // Padding to six digits keeps dark colours readable as three pairs: 0, 0, 10 becomes "00000a".
    return QStringLiteral("%1").arg(rgb.red() * 65536 + rgb.green() * 256 + rgb.blue(), 6, 16,
                                    QLatin1Char('0'));
}

void applyColor(WebTemplatePageSegment& segment, const QColor& color)
{
    segment.setValue(valueFromColor(color));
}

bool applyImageFile(WebTemplatePageSegment& segment, const WebTemplate* webTemplate,
                    const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    // The file is read completely before the segment is touched, so a read error leaves segment
    // and template as they were.
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error) *error = file.errorString();
        return false;
    }
    const QString oldName = segment.value();
    QString newName = QFileInfo(path).fileName();
    // The old name is passed along because the image that bears it is about to be replaced and
    // must not count as a clash.
    if (webTemplate) newName = webTemplate->freeImageName(newName, oldName);
    // The old name must be taken before setValue() below, since the template uses it to find the
    // image to replace.
    const QVariantMap info{{WebNotify::ImageNameKey, oldName},
                           {WebNotify::ImageNewNameKey, newName},
                           {WebNotify::ImageDataKey, data}};
    asOneStep(segment, [&] {
        segment.setValue(newName);
        segment.postImageChanged(info);
    });
    return true;
}

} // namespace SegmentEditing

#pragma once
// What the segment editors write back, apart from their windows: each goes
// through the segment's own setters, so it is undoable and announced.

#include <QColor>
#include <QString>

class WebTemplate;
class WebTemplatePageSegment;

namespace SegmentEditing {

// The text editor's OK: the value and the encode flag, one undo step.
void applyText(WebTemplatePageSegment& segment, const QString& text, bool encode);
// The number editor's OK: the text as typed.
void applyNumber(WebTemplatePageSegment& segment, const QString& text);

// A colour value: six hexadecimal digits (an "0x" before them allowed) for red,
// green and blue. A value that does not read as a number gives black.
QColor colorFromValue(const QString& value);
// The six lower-case digits of a colour, taken as RGB.
QString valueFromColor(const QColor& color);
void applyColor(WebTemplatePageSegment& segment, const QColor& color);

// The image editor's OK with the chosen file: the segment names the new image
// and the template image takes its name and bytes, one undo step. A name that
// another image of the template has is made free first. A file that cannot be
// read changes nothing and answers false with the reason.
bool applyImageFile(WebTemplatePageSegment& segment, const WebTemplate* webTemplate,
                    const QString& path, QString* error = nullptr);

} // namespace SegmentEditing

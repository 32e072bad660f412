#pragma once
// The overlay's clipboard and drag types, and the strict codec of a copied
// object: whatever another program put under our type is read as exactly one
// overlay object of a kind a user may make, or refused.

#include "overlay/OverlayViewObject.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

class QMimeData;
class OverlayView;

namespace OverlayPasteboard {

// "HalvixOverlayObject": one copied object.
inline const QString ObjectType = QStringLiteral("application/x-halvix-overlay-object");
// The tool wells' types, "HalvixOverlay" and the well's title.
QString toolType(const QString& title);
// The five tool types, in the order date, time, text, graphic, sensor.
const QStringList& toolTypes();
// The kind a tool type names.
std::optional<quint32> kindForToolType(const QString& type);
// The first tool type the data offers, in the order above.
std::optional<quint32> toolKind(const QMimeData* data);

QByteArray encodeObject(const OverlayViewObject& object);
// The one object of the data, with `canvas` as its parent, or none (with the
// reason in `error`) for anything else: not our archive, another class, more
// than one object, an unknown key, a value of a wrong type, the picture kind,
// a picture beyond the allocation limit.
OverlayObjectPtr decodeObject(const QByteArray& data, OverlayView* canvas,
                              QString* error = nullptr);

// Local files the data names, in its order.
QStringList filePaths(const QMimeData* data);
// A picture the data holds (TIFF, PNG...), read under Qt's allocation limit.
QImage image(const QMimeData* data);
bool offersImage(const QMimeData* data);

} // namespace OverlayPasteboard

/*
 * Names the drag and clipboard types, and turns objects and pictures into bytes and back. Tool
 * drags are matched by type name alone, while a copied object goes through decodeObject, which
 * checks the shape of the archive before it builds anything and then resets the state that must
 * not travel. Pictures are tried as encoded bytes first and as an in-process image last, with the
 * same limit on their sides.
 */
#include "overlay/OverlayPasteboard.h"

#include "overlay/OverlayArchive.h"
#include "overlay/OverlayView.h"
#include "platform/Archive.h"

#include <QBuffer>
#include <QImageReader>
#include <QMimeData>
#include <QUrl>

namespace OverlayPasteboard {

namespace {

const QString ObjectClass = QStringLiteral("OverlayViewObject");

// Takes the size from the header and refuses a side over 32767 before decoding. A picture whose
// size the reader cannot tell is refused too.
QImage readImage(const QByteArray& bytes)
{
    // QBuffer needs a pointer to a non-const array, hence the copy.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > OverlayArchive::MaximumPictureSide ||
        size.height() > OverlayArchive::MaximumPictureSide)
        return QImage();
    // The reader refuses what lies beyond its allocation limit.
    return reader.read();
}

// Picture types another program may offer, best first.
const QStringList& imageTypes()
{
    static const QStringList types{QStringLiteral("image/png"), QStringLiteral("image/tiff"),
                                   QStringLiteral("image/bmp"), QStringLiteral("image/jpeg")};
    return types;
}

} // namespace

QString toolType(const QString& title)
{
    return QStringLiteral("application/x-halvix-overlay-") + title.toLower();
}

const QStringList& toolTypes()
{
    static const QStringList types{
        toolType(QStringLiteral("Date")), toolType(QStringLiteral("Time")),
        toolType(QStringLiteral("Text")), toolType(QStringLiteral("Graphic")),
        toolType(QStringLiteral("Sensor"))};
    return types;
}

std::optional<quint32> kindForToolType(const QString& type)
{
    // Runs parallel to toolTypes(): the index found there picks the kind here, so both lists must
    // change together.
    static const quint32 kinds[] = {OverlayKind::Date, OverlayKind::Time, OverlayKind::Text,
                                    OverlayKind::Image, OverlayKind::Sensor};
    const qsizetype index = toolTypes().indexOf(type);
    if (index < 0) return std::nullopt;
    return kinds[index];
}

std::optional<quint32> toolKind(const QMimeData* data)
{
    if (!data) return std::nullopt;
    for (const QString& type : toolTypes())
        if (data->hasFormat(type)) return kindForToolType(type);
    return std::nullopt;
}

QByteArray encodeObject(const OverlayViewObject& object)
{
    return Archive::encodeRoot(Archive::encodeObject(object));
}

OverlayObjectPtr decodeObject(const QByteArray& data, OverlayView* canvas, QString* error)
{
    // `error` may be null; the reason is then dropped.
    auto refuse = [error](const QString& why) -> OverlayObjectPtr {
        if (error) *error = why;
        return nullptr;
    };
    QString rootError;
    const auto root = Archive::decodeRoot(data, &rootError);
    if (!root) return refuse(rootError);
    // Checked before anything is made: one object of our class, one level,
    // known keys only.
    const QCborValue& value = *root;
    // The expected form is a tagged array of two elements, the class name and one map of keys. A
    // body of a name and two maps has size 3 and is refused.
    if (!value.isTag() || !value.taggedValue().isArray())
        return refuse(QStringLiteral("The clipboard holds no overlay object."));
    const QCborArray body = value.taggedValue().toArray();
    if (body.size() != 2 || body.at(0).toString() != ObjectClass || !body.at(1).isMap())
        return refuse(QStringLiteral("The clipboard holds no overlay object."));
    const QCborMap level = body.at(1).toMap();
    // The readable keys come from the object class itself, so a key added there is accepted here
    // without a change.
    const QStringList& known = OverlayViewObject::archiveKeys();
    for (auto it = level.constBegin(); it != level.constEnd(); ++it)
        if (!it.key().isString() || !known.contains(it.key().toString()))
            return refuse(QStringLiteral("The clipboard's overlay object has an unknown key."));
    ArchiveReader reader;
    auto object = reader.readObject<OverlayViewObject>(value, QStringLiteral("clipboard"));
    // Both tests are needed: a fault in a single value is noted in the reader, whether or not an
    // object came back.
    if (!object || reader.failed()) return refuse(reader.error());
    if (!OverlayKind::isUserKind(object->objectType()))
        return refuse(
            QStringLiteral("The clipboard's overlay object is of a kind that cannot be pasted."));
    // The copied object may have been selected or in editing when it was archived; the pasted one
    // starts with neither.
    object->setSelected(false);
    object->setInEditMode(false);
    object->setParentView(canvas);
    return object;
}

QStringList filePaths(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}

// Looks at the offered types without decoding, so true does not promise that image() returns a
// picture.
bool offersImage(const QMimeData* data)
{
    if (!data) return false;
    if (data->hasImage()) return true;
    for (const QString& type : imageTypes())
        if (data->hasFormat(type)) return true;
    return false;
}

QImage image(const QMimeData* data)
{
    if (!data) return QImage();
    for (const QString& type : imageTypes())
        if (data->hasFormat(type)) {
            // Bytes that cannot be read do not end the search: after a broken PNG, a TIFF in the
            // same data is tried next.
            const QImage picture = readImage(data->data(type));
            if (!picture.isNull()) return picture;
        }
    // A picture set in this process is already decoded.
    const QVariant variant = data->imageData();
    if (variant.canConvert<QImage>()) {
        const QImage picture = variant.value<QImage>();
        if (picture.width() <= OverlayArchive::MaximumPictureSide &&
            picture.height() <= OverlayArchive::MaximumPictureSide)
            return picture;
    }
    return QImage();
}

} // namespace OverlayPasteboard

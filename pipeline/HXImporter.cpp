/*
 * Keeps the state that concrete importers share and moves it through text, archives and copies.
 * Sizes that arrive as text or from an archive are clamped on the way in, while setImageSize()
 * stores its value as given. The base archive level is written before the subclass's own.
 */
#include "pipeline/HXImporter.h"

#include "pipeline/HXSourceStage.h"
#include "pipeline/ImageSizes.h"
#include "platform/Geometry.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"

namespace {
const QString LastErrorKey = QStringLiteral("lastErrorkey");
const QString ImageSizeKey = QStringLiteral("imageSizekey");
} // namespace

HXImporter::HXImporter()
{
    clearLastError();
    setImageSize(QSizeF(320, 240));
}

// Sets no defaults; decodeBaseLevel() fills in the values that the archive holds.
HXImporter::HXImporter(FromArchive) {}

HXImporter::~HXImporter() = default;

QString HXImporter::messageForError(qint32 code) const
{
    return Strings::lookup(StringsTable, Strings::errorCodeKey(QStringLiteral("Error Code"), code));
}

QString HXImporter::imageSizeStr() const
{
    return Geometry::stringFromSize(m_imageSize);
}

void HXImporter::setImageSizeStr(const QString& text)
{
    const QSizeF size = ImageSizes::clamped(Geometry::sizeFromString(text));
    // Comparing after clamping means that text which clamps to the present size posts nothing.
    if (size == m_imageSize) return;
    m_imageSize = size;
    NotificationCenter::defaultCenter().post(SizeChangeNotification, this);
}

int HXImporter::scriptingIndex() const
{
    if (!m_container) return -1;
    const ImporterList& list = m_container->importers();
    // Compares addresses, so an importer whose container is set but which is not in that list,
    // such as a fresh copy, gets -1.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == this) return int(i);
    return -1;
}

void HXImporter::encodeLevels(QCborArray& levels) const
{
    QCborMap base;
    base.insert(LastErrorKey, m_lastError);
    base.insert(ImageSizeKey, imageSizeStr());
    levels.append(base);
    levels.append(encodeOwnLevel());
}

void HXImporter::decodeBaseLevel(const DictReader& level)
{
    // Bounding before the cast keeps an oversized number from wrapping. An absent key leaves the
    // member unchanged.
    if (auto v = level.integer(LastErrorKey))
        m_lastError = qint32(qBound(qint64(INT32_MIN), *v, qint64(INT32_MAX)));
    if (auto v = level.string(ImageSizeKey))
        m_imageSize = ImageSizes::clamped(Geometry::sizeFromString(*v));
}

// The copy keeps the same document and container links but is not added to the container's list.
void HXImporter::copyBaseInto(HXImporter& other) const
{
    other.m_imageSize = m_imageSize;
    other.m_lastError = m_lastError;
    other.m_parentDocument = m_parentDocument;
    other.m_container = m_container;
    other.m_previousImage = m_previousImage;
}

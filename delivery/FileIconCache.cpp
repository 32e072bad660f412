/*
 * Finds icons for files by extension or four-character type and remembers those it found. A lookup
 * goes from extension or type to a MIME type and from there to the desktop theme, and ends at the
 * unknown-file icon when a step yields nothing. Each kind of key has a pair of lists, in which a
 * key and its icon share one index, so both must always be appended together.
 */
#include "delivery/FileIconCache.h"

#include "platform/Strings.h"

#include <QMimeDatabase>

namespace {

std::unique_ptr<FileIconCache>& sharedCache()
{
    static std::unique_ptr<FileIconCache> cache;
    return cache;
}

// The file types of the other platform that name a kind of file here.
struct TypeEntry
{
    // Four characters and the terminating zero, the array size fourCharCode takes.
    char code[5];
    const char* mimeType;
};
constexpr TypeEntry TypeTable[] = {
    {"TEXT", "text/plain"},      {"utxt", "text/plain"},      {"HTML", "text/html"},
    {"JPEG", "image/jpeg"},      {"PNGf", "image/png"},       {"GIFf", "image/gif"},
    {"TIFF", "image/tiff"},      {"BMP ", "image/bmp"},       {"BMPf", "image/bmp"},
    {"PICT", "image/x-pict"},    {"MooV", "video/quicktime"}, {"MPG4", "video/mp4"},
    {"PDF ", "application/pdf"}, {"ZIP ", "application/zip"}, {"APPL", "application/x-executable"},
    {"fold", "inode/directory"}, {"fldr", "inode/directory"},
};

QIcon themeIcon(const QMimeType& mime)
{
    if (!mime.isValid()) return QIcon();
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(mime.genericIconName());
    return icon;
}

QIcon iconForExtension(const QString& extension)
{
    // The MIME database matches whole file names, so the extension gets a made-up base name: "png"
    // is looked up as "file.png".
    const QList<QMimeType> types =
        QMimeDatabase().mimeTypesForFileName(QStringLiteral("file.") + extension);
    return types.isEmpty() ? QIcon() : themeIcon(types.first());
}

QIcon iconForType(quint32 type)
{
    for (const TypeEntry& entry : TypeTable)
        if (FileIconCache::fourCharCode(entry.code) == type)
            return themeIcon(QMimeDatabase().mimeTypeForName(QLatin1String(entry.mimeType)));
    return QIcon();
}

} // namespace

FileIconCache::FileIconCache()
{
    m_folderIconImage = QIcon::fromTheme(QStringLiteral("folder"));
    if (m_folderIconImage.isNull())
        m_folderIconImage = QIcon(QStringLiteral(":/images/FolderIcon.png"));
    m_unknownIconImage = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    if (m_unknownIconImage.isNull())
        m_unknownIconImage = QIcon(QStringLiteral(":/images/UnknownFileIcon.png"));
}

FileIconCache* FileIconCache::shared()
{
    return sharedCache().get();
}

void FileIconCache::setShared(std::unique_ptr<FileIconCache> cache)
{
    sharedCache() = std::move(cache);
}

QString FileIconCache::typeString(quint32 type)
{
    // The highest byte comes first, the reverse of fourCharCode: 0x54455854 gives "TEXT".
    const char bytes[4] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type)};
    return QString::fromLatin1(bytes, 4);
}

QIcon FileIconCache::fileIconImageWithExtension(const QString& extension, quint32 type, quint32)
{
    if (!extension.isNull() && type != 0 &&
        extension == Strings::localized(QStringLiteral("FILE_EXT_FOLDER")) &&
        type == fourCharCode("fold"))
        return m_folderIconImage;

    // An extension settles the answer alone: if it is unknown, the type is not tried. The
    // comparison is case-sensitive, so "JPG" and "jpg" get separate entries.
    if (!extension.isEmpty()) {
        const qsizetype index = m_extensionArray.indexOf(extension);
        if (index >= 0) return m_extensionIconImageArray.at(index);
        const QIcon icon = iconForExtension(extension);
        // A failed lookup is not stored, so the same extension is looked up again next time.
        if (icon.isNull()) return m_unknownIconImage;
        m_extensionArray.append(extension);
        m_extensionIconImageArray.append(icon);
        return icon;
    }

    // Zero, four spaces and four question marks count as no type. The backslashes keep the
    // question marks from being read as trigraphs.
    if (type == 0 || type == fourCharCode("    ") || type == fourCharCode("?\?\?\?"))
        return m_unknownIconImage;
    const QString name = typeString(type);
    const qsizetype index = m_hfsTypeArray.indexOf(name);
    if (index >= 0) return m_hfsTypeIconImageArray.at(index);
    const QIcon icon = iconForType(type);
    if (icon.isNull()) return m_unknownIconImage;
    m_hfsTypeArray.append(name);
    m_hfsTypeIconImageArray.append(icon);
    return icon;
}

#pragma once
// Icons of files by name extension or four-character file type, from the
// desktop's icon theme through the MIME database, each looked up once and then
// kept. A folder icon and an icon for unknown files are always there (our own
// pictures stand in where the theme has none). Main thread only.

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class FileIconCache
{
public:
    FileIconCache();

    // The program's cache, made at launch and released at quit; none otherwise.
    static FileIconCache* shared();
    static void setShared(std::unique_ptr<FileIconCache> cache);

    // A null extension is none; the creator is not used.
    QIcon fileIconImageWithExtension(const QString& extension, quint32 type, quint32 creator = 0);

    QIcon folderIcon() const { return m_folderIconImage; }
    QIcon unknownIcon() const { return m_unknownIconImage; }
    int cachedCount() const { return int(m_extensionArray.size() + m_hfsTypeArray.size()); }

    // The text form of a four-character code ('TEXT' -> "TEXT").
    static QString typeString(quint32 type);
    static constexpr quint32 fourCharCode(const char (&code)[5])
    {
        return quint32(uchar(code[0])) << 24 | quint32(uchar(code[1])) << 16 |
               quint32(uchar(code[2])) << 8 | quint32(uchar(code[3]));
    }

private:
    QStringList m_extensionArray;
    QList<QIcon> m_extensionIconImageArray;
    QStringList m_hfsTypeArray;
    QList<QIcon> m_hfsTypeIconImageArray;
    QIcon m_folderIconImage;
    QIcon m_unknownIconImage;
};

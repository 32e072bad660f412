#pragma once
// Attribute records: a snapshot of what the file system says about one local
// file, with the answers callers need (type code, folder and alias tests, path,
// display name, kind text). A symbolic link is described from the link alone,
// as an alias.

#include "fileinfo/FileUtilities.h"
#include "platform/Archive.h"

#include <QByteArray>
#include <QString>
#include <memory>

// Four-character type codes.
constexpr quint32 fourCharCode(const char (&code)[5])
{
    return quint32(quint8(code[0])) << 24 | quint32(quint8(code[1])) << 16 |
           quint32(quint8(code[2])) << 8 | quint32(quint8(code[3]));
}
constexpr quint32 ApplicationFileType = fourCharCode("APPL");

// Posted with the record as object when its file is no longer where it was read.
inline const QString FileAttrNeedsRefreshNotification =
    QStringLiteral("FileAttrNeedsRefreshNotification");

class FileAttributeInfo : public Archivable
{
public:
    FileAttributeInfo() = default;
    ~FileAttributeInfo() override = default;

    // The base class reads nothing: none.
    static std::shared_ptr<FileAttributeInfo> fileAttributesInfoWithPath(const QString& path);

    virtual std::shared_ptr<FileAttributeInfo> copy() const;
    virtual bool getFileInfoAtPath(const QString& path);

    QString errorString() const { return m_errString; }
    void setErrorString(const QString& text);
    void clearError();

    virtual quint32 fileHFSType() const { return 0; }
    virtual bool fileIsDirectory() const { return false; }
    virtual bool fileIsAlias() const { return false; }
    virtual QString fileFullPath() { return {}; }
    virtual QString fileDisplayName() { return {}; }
    virtual QString fileKind() { return {}; }

    QString archiveClassName() const override { return QStringLiteral("FileAttributeInfo"); }
    void encodeLevels(QCborArray& levels) const override;
    static std::shared_ptr<Archivable> decode(ArchiveDecoder& decoder);
    // Makes both record classes known to the archive.
    static void registerArchiveClasses();

protected:
    // Reads the base level of an archive into this record.
    void decodeBase(ArchiveDecoder& decoder);

private:
    QString m_errString;
};

class LocalFileAttributeInfo : public FileAttributeInfo
{
public:
    // Finder flags.
    static constexpr quint16 FlagIsAlias = 0x8000;
    static constexpr quint16 FlagIsInvisible = 0x4000;
    // Catalog node flags.
    static constexpr quint16 NodeIsDirectory = 0x10;

    // The catalog information of our file systems.
    struct CatalogInfo
    {
        quint16 nodeFlags = 0;
        quint64 device = 0;
        quint64 nodeId = 0;   // inode
        quint64 parentId = 0; // inode of the containing folder
        quint32 ownerId = 0;
        quint32 groupId = 0;
        quint8 userAccess = 0;
        quint16 mode = 0;
        UTCDateTime createDate; // birth time; for a link its status-change time
        UTCDateTime contentModDate;
        UTCDateTime attributeModDate;
        UTCDateTime accessDate;
        UTCDateTime backupDate;
        quint64 dataLogicalSize = 0;
    };
    struct FinderInfo
    {
        quint32 fileType = 0;
        quint32 fileCreator = 0;
        quint16 finderFlags = 0;
        qint16 locationV = 0;
        qint16 locationH = 0;
        qint16 folder = 0;
    };

    LocalFileAttributeInfo() = default;

    // A record of the file at `path`; none when it cannot be read.
    static std::shared_ptr<LocalFileAttributeInfo> fileAttributesInfoWithPath(const QString& path);

    std::shared_ptr<FileAttributeInfo> copy() const override;
    bool getFileInfoAtPath(const QString& path) override;

    quint32 fileHFSType() const override { return m_finderInfo.fileType; }
    bool fileIsDirectory() const override;
    bool fileIsAlias() const override { return m_finderInfo.finderFlags & FlagIsAlias; }
    QString fileFullPath() override;
    QString fileDisplayName() override;
    QString fileKind() override;

    const CatalogInfo& catalogInfo() const { return m_fileCatInfo; }
    const FinderInfo& finderInfo() const { return m_finderInfo; }
    bool isSymbolicLink() const { return m_symbolicLink; }
    bool isPackage() const { return m_fileIsPackage; }
    bool hasBSDDate() const { return m_hasBSDDate; }
    QString fileName() const { return m_fileName; }
    quint64 linkCount() const { return m_linkCount; }
    quint64 inodeNumber() const { return m_inodeNumber; }

    QString archiveClassName() const override { return QStringLiteral("LocalFileAttributeInfo"); }
    void encodeLevels(QCborArray& levels) const override;
    static std::shared_ptr<Archivable> decode(ArchiveDecoder& decoder);

private:
    // The file reference: where the file was read and what it was.
    struct FileRef
    {
        QByteArray path; // absolute file-system path; empty when there is none
        quint64 device = 0;
        quint64 inode = 0;
    };
    bool refStillNamesFile() const;

    CatalogInfo m_fileCatInfo;
    FileRef m_fileRef;
    FinderInfo m_finderInfo;
    bool m_fileIsPackage = false;
    bool m_packageSizeCalculated = false;
    bool m_symbolicLink = false;
    bool m_hasBSDDate = false;
    qint64 m_mtimeSeconds = 0;
    qint32 m_mtimeNanoseconds = 0;
    QString m_fileName;
    QString m_displayName;
    quint64 m_linkCount = 0;
    quint64 m_inodeNumber = 0;
};

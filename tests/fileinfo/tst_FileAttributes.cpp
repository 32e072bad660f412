// Attribute records of real files in a scratch folder.

#include "fileinfo/FileAttributeInfo.h"
#include "fileinfo/FileUtilities.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QTest>

namespace {

// Reads attribute records of files prepared in a scratch folder, compares them with a table, and
// sends them through the archive format and back. The two texts here are put into the string table
// at the start, so a test can recognise them in an answer. Records are checked fresh from disk,
// after the file has moved, after a round trip, and after a single archive field was replaced or
// removed. The same prepared files serve several tests, which therefore leave them unchanged.
const QString LinkText = QStringLiteral("Link (test)");
const QString UnresolvedText = QStringLiteral("(unresolved, test)");

// By default the owner may read and write but not execute, so a file counts as executable only
// when a caller asks for it.
void writeFile(const QString& path, const QByteArray& content,
               QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                      QFileDevice::WriteOwner)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
    // Closing writes out the buffered content before the permissions are changed.
    file.close();
    QVERIFY(file.setPermissions(permissions));
}

// The text comes from the MIME database of the machine and may be translated, so expected values
// are looked up rather than written out.
QString mimeComment(const char* name)
{
    return QMimeDatabase().mimeTypeForName(QString::fromLatin1(name)).comment();
}

// Two steps, object to CBOR value and value to bytes; damagedArchive does them separately so that
// it can change the value in between.
QByteArray archived(const Archivable& object)
{
    return Archive::encodeRoot(Archive::encodeObject(object));
}

// Null can come from either stage. If the bytes do not decode, the error is the one set by
// decodeRoot; otherwise it is replaced by the reader's own, even after a success.
std::shared_ptr<LocalFileAttributeInfo> readBack(const QByteArray& bytes, QString* error = nullptr)
{
    const auto root = Archive::decodeRoot(bytes, error);
    if (!root) return nullptr;
    ArchiveReader reader;
    auto record = reader.readObject<LocalFileAttributeInfo>(*root, QStringLiteral("record"));
    if (error) *error = reader.error();
    return record;
}

} // namespace

class TestFileAttributes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void attributes_data();
    void attributes();
    void fullPathAfterMove();
    void archiveRoundTrip_data();
    void archiveRoundTrip();
    void damagedArchive_data();
    void damagedArchive();

private:
    QString m_dir;
};

void TestFileAttributes::initTestCase()
{
    FileUtilitiesInit();
    // The classes are registered before any test reads a record back from an archive.
    FileAttributeInfo::registerArchiveClasses();
    // Texts of the test's own, so the comparisons do not depend on the wording that users see.
    Strings::addText(Strings::MainTable, QStringLiteral("ALIAS_DESC"), LinkText);
    Strings::addText(Strings::MainTable, QStringLiteral("ERROR_UNRESOLVED"), UnresolvedText);
    m_dir = TestSupport::makeDir(QStringLiteral("attributes"));
    const auto executable =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    writeFile(m_dir + "/notes.txt", "Some plain words.\n");
    writeFile(m_dir + "/run.sh", "#!/bin/sh\necho hello\n", executable);
    writeFile(m_dir + "/.hidden-notes", "Some plain words.\n");
    QVERIFY(QDir().mkpath(m_dir + "/Pictures"));
    QVERIFY(QFile::link(m_dir + "/no-such-target", m_dir + "/broken-link"));
    // A comment line ahead of the group and spaces around one equals sign must not stop the type
    // from being read.
    writeFile(m_dir + "/viewer.desktop",
              "# An entry\n[Desktop Entry]\nName=Viewer\nType = Application\nExec=viewer\n");
    writeFile(m_dir + "/site.desktop",
              "[Desktop Entry]\nName=Site\nType=Link\nURL=https://example.org/\n");
    // The application type stands in another group, ahead of the real entry, whose own type is
    // Link. Searching the whole file for the first Type line would get this one wrong.
    writeFile(m_dir + "/other.desktop",
              "[Desktop Action New]\nType=Application\n[Desktop Entry]\nType=Link\n");
}

void TestFileAttributes::attributes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<quint32>("type");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("alias");
    QTest::addColumn<bool>("invisible");
    QTest::addColumn<QString>("kind");

    QTest::newRow("regular file") << "notes.txt" << true << 0u << false << false << false
                                  << mimeComment("text/plain");
    // The type comes from the execute permission, while the kind still comes from the MIME type.
    QTest::newRow("executable") << "run.sh" << true << ApplicationFileType << false << false
                                << false << mimeComment("application/x-shellscript");
    QTest::newRow("dot-file") << ".hidden-notes" << true << 0u << false << false << true
                              << mimeComment("text/plain");
    // Folders normally carry execute permission too, but that must not give them the application
    // type.
    QTest::newRow("folder") << "Pictures" << true << 0u << true << false << false
                            << mimeComment("inode/directory");
    // The record describes the link itself, so a missing target does not make it unreadable.
    QTest::newRow("dangling symbolic link")
        << "broken-link" << true << 0u << false << true << false << LinkText;
    QTest::newRow("application entry") << "viewer.desktop" << true << ApplicationFileType << false
                                       << false << false << mimeComment("application/x-desktop");
    QTest::newRow("link entry") << "site.desktop" << true << 0u << false << false << false
                                << mimeComment("application/x-desktop");
    QTest::newRow("application type outside the entry")
        << "other.desktop" << true << 0u << false << false << false
        << mimeComment("application/x-desktop");
    // The columns after the second are placeholders, because the test returns before it compares
    // them.
    QTest::newRow("missing path") << "absent.txt" << false << 0u << false << false << false
                                  << QString();
}

void TestFileAttributes::attributes()
{
    QFETCH(QString, name);
    QFETCH(bool, readable);
    QFETCH(quint32, type);
    QFETCH(bool, folder);
    QFETCH(bool, alias);
    QFETCH(bool, invisible);
    QFETCH(QString, kind);

    const QString path = m_dir + "/" + name;
    auto record = LocalFileAttributeInfo::fileAttributesInfoWithPath(path);
    QCOMPARE(bool(record), readable);
    if (!readable) {
        // The factory gives a null pointer and so has no place for a message. Reading into an
        // existing object shows the reason, which must name the path.
        LocalFileAttributeInfo unread;
        QVERIFY(!unread.getFileInfoAtPath(path));
        QVERIFY(unread.errorString().contains(path));
        return;
    }
    QCOMPARE(record->fileHFSType(), type);
    QCOMPARE(record->fileIsDirectory(), folder);
    QCOMPARE(record->fileIsAlias(), alias);
    // The mask leaves a number; bool() turns any set bit into true for the comparison with the
    // column.
    QCOMPARE(bool(record->finderInfo().finderFlags & LocalFileAttributeInfo::FlagIsInvisible),
             invisible);
    QCOMPARE(record->fileDisplayName(), name);
    QCOMPARE(record->fileKind(), kind);
    QVERIFY(record->errorString().isNull());
    // The full path is not compared for the dangling link.
    if (!alias) QCOMPARE(record->fileFullPath(), path);
}

void TestFileAttributes::fullPathAfterMove()
{
    const QString before = m_dir + "/before.txt";
    const QString after = m_dir + "/after.txt";
    writeFile(before, "x");
    auto record = LocalFileAttributeInfo::fileAttributesInfoWithPath(before);
    QVERIFY(record);
    QVERIFY(QFile::rename(before, after));
    // Nobody observes the record yet, so nothing corrects the old path and the placeholder text
    // comes back.
    QCOMPARE(record->fileFullPath(), UnresolvedText);

    // An observer of the refresh notice reads the record again where the file is now.
    int notices = 0;
    // The observer is tied to this one record and counts its calls, so a needless notice would be
    // seen.
    const ObserverToken token = NotificationCenter::defaultCenter().addObserver(
        FileAttrNeedsRefreshNotification, record.get(), [&](const Notification&) {
            ++notices;
            record->getFileInfoAtPath(after);
        });
    // The new path is already in the return value, so the notice is delivered and the record read
    // again before fileFullPath returns.
    QCOMPARE(record->fileFullPath(), after);
    QCOMPARE(notices, 1);
    // The record now holds the right path, so asking again gives the same answer and posts no
    // second notice.
    QCOMPARE(record->fileFullPath(), after);
    QCOMPARE(notices, 1);
}

void TestFileAttributes::archiveRoundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("executable") << "run.sh";
    QTest::newRow("dot-file") << ".hidden-notes";
    QTest::newRow("folder") << "Pictures";
    QTest::newRow("dangling symbolic link") << "broken-link";
}

void TestFileAttributes::archiveRoundTrip()
{
    QFETCH(QString, name);
    auto record = LocalFileAttributeInfo::fileAttributesInfoWithPath(m_dir + "/" + name);
    QVERIFY(record);
    const QString displayName = record->fileDisplayName();

    QString error;
    // Goes through real bytes, not just the CBOR value, so both encoding layers take part.
    auto back = readBack(archived(*record), &error);
    QVERIFY2(back, qPrintable(error));
    QCOMPARE(back->fileHFSType(), record->fileHFSType());
    QCOMPARE(back->fileName(), record->fileName());
    QCOMPARE(back->fileDisplayName(), displayName);
    QCOMPARE(back->fileIsDirectory(), record->fileIsDirectory());
    QCOMPARE(back->fileIsAlias(), record->fileIsAlias());
    QCOMPARE(back->finderInfo().finderFlags, record->finderInfo().finderFlags);
    QCOMPARE(back->inodeNumber(), record->inodeNumber());
    QCOMPARE(back->linkCount(), record->linkCount());
    QCOMPARE(back->catalogInfo().contentModDate.lowSeconds,
             record->catalogInfo().contentModDate.lowSeconds);
    QCOMPARE(back->catalogInfo().mode, record->catalogInfo().mode);
    // What is read back does not count as a symbolic link, even when the original did. Full path
    // and kind are therefore compared for the other rows only.
    QVERIFY(!back->isSymbolicLink());
    if (!record->isSymbolicLink()) {
        QCOMPARE(back->fileFullPath(), record->fileFullPath());
        QCOMPARE(back->fileKind(), record->fileKind());
    }
}

void TestFileAttributes::damagedArchive_data()
{
    // An index from 0 to 11 into the record's own list of fields. Each row changes a single field
    // and leaves the others as they were encoded.
    QTest::addColumn<int>("field");
    QTest::addColumn<QCborValue>("value"); // undefined: the field is removed
    QTest::addColumn<bool>("readable");

    QTest::newRow("catalog too short") << 0 << QCborValue(QByteArray(85, '\1')) << false;
    // Has the 86 bytes that the row above falls one short of, so here the content is refused and
    // not the length.
    QTest::newRow("catalog of another version") << 0 << QCborValue(QByteArray(86, '\2')) << false;
    QTest::newRow("identity of odd length") << 1 << QCborValue(QByteArray(9, '\1')) << false;
    // An empty byte string, not an undefined value, so the field stays in the list while the
    // reference path beside it is intact.
    QTest::newRow("reference without identity") << 1 << QCborValue(QByteArray()) << false;
    // One byte, then a little-endian length of 16, then the four bytes of "/tmp": 1 + 4 + 4 = 9.
    // The size is passed along because the literal contains zero bytes, at which it would
    // otherwise end.
    QTest::newRow("reference path cut short")
        << 2 << QCborValue(QByteArray("\1\x10\0\0\0/tmp", 9)) << false;
    // The length of 3 matches "tmp" this time, so the missing leading slash is what must be
    // refused.
    QTest::newRow("relative reference path")
        << 2 << QCborValue(QByteArray("\1\3\0\0\0tmp", 8)) << false;
    QTest::newRow("Finder information too long") << 3 << QCborValue(QByteArray(17, '\0')) << false;
    QTest::newRow("flag not a boolean") << 4 << QCborValue(1) << false;
    // The last four bytes are 0x7fffffff in little-endian order, 2147483647, while a second has no
    // more than 999999999 nanoseconds to count.
    QTest::newRow("nanoseconds out of range")
        << 7 << QCborValue(QByteArray("\0\0\0\0\0\0\0\0\xff\xff\xff\x7f", 12)) << false;
    QTest::newRow("name not a string") << 8 << QCborValue(QByteArray("x")) << false;
    QTest::newRow("negative link count") << 10 << QCborValue(-1) << false;
    QTest::newRow("inode not a number") << 11 << QCborValue(QStringLiteral("12")) << false;
    // An undefined value removes the entry, which leaves 11 fields.
    QTest::newRow("field missing") << 11 << QCborValue() << false;
    // QCborValue holds signed 64-bit integers, so this inode number is stored as a negative one.
    // Unlike the link count above, it must be accepted and come back with the same 64 bits.
    QTest::newRow("inode with the top bit set")
        << 11 << QCborValue(qint64(0x8000000000000001ull)) << true;
}

void TestFileAttributes::damagedArchive()
{
    QFETCH(int, field);
    QFETCH(QCborValue, value);
    QFETCH(bool, readable);

    auto record = LocalFileAttributeInfo::fileAttributesInfoWithPath(m_dir + "/notes.txt");
    QVERIFY(record);
    // [class name, base level, own level {"Fields": [...]}]
    QCborArray body = Archive::encodeObject(*record).taggedValue().toArray();
    // toMap and toArray return copies. A changed field reaches the archive only because fields are
    // put back into the level and the level into the body, in that order.
    QCborMap level = body.at(2).toMap();
    QCborArray fields = level.value(QStringLiteral("Fields")).toArray();
    // Guards the indexes of the table: a field added or dropped would shift them and damage
    // something other than the row's name says.
    QCOMPARE(fields.size(), 12);
    if (value.isUndefined())
        fields.removeAt(field);
    else
        fields[field] = value;
    level[QStringLiteral("Fields")] = fields;
    body[2] = level;
    // taggedValue removed the tag above, so it is put back here; 27 is the CBOR tag for a
    // serialised object with its type name.
    const QByteArray bytes = Archive::encodeRoot(QCborValue(QCborTag(27), body));

    QString error;
    auto back = readBack(bytes, &error);
    // Compared first, so the last branch uses the pointer only when a record was really read.
    QCOMPARE(bool(back), readable);
    if (!readable)
        QVERIFY(error.contains(QStringLiteral("LocalFileAttributeInfo")));
    else
        QCOMPARE(back->inodeNumber(), 0x8000000000000001ull);
}

QTEST_GUILESS_MAIN(TestFileAttributes)
#include "tst_FileAttributes.moc"

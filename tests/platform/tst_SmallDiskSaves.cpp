// Saving onto a disk that is full or read-only (real small disks, made by
// tests/fixtures/small_disks.sh): the old file stays as it was, nothing is
// left beside it, and the failure names its cause.

#include "pipeline/CamDocument.h"
#include "platform/SafeFile.h"
#include "platform/Strings.h"
#include "support/TestSupport.h"

#include <QtTest>
#include <cerrno>

class SmallDiskSavesTest : public QObject
{
    Q_OBJECT

private slots:
    void failuresNameTheirCause_data()
    {
        QTest::addColumn<QString>("disk");
        QTest::addColumn<QString>("cause");
        // Both paths come from environment variables. An unset one gives an empty string, which
        // the test reports as a failure instead of writing to "/camera.pictavo".
        QTest::newRow("full") << qEnvironmentVariable("PICTAVO_FULL_DISK")
                              << Strings::localized("SAVE_ERROR_NO_SPACE");
        QTest::newRow("read-only") << qEnvironmentVariable("PICTAVO_READONLY_DISK")
                                   << Strings::localized("SAVE_ERROR_READ_ONLY");
    }

    void failuresNameTheirCause()
    {
        QFETCH(QString, disk);
        QFETCH(QString, cause);
        QVERIFY2(!disk.isEmpty(), "run through tests/fixtures/small_disks.sh");
        // Hidden files are listed as well, so a temporary file with a leading dot left by the
        // failed save would show in the comparison at the end.
        const QStringList before = QDir(disk).entryList(QDir::Files | QDir::Hidden);
        CamDocument document;
        const QString path = disk + QStringLiteral("/camera.pictavo");
        QVERIFY(!document.saveDocumentTo(path));
        // Only the end of the message is compared, since other text may come before the cause.
        QVERIFY2(document.lastFileError().endsWith(cause), qPrintable(document.lastFileError()));
        QFile old(path);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old document\n"));
        QCOMPARE(QDir(disk).entryList(QDir::Files | QDir::Hidden), before);
    }

    // Causes the disks above cannot show (root may write anywhere).
    void otherCauses_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        // The text names the folder and not the file: /srv/cams for /srv/cams/camera.pictavo.
        QTest::newRow("no permission")
            << int(EACCES)
            << Strings::localized("SAVE_ERROR_NO_PERMISSION").arg(QStringLiteral("/srv/cams"));
        // An exhausted quota shares its text with a full disk.
        QTest::newRow("quota") << int(EDQUOT) << Strings::localized("SAVE_ERROR_NO_SPACE");
        QTest::newRow("no folder")
            << int(ENOENT)
            << Strings::localized("SAVE_ERROR_NO_FOLDER").arg(QStringLiteral("/srv/cams"));
    }

    void otherCauses()
    {
        QFETCH(int, error);
        // The error number is passed in directly, so no write has to fail with it first.
        QTEST(SafeFile::describeWriteError(error, QStringLiteral("/srv/cams/camera.pictavo")),
              "text");
    }

    void aGoodSaveKeepsThePermissions()
    {
        const QString path = TestSupport::makeDir("keep") + QStringLiteral("/camera.pictavo");
        QVERIFY(SafeFile::write(path, "first", nullptr));
        // Narrowed to the owner, so a second save that put a file with default permissions in its
        // place would normally show.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(SafeFile::write(path, "second", nullptr));
        // Qt also reports what the current user may do. Those bits are masked out, leaving owner,
        // group and others to compare.
        const auto mode =
            QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
        QCOMPARE(mode, QFile::ReadOwner | QFile::WriteOwner);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("second"));
    }
};

QTEST_GUILESS_MAIN(SmallDiskSavesTest)
#include "tst_SmallDiskSaves.moc"

// The local-folder deliverer into real temporary folders: plain deliveries,
// replacements, numbered series, a renamed folder, refused names, a missing
// folder and a folder that takes no data.

#include "delivery/LocalFileDeliverer.h"
#include "fileinfo/AliasResolver.h"
#include "fileinfo/AliasUtilities.h"
#include "fileinfo/FileUtilities.h"
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using N = PermutationNumbering;

namespace {

// The QFile is closed when it goes out of scope, so the bytes are on disk once the caller gets the
// path back. An existing file is truncated. If the file cannot be opened the result is a null
// string.
QString writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return QString();
    file.write(content);
    return path;
}

// The marker keeps an unreadable entry apart from an empty file. A directory cannot be opened as a
// file either, so it also yields the marker.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// "name=content" for every entry of the folder, sorted by name.
QStringList listing(const QString& folder)
{
    QStringList entries;
    // The Hidden and System filters matter here: a leftover dot file or a dangling link in the
    // folder would otherwise go unnoticed by the exact comparisons in the tests.
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                      QDir::Hidden | QDir::System))
        entries << name + QLatin1Char('=') +
                       QString::fromUtf8(contentOf(folder + QLatin1Char('/') + name));
    return entries;
}

// Returns 0 when the path cannot be examined, so a vanished file also compares unequal to an
// earlier inode.
quint64 inodeOf(const QString& path)
{
    // This defines a zero-initialised variable of the C type stat; the braces are its initialiser,
    // not a new type. The struct keyword is needed because a function has the same name.
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Drops everything up to and including the first "] " of the newest entry, which leaves the
// message alone for comparison. The log must hold at least one entry, and that entry must contain
// "] ".
QString lastLogLine(CamDocument& document)
{
    const QString line = document.log()->logEntryAtIndex(document.log()->logEntryCount() - 1);
    return line.mid(line.indexOf(QLatin1String("] ")) + 2);
}

// Collects the file path of each completion notification posted for one document. The callback
// captures this, so an instance must stay where it was constructed. The token is declared after
// the list, so it is destroyed before the list the callback appends to.
struct Reports
{
    explicit Reports(CamDocument* document)
    {
        token = NotificationCenter::defaultCenter().addObserver(
            DelivererCompletedNotification, document,
            [this](const Notification& n) { paths << n.userInfo.value(FilePathKey).toString(); });
    }
    QStringList paths;
    ObserverToken token;
};

// A document and a local-folder deliverer into a new folder.
struct Fixture
{
    // Members are initialised in the order of their declaration, so the document exists before the
    // observer is registered for it. Destruction runs the other way and the document outlives the
    // deliverer that points to it.
    Fixture()
        : document(std::make_unique<CamDocument>()),
          deliverer(std::make_shared<LocalFileDeliverer>()),
          folder(TestSupport::makeDir(QStringLiteral("out"))), reports(document.get())
    {
        deliverer->setDocument(document.get());
        deliverer->setFilePath(folder);
    }
    // The destructor body runs before any member is destroyed, so the deliverer is shut down while
    // its document still exists. It also runs when a failed check leaves a test early.
    ~Fixture() { deliverer->shutdown(); }

    // Puts the picture into the document's temporary directory, from which the tests hand it over.
    // A second call with the same name overwrites the first file, as numberedSeries does for each
    // round.
    QString source(const QString& name, const QByteArray& content)
    {
        return writeFile(document->temporaryDirectory() + QLatin1Char('/') + name, content);
    }

    std::unique_ptr<CamDocument> document;
    std::shared_ptr<LocalFileDeliverer> deliverer;
    QString folder;
    Reports reports;
};

} // namespace

// Each delivery test builds its own Fixture, calls transferFile with a source, a remote name and
// two flags (number the name, wait for the end), and then compares the folder's whole content, the
// reported paths and the error. Without waiting, success is only known once the notification
// arrives, so those tests poll with QTRY_COMPARE; a waited-for delivery can be checked as soon as
// the call returns.
class LocalFileDelivererTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test. The alias search root is set to the scratch directory,
    // under which the renamed folders lie, and the archive classes are registered before the
    // archive tests read objects back by class name.
    void initTestCase()
    {
        TestSupport::resetPreferences();
        FileUtilitiesInit();
        m_resolver = std::make_unique<AliasResolver>();
        AU_SetAliasSearchRoot(TestSupport::scratchDir());
        CamDocument::registerArchiveClasses();
    }

    // The workers get up to ten seconds to finish before the resolver is destroyed. If they do
    // not, QVERIFY returns at once and the resolver stays until the test object itself goes.
    void cleanupTestCase()
    {
        QVERIFY(AsyncDeliverer::waitForAllWorkers(std::chrono::seconds(10)));
        m_resolver.reset();
    }

    void plainDelivery_data()
    {
        QTest::addColumn<bool>("finalSlash");
        QTest::newRow("folder path") << false;
        QTest::newRow("folder path with a final slash") << true;
    }

    void plainDelivery()
    {
        QFETCH(bool, finalSlash);
        Fixture f;
        // Replaces the path set by the fixture. The expected log line below is the same for both
        // rows, so a doubled slash in the published path would fail the test.
        if (finalSlash) f.deliverer->setFilePath(f.folder + QLatin1Char('/'));
        const QString source = f.source(QStringLiteral("camfile.jpg"), "picture");

        QVERIFY(f.deliverer->transferFile(source, QStringLiteral("camfile.jpg"), false, false));
        // The call only hands the work over, so the event loop has to run until the notification
        // arrives. It carries the path of the handed-in file, not that of the published one.
        QTRY_COMPARE(f.reports.paths, QStringList{source});
        QCOMPARE(f.deliverer->lastError(), 0);
        QCOMPARE(listing(f.folder), QStringList{"camfile.jpg=picture"});
        QCOMPARE(lastLogLine(*f.document),
                 Strings::localized("UPLOAD_SUCCEEDED").arg(f.folder + "/camfile.jpg"));
        // The handed-in file stays, its link is gone.
        QCOMPARE(QDir(f.document->temporaryDirectory()).entryList(QDir::Files),
                 QStringList{"camfile.jpg"});
        QCOMPARE(f.deliverer->transferState(), qint32(HXDeliverer::TransferEnded));
    }

    void replacement()
    {
        Fixture f;
        const QString published = writeFile(f.folder + "/camfile.jpg", "old picture");
        // A reader that opened the old file keeps reading the whole old file.
        const QString reader = TestSupport::makeDir(QStringLiteral("reader")) + "/held.jpg";
        // The hard link gives the old file a second name in another folder. Writing into the
        // existing file would change the content seen through this link, while putting a new file
        // in its place leaves it alone.
        QCOMPARE(
            ::link(QFile::encodeName(published).constData(), QFile::encodeName(reader).constData()),
            0);
        const quint64 oldInode = inodeOf(published);

        QVERIFY(f.deliverer->transferFile(f.source("camfile.jpg", "new picture"), "camfile.jpg",
                                          false, false));
        QTRY_COMPARE(f.reports.paths.size(), 1);
        QCOMPARE(f.deliverer->lastError(), 0);
        QCOMPARE(listing(f.folder), QStringList{"camfile.jpg=new picture"});
        // The link still holds the old inode, so its number cannot be reused by the new file. A
        // different number therefore proves that the name now refers to another file.
        QVERIFY(inodeOf(published) != oldInode);
        QCOMPARE(contentOf(reader), QByteArray("old picture"));
    }

    // Each row lists the content that should remain under each name after five rounds, so both the
    // numbers and the survivors are checked. An empty last name stands for the localized
    // "undefined" text.
    void numberedSeries_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("permute");
        QTest::addColumn<int>("failAt"); // the delivery whose source is missing, or -1
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("expectedNext");
        QTest::addColumn<QString>("expectedLast");
        // Five deliveries c0..c4 of cam.jpg with From 1, To 3, Next 1.
        QTest::newRow("none") << int(N::None) << true << -1 << QStringList{"cam.jpg=c4"} << 1
                              << "cam.jpg";
        // Without the request to number, the mode has no effect: the plain name is overwritten
        // each time, Next stays at 1 and no last name is recorded. The row above does record one,
        // because it asks for numbering although its mode is None.
        QTest::newRow("not asked to number")
            << int(N::Sequential) << false << -1 << QStringList{"cam.jpg=c4"} << 1 << "";
        // To does not bound this mode: with To 3 the series still runs on to cam5.jpg, and Next
        // ends at 6.
        QTest::newRow("sequential") << int(N::Sequential) << true << -1
                                    << QStringList{"cam1.jpg=c0", "cam2.jpg=c1", "cam3.jpg=c2",
                                                   "cam4.jpg=c3", "cam5.jpg=c4"}
                                    << 6 << "cam5.jpg";
        // c1 is the failing delivery, and its number 2 goes to c2 instead. The series has no gap
        // and Next ends at 5.
        QTest::newRow("sequential, a failure keeps Next")
            << int(N::Sequential) << true << 1
            << QStringList{"cam1.jpg=c0", "cam2.jpg=c2", "cam3.jpg=c3", "cam4.jpg=c4"} << 5
            << "cam4.jpg";
        // c0, c1 and c2 take 1, 2 and 3. After To the count returns to From, so c3 replaces c0 and
        // c4 replaces c1, which leaves Next at 3.
        QTest::newRow("cycling") << int(N::Cycling) << true << -1
                                 << QStringList{"cam1.jpg=c3", "cam2.jpg=c4", "cam3.jpg=c2"} << 3
                                 << "cam2.jpg";
        // The newest picture is always cam1.jpg and the older ones move up by one. After c2 the
        // files 1 to 3 hold c2, c1, c0; c3 pushes out c0 and c4 pushes out c1. Next does not move.
        QTest::newRow("rolling") << int(N::Rolling) << true << -1
                                 << QStringList{"cam1.jpg=c4", "cam2.jpg=c3", "cam3.jpg=c2"} << 1
                                 << "cam1.jpg";
        QTest::newRow("rolling, the last delivery fails")
            << int(N::Rolling) << true << 4
            << QStringList{"cam1.jpg=c3", "cam2.jpg=c2", "cam3.jpg=c1"} << 1 << "cam1.jpg";
        // After c0 and c1 the files hold c1, c0. The failed c2 must not shift them, so c3 gives
        // c3, c1, c0 and c4 gives c4, c3, c1. A shift left behind by the failure would show as a
        // gap or a lost c1.
        QTest::newRow("rolling, a failure in the middle")
            << int(N::Rolling) << true << 2
            << QStringList{"cam1.jpg=c4", "cam2.jpg=c3", "cam3.jpg=c1"} << 1 << "cam1.jpg";
    }

    void numberedSeries()
    {
        QFETCH(int, mode);
        QFETCH(bool, permute);
        QFETCH(int, failAt);
        QFETCH(QStringList, expected);
        QFETCH(int, expectedNext);
        QFETCH(QString, expectedLast);
        Fixture f;
        f.deliverer->setPermutationType(mode);
        // The numbering setters adjust one another's values, so the order matters: To is raised
        // before From, and Next comes last, once both bounds stand.
        f.deliverer->setPermutationToValue(3);
        f.deliverer->setPermutationFromValue(1);
        f.deliverer->setPermutationNextValue(1);

        for (int i = 0; i < 5; ++i) {
            const QString content = QStringLiteral("c%1").arg(i);
            // gone.jpg is never created, so the chosen round fails with ENOENT while the rounds
            // around it go through.
            const QString source = i == failAt ? f.document->temporaryDirectory() + "/gone.jpg"
                                               : f.source("cam.jpg", content.toUtf8());
            const QStringList before = listing(f.folder);
            // The last argument makes the call wait, so its result and the folder can be compared
            // directly in each round.
            QCOMPARE(f.deliverer->transferFile(source, "cam.jpg", permute, true), i != failAt);
            if (i == failAt) {
                QCOMPARE(f.deliverer->lastError(), ENOENT);
                QCOMPARE(listing(f.folder), before); // every published file kept
            }
        }
        QCOMPARE(listing(f.folder), expected);
        QCOMPARE(f.deliverer->permutationNextValue(), expectedNext);
        QCOMPARE(f.deliverer->previousFilename(), expectedLast.isEmpty()
                                                      ? Strings::localized("UNDEFINED")
                                                      : f.folder + "/" + expectedLast);
        // The failed round is reported too, which makes five reports in every row.
        QCOMPARE(f.reports.paths.size(), 5);
    }

    // The folder is renamed twice to cover both ways of finding it again: first through an
    // explicit verifyDestination, then through transferFile alone. Each time the stored path has
    // to follow, and at the end the alias record must lead to the new place as well.
    void renamedFolderIsFoundAgain()
    {
        Fixture f;
        const QString renamed = f.folder + QStringLiteral("-renamed");
        QVERIFY(QDir().rename(f.folder, renamed));
        QCOMPARE(f.deliverer->verifyDestination(), 1);
        QCOMPARE(f.deliverer->filePath(), renamed);

        const QString moved = renamed + QStringLiteral("-again");
        QVERIFY(QDir().rename(renamed, moved));
        QVERIFY(f.deliverer->transferFile(f.source("cam.jpg", "picture"), "cam.jpg", false, false));
        QTRY_COMPARE(f.reports.paths.size(), 1);
        QCOMPARE(f.deliverer->lastError(), 0);
        QCOMPARE(listing(moved), QStringList{"cam.jpg=picture"});
        QCOMPARE(f.deliverer->filePath(), moved);
        QCOMPARE(AU_GetPathFromAliasObject(f.deliverer->destinationFileAlias()), moved);
    }

    void missingFolder_data()
    {
        QTest::addColumn<bool>("wait");
        QTest::newRow("handed over") << false;
        QTest::newRow("waited for") << true;
    }

    void missingFolder()
    {
        QFETCH(bool, wait);
        Fixture f;
        QVERIFY(QDir(f.folder).removeRecursively());
        const QString source = f.source("cam.jpg", "picture");

        QVERIFY(!f.deliverer->transferFile(source, "cam.jpg", false, wait));
        // No QTRY_COMPARE here: the report must already be present in both rows, even when the
        // caller did not ask to wait.
        QCOMPARE(f.reports.paths, QStringList{source}); // before the call returned
        QCOMPARE(f.deliverer->lastError(), -43);
        QCOMPARE(lastLogLine(*f.document),
                 Strings::localized("UPLOAD_FAILED")
                     .arg("cam.jpg", Strings::localized("Error Code: -43")));
        // The handed-in file survives in both rows, unlike in refusedWriteKeepsTheOldFile, where a
        // waited-for delivery fails during the write and the file is removed.
        QVERIFY(QFileInfo::exists(source));
        QCOMPARE(f.deliverer->transferState(), qint32(HXDeliverer::TransferIdle));
    }

    // Root may write anywhere, but not past the file-size limit: the folder takes no more data.
    void refusedWriteKeepsTheOldFile_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::newRow("nothing written") << qint64(0);
        // The source is 1 MiB, so a limit of 256 KiB lets a quarter of it through before the write
        // is refused.
        QTest::newRow("copy fails half-way") << qint64(256 * 1024);
    }

    void refusedWriteKeepsTheOldFile()
    {
        QFETCH(qint64, limit);
        Fixture f;
        writeFile(f.folder + "/cam.jpg", "old picture");
        // Must be written before the limit is lowered, since this file alone is larger than both
        // limits.
        const QString source = f.source("cam.jpg", QByteArray(1024 * 1024, 'n'));

        struct rlimit saved
        {
        };
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default SIGXFSZ ends the process when a write passes the limit. With the signal
        // ignored, the write fails with EFBIG instead, which is the error the test looks for.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = saved;
        // Only the soft limit is lowered. The hard limit stays, so the saved value can be put back
        // afterwards.
        limited.rlim_cur = rlim_t(limit);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        // The result is kept and checked only after the limit and the handler are restored,
        // because a failing QVERIFY would return with the limit still in force. Waiting keeps the
        // whole write inside the limited stretch.
        const bool delivered = f.deliverer->transferFile(source, "cam.jpg", false, true);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!delivered);
        QCOMPARE(f.deliverer->lastError(), EFBIG);
        QCOMPARE(f.deliverer->messageForError(EFBIG), Strings::localized("Error Code: 27"));
        // The listing includes hidden entries, so this also shows that no partly written file is
        // left beside the old one.
        QCOMPARE(listing(f.folder), QStringList{"cam.jpg=old picture"});
        QCOMPARE(f.reports.paths.size(), 1);
        QVERIFY2(!QFileInfo::exists(source), "a waited-for delivery removes the handed-in file");
    }

    void refusedRemoteNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("the folder itself") << ".";
        QTest::newRow("the parent") << "..";
        QTest::newRow("into the parent") << "../cam.jpg";
        QTest::newRow("into a subfolder") << "sub/cam.jpg";
    }

    void refusedRemoteNames()
    {
        QFETCH(QString, name);
        Fixture f;
        // The subfolder has to exist, so that "sub/cam.jpg" is refused for its name and not
        // because there is nowhere to write.
        QDir().mkpath(f.folder + "/sub");
        const QString parent = QFileInfo(f.folder).absolutePath();
        // Taken before the attempt, so that a file which "../cam.jpg" might leave outside the
        // destination shows up in the comparison below.
        const QStringList parentBefore = QDir(parent).entryList();
        const QString source = f.source("cam.jpg", "picture");

        QVERIFY(!f.deliverer->transferFile(source, name, false, false));
        QCOMPARE(f.deliverer->lastError(), -37);
        QCOMPARE(f.reports.paths, QStringList{source});
        QCOMPARE(listing(f.folder + "/sub"), QStringList());
        QCOMPARE(QDir(parent).entryList(), parentBefore);
        QCOMPARE(QDir(f.folder).entryList(QDir::Files), QStringList());
    }

    void destinationTest()
    {
        Fixture f;
        // The spy records both answers, the first with the folder present and the second after its
        // removal. Each carries the error number and the text for it, and both are expected
        // without the event loop running in between.
        QSignalSpy answers(f.deliverer.get(), &HXDeliverer::transferTestEnded);
        QVERIFY(f.deliverer->transferTest());
        QCOMPARE(f.deliverer->lastError(), 0);
        QVERIFY(QDir(f.folder).removeRecursively());
        QVERIFY(!f.deliverer->transferTest());
        QCOMPARE(f.deliverer->lastError(), -43);
        QCOMPARE(answers.size(), 2);
        QCOMPARE(answers[0][0].toInt(), 0);
        QCOMPARE(answers[0][1].toString(), Strings::localized("VALID_IMAGE_DESTINATION"));
        QCOMPARE(answers[1][0].toInt(), -43);
        QCOMPARE(answers[1][1].toString(), f.deliverer->messageForError(-43));
    }

    void pathEdits()
    {
        Fixture f;
        const QString other = TestSupport::makeDir(QStringLiteral("other"));
        UndoManager& undo = f.document->undoManager();
        f.deliverer->filePathChanged(other);
        // Ends the undo group that the path change went into, so that the action name and undo()
        // below apply to a finished step.
        undo.closeImplicitGroup();
        QCOMPARE(f.deliverer->filePath(), other);
        QCOMPARE(f.deliverer->destinationFileAlias(), AU_CreateAliasObjectFromPath(other));
        QCOMPARE(undo.undoActionName(), Strings::localized("UNDO_DESTINATION_LOCALFILE_PATH"));
        undo.undo();
        QCOMPARE(f.deliverer->filePath(), f.folder);
        undo.redo();
        QCOMPARE(f.deliverer->pathname(), other);

        // A leading "~" is expanded to the home folder before the path is stored. The check for an
        // empty record further down needs a home folder without an entry named pictures.
        f.deliverer->setPathname(QStringLiteral("~/pictures"));
        QCOMPARE(f.deliverer->filePath(), QDir::homePath() + "/pictures");
        QVERIFY(f.deliverer->destinationFileAlias().isEmpty()); // nothing there to make a record of
        QCOMPARE(LocalFileDeliverer::kvcKeys(), QStringList{"pathname"});
    }

    void archive()
    {
        const QString folder = TestSupport::makeDir(QStringLiteral("archived"));
        LocalFileDeliverer original;
        original.setFilePath(folder);
        original.setPermutationType(N::Cycling);
        // To again precedes From, and Next 7 lies between From 5 and To 9, so no setter has a
        // reason to adjust it. The three values differ, so swapped keys would show in the copy.
        original.setPermutationToValue(9);
        original.setPermutationFromValue(5);
        original.setPermutationNextValue(7);
        original.setLastError(7);
        original.setTransferState(5);

        ArchiveReader reader;
        auto copy =
            reader.readObject<LocalFileDeliverer>(Archive::encodeObject(original), "deliverer");
        QVERIFY2(copy, qPrintable(reader.error()));
        QCOMPARE(copy->lastError(), 7);
        QCOMPARE(copy->transferState(), 5);
        QCOMPARE(copy->filePath(), folder);
        QCOMPARE(copy->destinationFileAlias(), original.destinationFileAlias());
        QCOMPARE(copy->permutationType(), qint32(N::Cycling));
        QCOMPARE(copy->permutationFromValue(), 5);
        QCOMPARE(copy->permutationToValue(), 9);
        QCOMPARE(copy->permutationNextValue(), 7);
        copy->shutdown();
        original.shutdown();
    }

    // Each row gives the dictionary of the base class and that of the class itself, and the
    // expected state as one line. An empty path and an empty alias folder still take their places,
    // hence the three spaces in a row in some lines.
    void archiveReading_data()
    {
        const QString a = TestSupport::makeDir(QStringLiteral("a"));
        const QString b = TestSupport::makeDir(QStringLiteral("b"));
        QTest::addColumn<QCborMap>("base");
        QTest::addColumn<QCborMap>("own");
        QTest::addColumn<QString>(
            "expected"); // error, state, path, alias folder, mode From To Next, last name
        QTest::addColumn<bool>("fails");
        QTest::newRow("empty dictionaries")
            << QCborMap() << QCborMap() << "0 0   0 0 0 0 Undefined" << false;
        // The path stays a while the record leads to b: reading the path must not replace the
        // stored record by one made from a.
        QTest::newRow("stored alias wins")
            << QCborMap()
            << QCborMap{{"LocalFileDelivererPathNameKey", a},
                        {"LocalFileDelivererAliasKey", AU_CreateAliasObjectFromPath(b)}}
            << QStringLiteral("0 0 %1 %2 0 0 0 0 Undefined").arg(a, b) << false;
        // The stored values go through the setters' adjustments: Next 2 lies below From 5 and
        // comes out as 5.
        QTest::newRow("setters in order")
            << QCborMap{{"lastErrorkey", 7}, {"transferStatekey", 5}}
            << QCborMap{{"LocalFileDelivererPermutationTypeKey", 3},
                        {"LocalFileDelivererPermutationFromValueKey", 5},
                        {"LocalFileDelivererPermutationToValueKey", 9},
                        {"LocalFileDelivererPermutationNextValueKey", 2}}
            << "7 5   3 5 9 5 Undefined" << false;
        // The last published name survives a save: "Undefined" only before the first.
        QTest::newRow("last name kept")
            << QCborMap()
            << QCborMap{{"LocalFileDelivererPermutationTypeKey", 1},
                        {"LocalFileDelivererPermutationLastFilenameKey", "/pub/cam7.jpg"}}
            << "0 0   1 0 0 0 /pub/cam7.jpg" << false;
        // The value 2^40 does not fit the 32-bit error number. Cut to 32 bits it would become 0
        // and pass for "no error", so reading has to fail instead.
        QTest::newRow("out of range")
            << QCborMap{{"lastErrorkey", qint64(1) << 40}} << QCborMap() << "" << true;
        QTest::newRow("wrong type")
            << QCborMap() << QCborMap{{"LocalFileDelivererPathNameKey", 12}} << "" << true;
    }

    void archiveReading()
    {
        QFETCH(QCborMap, base);
        QFETCH(QCborMap, own);
        QFETCH(QString, expected);
        QFETCH(bool, fails);
        // Builds the stored form by hand: a tagged array of class name, base dictionary and own
        // dictionary. That allows rows which encodeObject would not produce, such as missing keys
        // or a number in place of a path.
        const QCborValue stored(QCborTag(27), QCborArray{"LocalFileDeliverer", base, own});
        ArchiveReader reader;
        auto deliverer = reader.readObject<LocalFileDeliverer>(stored, "deliverer");
        // Reading must yield no object exactly in the rows marked as failing; they end here, and
        // their expected text is unused.
        QCOMPARE(!deliverer, fails);
        if (fails) return;
        const QString aliasFolder =
            deliverer->destinationFileAlias().isEmpty()
                ? QString()
                : AU_GetPathFromAliasObject(deliverer->destinationFileAlias());
        QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
                     .arg(deliverer->lastError())
                     .arg(deliverer->transferState())
                     .arg(deliverer->filePath(), aliasFolder)
                     .arg(deliverer->permutationType())
                     .arg(deliverer->permutationFromValue())
                     .arg(deliverer->permutationToValue())
                     .arg(deliverer->permutationNextValue())
                     .arg(deliverer->previousFilename()),
                 expected);
        deliverer->shutdown();
    }

private:
    // Lives from initTestCase to cleanupTestCase, so it is there for all tests and outlasts the
    // workers that finish in time.
    std::unique_ptr<AliasResolver> m_resolver;
};

// Provides an event loop, which QTRY_COMPARE needs, without requiring a display.
QTEST_GUILESS_MAIN(LocalFileDelivererTest)
#include "tst_LocalFileDeliverer.moc"

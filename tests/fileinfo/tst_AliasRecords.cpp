// Alias records found again after renames and moves, in a scratch home.

#include "fileinfo/AliasResolver.h"
#include "fileinfo/AliasUtilities.h"
#include "fileinfo/FileUtilities.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <QRandomGenerator>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace {

// Creates alias records for scratch files, then moves, deletes or damages something and checks
// which path the record leads to. A null path stands for "not found" throughout. One AliasResolver
// lives for the whole run and serves requests from this thread and from worker threads; the latter
// are answered through this thread's event loop, so the tests take care when that loop runs and
// when it stands still. Searches for moved files start at a scratch home set once at the
// beginning.
void writeFile(const QString& path, const QByteArray& content = "content\n")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

// Success of the call is not enough: statx also succeeds where the file system keeps no birth
// time, and then leaves the bit out of stx_mask.
bool hasBirthTime(const QString& path)
{
    struct statx st
    {
    };
    return statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME, &st) == 0 &&
           (st.stx_mask & STATX_BTIME);
}

// Follows symbolic links and gives 0 when the path cannot be read.
quint64 inodeOf(const QString& path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

class TestAliasRecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void creationRefused_data();
    void creationRefused();
    void resolution_data();
    void resolution();
    void reusedInode();
    void unreadableRecords_data();
    void unreadableRecords();
    void workerThreadRequest();
    void workerRequestWhileMainThreadBusy();
    void resolverGone();

private:
    std::unique_ptr<AliasResolver> m_resolver;
    QString m_home;
};

void TestAliasRecords::initTestCase()
{
    // Runs before the resolver is created and before the first record is made.
    FileUtilitiesInit();
    m_resolver = std::make_unique<AliasResolver>();
    m_home = TestSupport::makeDir(QStringLiteral("home"));
    // Moved files are looked for below this folder, so a file taken elsewhere counts as lost.
    AU_SetAliasSearchRoot(m_home);
}

void TestAliasRecords::cleanupTestCase()
{
    // The resolver goes first, so none is left when the search root changes.
    m_resolver.reset();
    AU_SetAliasSearchRoot(QString());
}

void TestAliasRecords::creationRefused_data()
{
    QTest::addColumn<QString>("path");
    // A null string and an empty one are different values in Qt, so each has its own row; both
    // must be refused.
    QTest::newRow("none") << QString();
    QTest::newRow("empty") << QStringLiteral("");
    QTest::newRow("missing file") << QStringLiteral("/nonexistent-folder/missing.txt");
    // Not a path but a mark: the test replaces it with the path of a link that it creates.
    QTest::newRow("dangling link") << QStringLiteral("dangling");
}

void TestAliasRecords::creationRefused()
{
    QFETCH(QString, path);
    if (path == QLatin1String("dangling")) {
        path = m_home + QStringLiteral("/dangling-link");
        // The link itself exists, but its target does not, and that is enough for no record to be
        // made.
        QVERIFY(QFile::link(m_home + QStringLiteral("/no-such-target"), path));
    }
    QVERIFY(AU_CreateAliasObjectFromPath(path).isNull());
}

void TestAliasRecords::resolution_data()
{
    // Paths relative to a fresh folder under the search root; "/out/" is outside it.
    QTest::addColumn<bool>("folder");
    // The file or folder is made at "original", then "action" is applied with "moved" as its
    // destination. An empty "expected" means that the record must lead nowhere.
    QTest::addColumn<QString>("original");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("moved");
    QTest::addColumn<QString>("expected");

    QTest::newRow("same path") << false << "a/x.txt"
                               << "none"
                               << ""
                               << "a/x.txt";
    QTest::newRow("rename in place") << false << "a/x.txt"
                                     << "move"
                                     << "a/y.txt"
                                     << "a/y.txt";
    QTest::newRow("move to another folder") << false << "a/x.txt"
                                            << "move"
                                            << "b/c/x.txt"
                                            << "b/c/x.txt";
    // The folder name starts with a dot, so the search has to enter hidden folders as well.
    QTest::newRow("move and rename") << false << "a/x.txt"
                                     << "move"
                                     << "b/.hidden/z.txt"
                                     << "b/.hidden/z.txt";
    QTest::newRow("deleted") << false << "a/x.txt"
                             << "delete"
                             << ""
                             << "";
    // The file still exists, but outside the folder that is searched, so the answer is the same as
    // for a deleted file.
    QTest::newRow("moved out of the search root") << false << "a/x.txt"
                                                  << "move"
                                                  << "/out/x.txt"
                                                  << "";
    QTest::newRow("moved behind a symbolic link") << false << "a/x.txt"
                                                  << "moveBehindLink"
                                                  << "b/x.txt"
                                                  << "";
    QTest::newRow("folder, same path") << true << "a/d"
                                       << "none"
                                       << ""
                                       << "a/d";
    QTest::newRow("folder renamed in place") << true << "a/d"
                                             << "move"
                                             << "a/e"
                                             << "a/e";
    QTest::newRow("folder moved") << true << "a/d"
                                  << "move"
                                  << "b/c/d"
                                  << "b/c/d";
    QTest::newRow("folder deleted") << true << "a/d"
                                    << "delete"
                                    << ""
                                    << "";
}

void TestAliasRecords::resolution()
{
    QFETCH(bool, folder);
    QFETCH(QString, original);
    QFETCH(QString, action);
    QFETCH(QString, moved);
    QFETCH(QString, expected);

    // A random folder name for each row keeps files left by one row out of the way of the next.
    // The folder itself comes into being when the original is made.
    const QString base =
        m_home + QStringLiteral("/") + QString::number(QRandomGenerator::global()->generate());
    const QString outside = TestSupport::makeDir(QStringLiteral("outside"));
    // Turns a table entry into a full path. mid(4) cuts "/out" and keeps the next slash, so
    // "/out/x.txt" becomes the outside folder plus "/x.txt". An empty entry gives a null string,
    // which equals the null answer of a failed resolution.
    auto place = [&](const QString& relative) {
        if (relative.isEmpty()) return QString();
        return relative.startsWith(QLatin1String("/out/")) ? outside + relative.mid(4)
                                                           : base + "/" + relative;
    };
    const QString from = place(original);
    if (folder) {
        QVERIFY(QDir().mkpath(from));
        writeFile(from + QStringLiteral("/inside.txt"));
    } else {
        writeFile(from);
    }
    // The record must be taken while the original is still in place; what follows changes the disk
    // but not these bytes.
    const QByteArray alias = AU_CreateAliasObjectFromPath(from);
    QVERIFY(!alias.isEmpty());

    if (action == QLatin1String("move")) {
        // QDir::rename does not create missing folders, so the parent of the destination is made
        // first.
        QVERIFY(QDir().mkpath(QFileInfo(place(moved)).absolutePath()));
        QVERIFY(QDir().rename(from, place(moved)));
    } else if (action == QLatin1String("moveBehindLink")) {
        // b is a link to a folder outside the search root: never followed.
        QVERIFY(QFile::link(outside, place(QStringLiteral("b"))));
        // The destination passes through the link: base/b/x.txt is really x.txt in the outside
        // folder, which the next check confirms.
        QVERIFY(QDir().rename(from, place(moved)));
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/x.txt")));
    } else if (action == QLatin1String("delete")) {
        // QFile::remove does not delete folders, hence the two calls.
        QVERIFY(folder ? QDir(from).removeRecursively() : QFile::remove(from));
    }

    // One comparison serves for found and lost files alike, because a lost one has an empty
    // expected path.
    QCOMPARE(AU_GetPathFromAliasObject(alias), place(expected));
}

// A file system may give the inode number of a deleted file to a new one. The number alone would
// then lead to a stranger, and the birth time is what tells the two apart.
void TestAliasRecords::reusedInode()
{
    const QString base = TestSupport::makeDir(QStringLiteral("reuse"));
    const QString original = base + QStringLiteral("/script.sh");
    writeFile(original);
    if (!hasBirthTime(original)) QSKIP("This file system reports no birth times.");
    const QByteArray alias = AU_CreateAliasObjectFromPath(original);
    // Noted before the deletion, since afterwards there is no path left to ask.
    const quint64 inode = inodeOf(original);
    // Birth times come from a coarse clock: let it tick before the new file is made.
    QThread::msleep(50);
    QVERIFY(QFile::remove(original));

    QString reuser;
    // The candidates are not deleted, so each holds on to its inode and the next must take
    // another. If 5001 was freed and the first two files get 5002 and 5003, a later one may still
    // get 5001, which ends the loop.
    for (int i = 0; i < 200 && reuser.isEmpty(); ++i) {
        const QString candidate = base + QStringLiteral("/new-%1.sh").arg(i);
        writeFile(candidate);
        if (inodeOf(candidate) == inode) reuser = candidate;
    }
    // Which number a new file gets is up to the file system, so the case cannot be forced.
    if (reuser.isEmpty()) QSKIP("The file system gave the deleted file's inode to no new file.");
    // The old path is gone and the inode belongs to a younger file, so neither may be returned.
    QVERIFY(AU_GetPathFromAliasObject(alias).isNull());
}

void TestAliasRecords::unreadableRecords_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("empty") << "empty";
    QTest::newRow("magic only") << "magic only";
    QTest::newRow("header cut short") << "header cut short";
    QTest::newRow("path cut short") << "path cut short";
    QTest::newRow("trailing byte") << "trailing byte";
    QTest::newRow("wrong magic") << "wrong magic";
    QTest::newRow("newer version") << "newer version";
    QTest::newRow("unknown flag") << "unknown flag";
    QTest::newRow("huge path length") << "huge path length";
    QTest::newRow("relative path") << "relative path";
    QTest::newRow("not a record") << "not a record";
}

void TestAliasRecords::unreadableRecords()
{
    QFETCH(QString, damage);
    const QString path = m_home + QStringLiteral("/intact.txt");
    writeFile(path);
    QByteArray record = AU_CreateAliasObjectFromPath(path);
    // The undamaged record has to work first. The file stays where it is, so a null answer at the
    // end can come only from the damage.
    QCOMPARE(AU_GetPathFromAliasObject(record), path);

    // The path starts at byte 44, right after its length in bytes 40 to 43, stored little-endian.
    // The damage below hits single places: byte 0 of the magic, byte 4 for the version, byte 7 for
    // a flag, the length, or the first byte of the path, where 'w' replaces the leading slash.
    // Cutting to 43 bytes leaves the header one short, while chop(1) leaves a path shorter than
    // its stated length.
    const qsizetype header = 44;
    if (damage == "empty")
        record = QByteArray("");
    else if (damage == "magic only")
        record = record.left(4);
    else if (damage == "header cut short")
        record = record.left(header - 1);
    else if (damage == "path cut short")
        record.chop(1);
    else if (damage == "trailing byte")
        record.append('x');
    else if (damage == "wrong magic")
        record[0] = 'X';
    else if (damage == "newer version")
        record[4] = 2;
    else if (damage == "unknown flag")
        record[7] = char(0x80);
    else if (damage == "huge path length")
        qToLittleEndian<quint32>(0xffffffffu, record.data() + 40);
    else if (damage == "relative path")
        record[header] = 'w';
    else if (damage == "not a record")
        record = QByteArray(300, '\xa5');
    QVERIFY(AU_GetPathFromAliasObject(record).isNull());
}

void TestAliasRecords::workerThreadRequest()
{
    const QString from = m_home + QStringLiteral("/worker/before.txt");
    const QString to = m_home + QStringLiteral("/worker/after.txt");
    writeFile(from);
    const QByteArray alias = AU_CreateAliasObjectFromPath(from);
    // Renamed before the worker asks, so the old path no longer works and the file has to be
    // searched for.
    QVERIFY(QFile::rename(from, to));

    // The answer is a plain QString written by the worker. This thread looks at the atomic flag
    // while waiting and reads the string after join(), so the two never touch it at once.
    std::atomic<bool> done = false;
    QString answer;
    std::thread worker([&] {
        answer = AU_GetPathFromAliasObject(alias);
        done = true;
    });
    // The resolver's timer runs on this thread's event loop.
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 30000);
    // Joining comes before the check: QVERIFY returns on failure, and destroying a thread that is
    // still joinable ends the program.
    worker.join();
    QVERIFY(finished);
    QCOMPARE(answer, to);
}

void TestAliasRecords::workerRequestWhileMainThreadBusy()
{
    const QString path = m_home + QStringLiteral("/busy.txt");
    writeFile(path);
    const QByteArray alias = AU_CreateAliasObjectFromPath(path);
    // The timeout applies beyond this test, so the old value is kept and put back before the first
    // check that could leave the function.
    const auto timeout = AliasResolver::requestTimeout();
    AliasResolver::setRequestTimeout(std::chrono::milliseconds(200));

    // This thread runs no events until the worker is done: the worker must give up.
    QString answer = QStringLiteral("unanswered");
    std::thread worker([&] { answer = AU_GetPathFromAliasObject(alias); });
    // Blocks this thread without running events, which is exactly the busy main thread that the
    // test needs.
    worker.join();
    AliasResolver::setRequestTimeout(timeout);
    QVERIFY(answer.isNull());
    // The resolver still answers the next request.
    QCOMPARE(AU_GetPathFromAliasObject(alias), path);
}

void TestAliasRecords::resolverGone()
{
    const QString path = m_home + QStringLiteral("/gone.txt");
    writeFile(path);
    const QByteArray alias = AU_CreateAliasObjectFromPath(path);

    // The resolver object still exists here but has been shut down. A worker must get null rather
    // than wait for an answer, since join() below runs no events.
    m_resolver->shutdown();
    QString answer = QStringLiteral("unanswered");
    std::thread worker([&] { answer = AU_GetPathFromAliasObject(alias); });
    worker.join();
    QVERIFY(answer.isNull());

    m_resolver.reset();
    // Now there is no resolver at all, and the call comes from this thread instead of a worker.
    QVERIFY(AU_GetPathFromAliasObject(alias).isNull());
    // The record made under the first resolver works with the second one, so it does not depend on
    // the object that was alive when it was created.
    m_resolver = std::make_unique<AliasResolver>();
    QCOMPARE(AU_GetPathFromAliasObject(alias), path);
}

QTEST_GUILESS_MAIN(TestAliasRecords)
#include "tst_AliasRecords.moc"

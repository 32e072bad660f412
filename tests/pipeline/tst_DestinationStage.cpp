/*
 * Tests the destination stage without a window: its default deliverers, their replacement on
 * reading, undoable switching, script paths and dropped files. Archive checks go through maps or a
 * whole document encoded and read back in memory, while script and drop checks use real files in
 * scratch folders, because aliases and file kinds depend on what is on disk. The alias resolver
 * and its search root are set up once before the first test and shared by them all.
 */
#include "delivery/LocalFileDeliverer.h"
#include "delivery/QRMFTPDeliverer.h"
#include "delivery/SFTPDeliverer.h"
#include "fileinfo/AliasResolver.h"
#include "pipeline/CamDocument.h"
#include "pipeline/HXDestinationStage.h"
#include "platform/Archive.h"
#include "platform/Strings.h"
#include "platform/UndoManager.h"
#include "support/TestSupport.h"

#include <QMimeData>
#include <QtTest>

namespace {

// Deliverers of the three kinds that count their shutdowns.
template <class Base> struct Counting : Base
{
    int shutdowns = 0;
    // Counts and then lets the deliverer shut down as usual, so the counting does not change how
    // it ends.
    void shutdown() override
    {
        ++shutdowns;
        Base::shutdown();
    }
};

// Makes the stage's own archive level callable from tests, so it can be decoded and encoded
// without a document around it.
struct ReadableStage : HXDestinationStage
{
    using HXDestinationStage::decodeOwnLevel;
    using HXDestinationStage::encodeOwnLevel;
};

// Replaces a file that is already there and returns its path, or an empty string when it can't be
// opened.
QString writeFile(const QString& path, const QByteArray& body, bool executable)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return QString();
    file.write(body);
    file.close();
    // setPermissions() sets the whole group of bits, so reading and writing are named again beside
    // executing.
    if (executable)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
    return path;
}

// Keeps the order of the list, so comparing the result checks the deliverers' positions as well as
// their presence.
QStringList names(const DelivererList& list)
{
    QStringList out;
    for (const auto& d : list)
        out << d->displayName();
    return out;
}

} // namespace

class DestinationStageTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AliasResolver> m_resolver;
    // These display names also serve as the keys for delivererWithName() and delivererChanged().
    const QString ftp = Strings::localized("QRM_DELIVERER_FTP");
    const QString sftp = Strings::localized("SECURE_DELIVERER_FTP");
    const QString local = Strings::localized("DELIVERER_LOCALFILE");

private slots:
    void initTestCase()
    {
        // Done by hand because one test decodes a stored deliverer into a bare stage, with no
        // document involved.
        CamDocument::registerArchiveClasses();
        m_resolver = std::make_unique<AliasResolver>();
        // Keeps the search for moved files inside the scratch folder, where the rename in
        // scriptPaths() happens.
        AU_SetAliasSearchRoot(TestSupport::scratchDir());
    }
    void cleanupTestCase()
    {
        // The search root is global state, so it is put back before the resolver goes away.
        AU_SetAliasSearchRoot(QString());
        m_resolver.reset();
    }

    void defaults()
    {
        CamDocument document;
        auto* stage = document.stage<HXDestinationStage>();
        QCOMPARE(names(stage->deliverers()), (QStringList{ftp, sftp, local}));
        // The first in the list, FTP, is current in a new document.
        QVERIFY(dynamic_cast<QRMFTPDeliverer*>(stage->curDeliverer()));
        QCOMPARE(stage->curDeliverer()->document(), &document);
        for (const auto& d : stage->deliverers())
            QCOMPARE(d->container(), stage);
        QCOMPARE(stage->valueInDeliverersAtIndex(2), stage->deliverers()[2].get());
        // The list holds three deliverers, so index 2 is the last valid one and index 3 yields
        // null instead of reading past the end.
        QCOMPARE(stage->valueInDeliverersAtIndex(3), nullptr);
        QCOMPARE(stage->copy(), nullptr);
    }

    // The stored deliverer takes the place of its default; only that default is shut down.
    void replaceOnRead()
    {
        const QString folder = TestSupport::makeDir("stored-folder");
        LocalFileDeliverer stored;
        stored.setFilePath(folder);
        QCborMap level;
        // Holds nothing but the deliverer, the one entry that this decoding is about.
        level.insert(HXDestinationStage::DelivererKey, Archive::encodeObject(stored));

        ReadableStage stage;
        auto f = std::make_shared<Counting<QRMFTPDeliverer>>();
        auto s = std::make_shared<Counting<SFTPDeliverer>>();
        auto l = std::make_shared<Counting<LocalFileDeliverer>>();
        stage.setDeliverers({f, s, l});
        // The current deliverer is of a different kind than the stored one. That shows that the
        // stored one replaces the entry of its own kind, not whichever is current.
        stage.setCurDeliverer(f);
        ArchiveReader reader;
        stage.decodeOwnLevel(DictReader(level, reader, "stage"));
        // Decoding returns no result of its own; errors are collected in the reader.
        QVERIFY(!reader.failed());

        QCOMPARE(names(stage.deliverers()), (QStringList{ftp, sftp, local}));
        // Compares the pointers, so the two other deliverers must be the same objects as before
        // and not equal copies.
        QCOMPARE(stage.deliverers()[0], f);
        QCOMPARE(stage.deliverers()[1], s);
        auto* current = dynamic_cast<LocalFileDeliverer*>(stage.curDeliverer());
        QVERIFY(current);
        // Current deliverer and third list entry must be one object. A stored deliverer that
        // became current without entering the list would leave the default behind in its place.
        QCOMPARE(current, stage.deliverers()[2].get());
        QCOMPARE(current->filePath(), folder);
        QCOMPARE(current->container(), &stage);
        // A deliverer that comes out of an archive must have its completion timer running, just
        // like one in use.
        QVERIFY(current->isCompletionTimerActive());
        QCOMPARE(l->shutdowns, 1);
        // The FTP deliverer stops being current but stays in the list, so it must remain usable
        // and is not shut down.
        QCOMPARE(f->shutdowns, 0);
        QCOMPARE(s->shutdowns, 0);
    }

    // A whole document keeps the current deliverer and the scripts through its file.
    void documentRoundTrip()
    {
        const QString folder = TestSupport::makeDir("round-trip");
        // The script has to exist before its path is set, since a path to nothing is cleared.
        const QString script = writeFile(folder + "/before.sh", "#!/bin/sh\n", true);
        CamDocument document;
        auto* stage = document.stage<HXDestinationStage>();
        auto localDeliverer =
            std::dynamic_pointer_cast<LocalFileDeliverer>(stage->delivererWithName(local));
        localDeliverer->setFilePath(folder);
        stage->delivererChanged(local);
        stage->setPreDeliveryScriptPath(script);

        CamDocument read;
        QString error;
        // Encoded root and reader are joined directly, with no file between them; the error text
        // is shown if reading fails.
        QVERIFY2(read.readRoot(document.encodeRoot(), &error), qPrintable(error));
        auto* readStage = read.stage<HXDestinationStage>();
        QCOMPARE(names(readStage->deliverers()), (QStringList{ftp, sftp, local}));
        auto* current = dynamic_cast<LocalFileDeliverer*>(readStage->curDeliverer());
        QVERIFY(current);
        QCOMPARE(current, readStage->deliverers()[2].get());
        QCOMPARE(current->filePath(), folder);
        // The deliverer must belong to the document that was read, not to the one that was
        // written.
        QCOMPARE(current->document(), &read);
        QCOMPARE(readStage->preDeliveryScriptPath(), script);
        // The alias travels along with the path, so a script moved after saving can still be
        // found.
        QCOMPARE(readStage->scriptAlias(HXDestinationStage::Script::PreDelivery),
                 stage->scriptAlias(HXDestinationStage::Script::PreDelivery));
        QCOMPARE(readStage->postDeliveryScriptPath(), QString(""));
    }

    void switching()
    {
        CamDocument document;
        auto* stage = document.stage<HXDestinationStage>();
        int refreshes = 0;
        // One switch must ask the views to refresh once; a second signal would show up in this
        // count.
        connect(stage, &HXStage::viewsNeedRefresh, this, [&] { ++refreshes; });
        UndoManager& undo = document.undoManager();
        stage->delivererChanged(local);
        // Ends the undo group with the switch in it, so that its name can be read and undo() takes
        // back just this step: local folder to FTP, and redo() the other way.
        undo.closeImplicitGroup();
        QCOMPARE(stage->curDeliverer()->displayName(), local);
        QCOMPARE(stage->curDeliverer()->document(), &document);
        QCOMPARE(undo.undoActionName(), Strings::localized("UNDO_DESTINATION_DELIVERER"));
        QCOMPARE(refreshes, 1);
        undo.undo();
        QCOMPARE(stage->curDeliverer()->displayName(), ftp);
        undo.redo();
        QCOMPARE(stage->curDeliverer()->displayName(), local);

        // Scripting: the current one again changes nothing and registers nothing.
        const int steps = undo.undoCount();
        // Takes a deliverer, where delivererChanged() takes a name. An unchanged choice must not
        // leave an empty step that the user would have to undo.
        stage->setActiveDeliverer(stage->curDeliverer());
        undo.closeImplicitGroup();
        QCOMPARE(undo.undoCount(), steps);
        stage->setActiveDeliverer(stage->deliverers()[1].get());
        QCOMPARE(stage->curDeliverer()->displayName(), sftp);
    }

    // The path typed is judged when it is set: an existing file is stored with an alias, anything
    // else clears the entry. What happens to the file later is judged when the path is read.
    void scriptPaths_data()
    {
        QTest::addColumn<QString>("typed");  // relative to the scratch folder, "~/" for home
        QTest::addColumn<QString>("change"); // what happens to the file afterwards
        QTest::addColumn<QString>("expected");
        QTest::newRow("an existing file") << "s/run.sh"
                                          << ""
                                          << "s/run.sh";
        QTest::newRow("a leading tilde") << "~/run.sh"
                                         << ""
                                         << "~/run.sh";
        // The alias is made for s/run.sh. After the rename, reading the path returns
        // s/moved/renamed.sh.
        QTest::newRow("moved: followed through its alias") << "s/run.sh"
                                                           << "move"
                                                           << "s/moved/renamed.sh";
        // With no file left to find, the path last known is returned, so the user still sees what
        // was chosen.
        QTest::newRow("deleted: kept") << "s/run.sh"
                                       << "delete"
                                       << "s/run.sh";
        QTest::newRow("typed where nothing exists: cleared") << "s/absent.sh"
                                                             << ""
                                                             << "";
        QTest::newRow("empty: cleared") << ""
                                        << ""
                                        << "";
    }

    void scriptPaths()
    {
        QFETCH(QString, typed);
        QFETCH(QString, change);
        QFETCH(QString, expected);
        const QString root = TestSupport::makeDir("paths");
        // Turns an expected value into a full path. For "~/run.sh", mid(1) drops the tilde and
        // keeps the slash, giving the home folder plus "/run.sh"; an empty value stays empty and
        // does not become the root folder.
        auto resolve = [&](const QString& p) {
            if (p.isEmpty()) return p;
            return p.startsWith("~/") ? QDir::homePath() + p.mid(1) : root + "/" + p;
        };
        QDir().mkpath(root + "/s/moved");
        writeFile(root + "/s/run.sh", "#!/bin/sh\n", true);
        writeFile(QDir::homePath() + "/run.sh", "#!/bin/sh\n", true);

        ReadableStage stage;
        // Starts from a valid path, so the rows that expect clearing prove that a stored path is
        // removed, not that none was ever there.
        stage.setPostDeliveryScriptPath(root + "/s/run.sh");
        // The tilde is left in place here, because expanding it is the setter's task.
        const QString input =
            typed.startsWith("~/") || typed.isEmpty() ? typed : root + "/" + typed;
        stage.setPostDeliveryScriptPath(input);
        // The file changes after the setter has made the alias and before the getter is called;
        // the other order would test a path that does not exist.
        if (change == "move")
            QVERIFY(QFile::rename(root + "/s/run.sh", root + "/s/moved/renamed.sh"));
        if (change == "delete") QVERIFY(QFile::remove(root + "/s/run.sh"));

        QCOMPARE(stage.postDeliveryScriptPath(), resolve(expected));
        // Path and alias go together: both are set or both are empty.
        QCOMPARE(stage.scriptAlias(HXDestinationStage::Script::PostDelivery).isEmpty(),
                 expected.isEmpty());
        QCOMPARE(stage.preDeliveryScriptPath(), QString(""));
        // What is stored is what the archive writes.
        const QCborMap level = stage.encodeOwnLevel();
        QCOMPARE(level.value(HXDestinationStage::PostDeliverScriptPathNameKey).toString(),
                 resolve(expected));
    }

    void dropAcceptance_data()
    {
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("an executable") << QStringList{"tool.sh"} << true;
        // This file is written without the executable bit, so it is accepted for being a desktop
        // entry.
        QTest::newRow("a desktop entry") << QStringList{"viewer.desktop"} << true;
        QTest::newRow("a text file") << QStringList{"notes.txt"} << false;
        QTest::newRow("a folder") << QStringList{"folder"} << false;
        // The files after the first are neither checked nor used: the text file in second place
        // does no harm, and in the next row the script in second place does not help.
        QTest::newRow("several files: the first decides")
            << QStringList{"tool.sh", "notes.txt"} << true;
        QTest::newRow("several files: a text file first")
            << QStringList{"notes.txt", "tool.sh"} << false;
        QTest::newRow("no files") << QStringList{} << false;
    }

    void dropAcceptance()
    {
        QFETCH(QStringList, dropped);
        QFETCH(bool, accepted);
        const QString dir = TestSupport::makeDir("drops");
        writeFile(dir + "/tool.sh", "#!/bin/sh\n", true);
        writeFile(dir + "/viewer.desktop",
                  "[Desktop Entry]\nType=Application\nName=Viewer\nExec=true\n", false);
        writeFile(dir + "/notes.txt", "text\n", false);
        QDir(dir).mkdir("folder");
        QList<QUrl> urls;
        for (const QString& name : dropped)
            urls << QUrl::fromLocalFile(dir + "/" + name);
        QMimeData data;
        data.setUrls(urls);

        HXDestinationStage stage;
        QCOMPARE(stage.canHandleDrag(&data), accepted);
        // Dropping is tried just for data that was accepted, as in a real drag.
        if (!accepted) return;
        stage.handleDrag(&data, HXDestinationStage::Script::PreDelivery);
        QCOMPARE(stage.preDeliveryScriptPath(), dir + "/" + dropped.first());
        // The drop was aimed at the script before delivery, so the one after it must remain empty.
        QCOMPARE(stage.postDeliveryScriptPath(), QString(""));
    }
};

QTEST_MAIN(DestinationStageTest)
#include "tst_DestinationStage.moc"

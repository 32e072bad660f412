// Remote-name numbering: the setters' adjustments, numbered names, the names a
// setting produces, and the numbering edits with undo.

#include "delivery/LocalFileDeliverer.h"
#include "delivery/PermutationNumbering.h"
#include "pipeline/CamDocument.h"
#include "platform/Strings.h"
#include "support/TestSupport.h"

#include <QtTest>
#include <limits>

using N = PermutationNumbering;

namespace {

// "t2" sets the mode, "f5" From, "o9" To, "n3" Next.
void apply(N& numbering, const QString& operations)
{
    // Operations run strictly in the order written, and that order matters: each setter may adjust
    // values that earlier ones left. A letter outside t, f, o and n changes nothing.
    for (const QString& op : operations.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The text after the letter is the number, so "f-5" gives -5. toInt() yields 0 for text
        // that is not a number.
        const qint32 value = op.mid(1).toInt();
        switch (op.at(0).toLatin1()) {
        case 't': numbering.setType(value); break;
        case 'f': numbering.setFromValue(value); break;
        case 'o': numbering.setToValue(value); break;
        case 'n': numbering.setNextValue(value); break;
        }
    }
}

// Reads the three numbers back as "From To Next", the form in which the expected column of
// setters_data() and the undo test write them.
QString state(const N& numbering)
{
    const N::Settings s = numbering.settings();
    return QStringLiteral("%1 %2 %3").arg(s.from).arg(s.to).arg(s.next);
}

} // namespace

// Most tests are table driven: a row's operations go through apply() into a fresh numbering, so no
// row depends on another. The last ones use a deliverer with a document, where the same numbers
// also turn into file names and undo steps.
class NumberingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::resetPreferences(); }

    // Rows cover how the setters correct one another. From and To drag their neighbours along,
    // while the treatment of Next depends on the mode in force when it is set.
    void setters_data()
    {
        QTest::addColumn<QString>("operations");
        QTest::addColumn<QString>("expected"); // From To Next
        // From 5 passes To 3, so To rises to 5, and Next 2, now below the range, rises with it.
        QTest::newRow("From above To raises To and Next") << "t3 f1 o3 n2 f5" << "5 5 5";
        // The second To, 2, lies under From 4 and Next 6, so both come down to 2.
        QTest::newRow("To below From lowers From and Next") << "t3 f4 o8 n6 o2" << "2 2 2";
        QTest::newRow("none keeps Next at From") << "t0 f3 o9 n7" << "3 9 3";
        QTest::newRow("rolling keeps Next at From") << "t2 f3 o9 n7" << "3 9 3";
        // To does not bound sequential numbering, so Next 8 stands although To is 3. From still
        // does, as the next row shows: Next 2 becomes 4.
        QTest::newRow("sequential counts past To") << "t1 f1 o3 n8" << "1 3 8";
        QTest::newRow("sequential below From") << "t1 f4 o9 n2" << "4 9 4";
        // Next 4 is one past To 3 and goes back to From 1 rather than being clipped to 3.
        QTest::newRow("cycling above To wraps") << "t3 f1 o3 n4" << "1 3 1";
        QTest::newRow("cycling inside") << "t3 f1 o3 n2" << "1 3 2";
        // Switching to mode 7 leaves Next at 5, and the later n8 has no effect.
        QTest::newRow("unknown mode ignores Next") << "t3 f1 o9 n5 t7 n8" << "1 9 5";
    }

    void setters()
    {
        QFETCH(QString, operations);
        QFETCH(QString, expected);
        N numbering;
        apply(numbering, operations);
        QCOMPARE(state(numbering), expected);
    }

    // Next after a number of deliveries. The modes part here: cycling returns to From after To,
    // sequential goes on past To, and rolling does not move.
    void advance_data()
    {
        QTest::addColumn<QString>("operations");
        QTest::addColumn<int>("deliveries");
        QTest::addColumn<int>("expectedNext");
        // Next runs 1, 2, 3 and is back at 1 after the third delivery.
        QTest::newRow("cycling 1 to 3 ends where it began") << "t3 f1 o3 n1" << 3 << 1;
        // Five deliveries from 1 lead to 6, straight past To 3.
        QTest::newRow("sequential") << "t1 f1 o3 n1" << 5 << 6;
        QTest::newRow("rolling stays at From") << "t2 f0 o2" << 4 << 0;
        // 2147483647 is the largest qint32, so one more would overflow. Next goes back to From,
        // here -5.
        QTest::newRow("sequential at the largest number starts again")
            << QStringLiteral("t1 f-5 o2147483647 n2147483647") << 1 << -5;
    }

    void advance()
    {
        QFETCH(QString, operations);
        QFETCH(int, deliveries);
        QFETCH(int, expectedNext);
        N numbering;
        apply(numbering, operations);
        // A different name for each delivery lets the last check tell the latest from the earlier
        // ones: five deliveries must leave cam4.jpg.
        for (int i = 0; i < deliveries; ++i) numbering.advance(QStringLiteral("/out/cam%1.jpg").arg(i));
        QCOMPARE(numbering.nextValue(), expectedNext);
        QCOMPARE(numbering.lastFilename(), QStringLiteral("/out/cam%1.jpg").arg(deliveries - 1));
    }

    // The number goes before the last dot of the last path component. A dot in a folder name does
    // not count, nor does the one that starts a hidden name: "/tmp/.cam" becomes "/tmp/.cam2", not
    // "/tmp/2.cam".
    void numberedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("expected");
        QTest::newRow("name") << "camfile.jpg" << 7 << "camfile7.jpg";
        QTest::newRow("path") << "/tmp/x/cam.png" << 0 << "/tmp/x/cam0.png";
        QTest::newRow("negative") << "cam.jpg" << -1 << "cam-1.jpg";
        QTest::newRow("last suffix only") << "a.tar.gz" << 3 << "a.tar3.gz";
        QTest::newRow("no extension") << "cam" << 7 << "cam7";
        QTest::newRow("dot in a folder name") << "/tmp/x.y/cam" << 2 << "/tmp/x.y/cam2";
        QTest::newRow("hidden file") << "/tmp/.cam" << 2 << "/tmp/.cam2";
    }

    void numberedNames()
    {
        QFETCH(QString, name);
        QFETCH(int, number);
        QFETCH(QString, expected);
        QCOMPARE(N::constructFilenameFrom(name, number), expected);
    }

    // Modes with a fixed set of names list the whole set, while sequential, which has no end,
    // lists just the next one.
    void ranges_data()
    {
        QTest::addColumn<QString>("operations");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("none") << "t0 f1 o3" << QStringList{"/t/cam.jpg"};
        QTest::newRow("sequential") << "t1 f1 o3 n5" << QStringList{"/t/cam5.jpg"};
        QTest::newRow("rolling") << "t2 f1 o3" << QStringList{"/t/cam1.jpg", "/t/cam2.jpg", "/t/cam3.jpg"};
        // The list starts at Next 2, runs to To 3 and wraps to From 1, so it is in delivery order
        // rather than sorted.
        QTest::newRow("cycling from Next") << "t3 f1 o3 n2" << QStringList{"/t/cam2.jpg", "/t/cam3.jpg", "/t/cam1.jpg"};
        // An unknown mode gives an empty list, which is not the same as the std::nullopt of a
        // document without files.
        QTest::newRow("other mode") << "t9 f1 o3" << QStringList();
    }

    void ranges()
    {
        QFETCH(QString, operations);
        QFETCH(QStringList, expected);
        CamDocument document;
        // The second file appears in no expected list: the names come from the first.
        document.setFiles({QStringLiteral("/t/cam.jpg"), QStringLiteral("/t/other.jpg")});
        LocalFileDeliverer deliverer;
        deliverer.setDocument(&document);
        N numbering;
        apply(numbering, operations);
        // Mode goes first and Next last, because the mode decides which Next is accepted and a
        // change of From or To can move it. Set earlier, Next might not survive the copy.
        deliverer.setPermutationType(numbering.type());
        deliverer.setPermutationToValue(numbering.toValue());
        deliverer.setPermutationFromValue(numbering.fromValue());
        deliverer.setPermutationNextValue(numbering.nextValue());
        QCOMPARE(deliverer.constructRangeOfPermutationFilenames(), std::optional<QStringList>(expected));

        deliverer.updateNextPermutationFilename();
        // Rolling delivers to the From name, which is 1 in its row, and none keeps the plain name.
        // Other modes, the unknown one included, number the name with Next.
        const QString next = numbering.type() == N::Rolling ? "/t/cam1.jpg" : numbering.type() == N::None ? "/t/cam.jpg" : N::constructFilenameFrom("/t/cam.jpg", numbering.nextValue());
        QCOMPARE(deliverer.nextFilename(), next);
    }

    // Without files there is no name to number: the range is std::nullopt, and both shown names
    // fall back to the localized "UNDEFINED".
    void documentWithoutFiles()
    {
        CamDocument document;
        LocalFileDeliverer deliverer;
        deliverer.setDocument(&document);
        QCOMPARE(deliverer.constructRangeOfPermutationFilenames(), std::nullopt);
        deliverer.updateNextPermutationFilename();
        QCOMPARE(deliverer.nextFilename(), Strings::localized("UNDEFINED"));
        QCOMPARE(deliverer.previousFilename(), Strings::localized("UNDEFINED"));
    }

    // Walks one deliverer through edits, undo and redo. The steps build on each other, so an edit
    // added in the middle shifts the counts and states expected further down.
    void undoableEdits()
    {
        CamDocument document;
        auto deliverer = std::make_shared<LocalFileDeliverer>();
        deliverer->setDocument(&document);
        UndoManager& undo = document.undoManager();
        QSignalSpy refreshed(deliverer.get(), &HXDeliverer::viewsNeedRefresh);

        deliverer->permutationTypeChanged(N::Cycling);
        // Closing the implicit group after an edit makes it an undo step of its own. The counts of
        // 4 and 5 below rely on this.
        undo.closeImplicitGroup();
        deliverer->permutationToChanged(9);
        undo.closeImplicitGroup();
        deliverer->permutationFromChanged(4);
        undo.closeImplicitGroup();
        deliverer->permutationNextChanged(6);
        undo.closeImplicitGroup();
        // From 4 had already pulled Next up to 4 before Next was set to 6, which is why undoing
        // the last edit gives 4 again.
        QCOMPARE(state(deliverer->numbering()), QStringLiteral("4 9 6"));
        QCOMPARE(undo.undoActionName(), Strings::localized("UNDO_DESTINATION_NEXTPERMUTATION"));
        QCOMPARE(refreshed.size(), 4);

        // An unchanged value is no edit; an unchanged mode still is one.
        deliverer->permutationFromChanged(4);
        QCOMPARE(undo.undoCount(), 4);
        deliverer->permutationTypeChanged(N::Cycling);
        undo.closeImplicitGroup();
        QCOMPARE(undo.undoCount(), 5);
        QCOMPARE(undo.undoActionName(), Strings::localized("UNDO_DESTINATION_TYPEPERMUTATION"));
        // Takes back the repeated mode change, so that the Next edit is on top again.
        undo.undo();

        undo.undo(); // Next
        undo.undo(); // From: only From goes back, the adjusted Next stays
        QCOMPARE(state(deliverer->numbering()), QStringLiteral("0 9 4"));
        undo.redo();
        QCOMPARE(state(deliverer->numbering()), QStringLiteral("4 9 4"));

        // Scripting changes register nothing.
        const int steps = undo.undoCount();
        // These setters change the values just as the edits do, but the undo count must stay where
        // it was.
        deliverer->setPermutationRangeHigh(20);
        deliverer->setPermutationMode(N::Sequential);
        QCOMPARE(undo.undoCount(), steps);
        QCOMPARE(deliverer->permutationRangeHigh(), 20);

        // Undo steps still stand at this point. Shutdown has to remove them, so that undo cannot
        // reach a deliverer that has been shut down.
        deliverer->shutdown();
        QVERIFY(!undo.canUndo());
    }
};

// No widget may be created in these tests, since the guiless main sets up a QCoreApplication.
QTEST_GUILESS_MAIN(NumberingTest)
#include "tst_Numbering.moc"

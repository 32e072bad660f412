/*
 * Applies edits to setting segments and checks what they leave in the segment, the generated page,
 * the template's images and the undo stack. The editing tests load a small template from disk,
 * attach an UndoManager, apply the edit, close the implicit undo group, and then count and undo
 * steps. The colour tests need no template and call the two conversion functions directly.
 */
#include "platform/UndoManager.h"
#include "support/TemplateFiles.h"
#include "support/TestSupport.h"
#include "webpages/SegmentEditing.h"
#include "webpages/WebTemplate.h"

#include <QtTest>

using namespace TestSupport;

namespace {

// A page with a logo setting, a title written twice, and the template images
// "logo.png" and "back.png".
TemplatePtr imageTemplate()
{
    // The two Title settings share a name and so form one group: settingSegments() gives the logo
    // at index 0 and the group at index 1, and the tests below rely on these positions. Both start
    // with encode off, so that turning it on shows.
    QVariantMap root{
        {"name", "Images"},
        {"pages",
         QVariantList{page(
             "P", "p.html",
             {segment("SETTING", "<img src=\"$\">",
                      {{"class", "IMAGE"}, {"name", "Logo"}, {"key", "$"}, {"value", "logo.png"}}),
              segment("SETTING", "<title>$</title>",
                      {{"class", "TEXT"},
                       {"name", "Title"},
                       {"key", "$"},
                       {"value", "a"},
                       {"encode", false}}),
              segment("SETTING", "<h1>$</h1>",
                      {{"class", "TEXT"},
                       {"name", "Title"},
                       {"key", "$"},
                       {"value", "a"},
                       {"encode", false}})})}},
        {"images", QVariantList{QVariantMap{{"name", "logo.png"}, {"data", QByteArray("old")}},
                                QVariantMap{{"name", "back.png"}, {"data", QByteArray("b")}}}}};
    const QString path = makeDir("t") + "/t.ptvoTemplate";
    writePlist(path, root);
    return WebTemplate::fromFile(path);
}

} // namespace

class SegmentEditingTest : public QObject
{
    Q_OBJECT

private slots:
    void colors_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QString>("written");
        QTest::newRow("orange") << "ff8000" << QColor(255, 128, 0) << "ff8000";
        QTest::newRow("with 0x") << "0xff8000" << QColor(255, 128, 0) << "ff8000";
        QTest::newRow("upper case") << "00FF7f" << QColor(0, 255, 127) << "00ff7f";
        // Missing leading digits count as zero: ff is read as 0x0000ff, pure blue, and is written
        // back with six digits.
        QTest::newRow("short") << "ff" << QColor(0, 0, 255) << "0000ff";
        QTest::newRow("not a number: black") << "red" << QColor(0, 0, 0) << "000000";
        QTest::newRow("empty: black") << "" << QColor(0, 0, 0) << "000000";
    }

    void colors()
    {
        QFETCH(QString, value);
        QFETCH(QColor, color);
        QFETCH(QString, written);
        QCOMPARE(SegmentEditing::colorFromValue(value), color);
        // Writing gives a normal form, not the input: 0xff8000 comes back as ff8000 and 00FF7f as
        // 00ff7f.
        QCOMPARE(SegmentEditing::valueFromColor(SegmentEditing::colorFromValue(value)), written);
    }

    void colorsInOtherSpaces()
    {
        QCOMPARE(SegmentEditing::valueFromColor(QColor(Qt::blue)), QStringLiteral("0000ff"));
        // Hue 30 lies halfway between red and yellow, so green comes to about 127.5 and must round
        // up to 128, hex 80.
        QCOMPARE(SegmentEditing::valueFromColor(QColor::fromHsv(30, 255, 255)),
                 QStringLiteral("ff8000"));
        QCOMPARE(SegmentEditing::valueFromColor(QColor::fromCmykF(0, 0, 0, 1)),
                 QStringLiteral("000000"));
        // Every level of a channel reads back as it was written.
        for (int level = 0; level < 256; ++level) {
            const QString v = QStringLiteral("%1").arg(level << 8, 6, 16, QLatin1Char('0'));
            QCOMPARE(SegmentEditing::valueFromColor(SegmentEditing::colorFromValue(v)), v);
        }
    }

    // A group of two texts shows the first's value and writes both, one step.
    void textAndNumber()
    {
        TemplatePtr t = imageTemplate();
        QVERIFY(t);
        UndoManager undo;
        const SegmentPtr title = t->pages()[0]->settingSegments()[1];
        QVERIFY(title->isGroup());
        title->setUndoManager(&undo);
        // The last argument turns entity encoding on, so the angle brackets reach the page as
        // entities. Text and flag change in both segments of the group, yet all of it must count
        // as one step.
        SegmentEditing::applyText(*title, "<b>", true);
        // Ends the group that gathers the changes made so far, so that the count and the undo
        // below see one finished step.
        undo.closeImplicitGroup();
        QCOMPARE(
            t->pages()[0]->generateOutput(),
            QStringLiteral("<img src=\"logo.png\"><title>&lt;b&gt;</title><h1>&lt;b&gt;</h1>"));
        QCOMPARE(undo.undoCount(), 1);
        undo.undo();
        QCOMPARE(t->pages()[0]->generateOutput(),
                 QStringLiteral("<img src=\"logo.png\"><title>a</title><h1>a</h1>"));
        // OK with nothing changed is no step.
        SegmentEditing::applyText(*title, "a", false);
        undo.closeImplicitGroup();
        // The undo above brought the count to zero, so zero here shows that the unchanged text
        // registered nothing.
        QCOMPARE(undo.undoCount(), 0);
        SegmentEditing::applyNumber(*title, "12px");
        QCOMPARE(title->value(), QStringLiteral("12px"));
    }

    void imageFile_data()
    {
        QTest::addColumn<QString>("chosen"); // file name in a fresh folder
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("imageName"); // the template image afterwards
        QTest::newRow("a new picture") << "photo.jpg" << true << "photo.jpg";
        QTest::newRow("the same name still takes the bytes") << "logo.png" << true << "logo.png";
        // The template's second image already has this name, so a number goes in before the
        // extension.
        QTest::newRow("another image's name gets a free one") << "back.png" << true << "back-2.png";
        QTest::newRow("an unreadable file changes nothing") << "locked.png" << false << "logo.png";
    }

    void imageFile()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, readable);
        QFETCH(QString, imageName);
        TemplatePtr t = imageTemplate();
        QVERIFY(t);
        UndoManager undo;
        t->setUndoManager(&undo);
        const SegmentPtr logo = t->pages()[0]->settingSegments()[0];
        // Template and segment share one manager, so that the change to the image and the change
        // to the segment's value can land in the same step.
        logo->setUndoManager(&undo);
        const QString folder = makeDir("chosen");
        const QString path = folder + "/" + chosen;
        if (readable)
            writeFile(path, "new bytes");
        else
            QVERIFY(QDir().mkpath(path)); // a folder: opens, but reads nothing

        QString error;
        QCOMPARE(SegmentEditing::applyImageFile(*logo, t.get(), path, &error), readable);
        undo.closeImplicitGroup();
        // This pointer is kept across the undo, so the last checks need the undo to restore this
        // very object and not to put another in its place.
        const ImagePtr image = t->images()[0];
        QCOMPARE(image->name(), imageName);
        QCOMPARE(logo->value(), imageName);
        if (!readable) {
            QVERIFY(!error.isEmpty());
            QCOMPARE(image->imageData(), QByteArray("old"));
            QCOMPARE(undo.undoCount(), 0);
            return;
        }
        QCOMPARE(image->imageData(), QByteArray("new bytes"));
        QCOMPARE(t->images()[1]->name(), QStringLiteral("back.png"));
        // One step brings back the value, the name and the bytes.
        QCOMPARE(undo.undoCount(), 1);
        undo.undo();
        QCOMPARE(logo->value(), QStringLiteral("logo.png"));
        QCOMPARE(image->name(), QStringLiteral("logo.png"));
        QCOMPARE(image->imageData(), QByteArray("old"));
    }
};

// QColor needs no GUI application, so a core application will do. The moc include must stay
// because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(SegmentEditingTest)
#include "tst_SegmentEditing.moc"

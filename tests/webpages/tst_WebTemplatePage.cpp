/*
 * Runs web templates through Qt Test: the text of a single segment, the grouping of settings that
 * share a name, archive round trips and refusals, file generation, and the naming and replacing of
 * images. Several tests write a property list to a folder, load it with loadTemplate, change pages
 * or segments and compare the generated text or file names. The steps of generation() depend on
 * their order, as each starts from the change marks the one before left behind. Delivery results
 * and change notices travel through the shared NotificationCenter, so the tests post to it or
 * observe it.
 */
#include "pipeline/HXDeliverer.h"
#include "platform/InfoDictionary.h"
#include "platform/UndoManager.h"
#include "support/TemplateFiles.h"
#include "support/TestSupport.h"
#include "webpages/WebTemplate.h"
#include "webpages/WebTemplatePage.h"

#include <QtTest>

using namespace TestSupport;

namespace {

// Goes through a file on disk, so the loader is covered along with the template. On failure the
// reason is logged and a null pointer returned, which is why the tests check the result with
// QVERIFY before they use it.
TemplatePtr loadTemplate(const QVariantMap& root)
{
    const QString path = makeDir("t") + "/t.ptvoTemplate";
    writePlist(path, root);
    QString why;
    TemplatePtr t = WebTemplate::fromFile(path, &why);
    if (!t) qWarning() << why;
    return t;
}

// Plays the deliverer's part by posting its completion notice for one file. generation() passes 0
// for a success and 7 for a failure.
void reportDelivery(const QString& path, qint32 error)
{
    NotificationCenter::defaultCenter().post(DelivererCompletedNotification, nullptr,
                                             {{FilePathKey, path}, {DelivererErrorKey, error}});
}

// Drops the folders but keeps the order, so lists written to different folders can be compared.
QStringList fileNames(const QStringList& paths)
{
    QStringList names;
    for (const QString& path : paths)
        names << QFileInfo(path).fileName();
    return names;
}

// A file that cannot be opened reads as an empty string, so a missing page fails the content
// checks instead of stopping the test.
QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Each private slot is a test, and a slot ending in _data supplies the rows for the test it is
// named after. The class is declared in a source file, so the moc output has to be included at the
// end.
class WebTemplatePageTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row holds a segment dictionary, a picture size, an image name and the exact text
    // expected. An invalid size or an empty name tells output() to leave that property unset.
    void output_data()
    {
        QTest::addColumn<QVariantMap>("segment");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QString>("imageName");
        QTest::addColumn<QString>("output");

        // A default QSize is -1 by -1 and therefore invalid, which stands for "no picture" in the
        // rows below.
        const QSize none;
        QTest::newRow("fixed text")
            << segment("HTML", "<p>fixed</p>") << none << QString() << "<p>fixed</p>";
        QTest::newRow("option off without alternative")
            << segment("OPTION", "<p>on</p>", {{"enabled", false}}) << none << QString() << "";
        // The flag is the text "no" here and a boolean in the row above; both have to read as off.
        QTest::newRow("option off with alternative")
            << segment("OPTION", "<p>on</p>", {{"enabled", "no"}, {"alt_contents", "<p>off</p>"}})
            << none << QString() << "<p>off</p>";
        QTest::newRow("only options can be off")
            << segment("SETTING", "<p>on</p>", {{"enabled", false}}) << none << QString()
            << "<p>on</p>";
        // Both occurrences of the key are replaced. Only the value is encoded; the heading tags
        // around it stay as they were written.
        QTest::newRow("text encoded")
            << segment("SETTING", "<h1>$T$ and $T$</h1>",
                       {{"class", "TEXT"}, {"key", "$T$"}, {"value", "a<b & c"}})
            << none << QString() << "<h1>a&lt;b &amp; c and a&lt;b &amp; c</h1>";
        QTest::newRow("text not encoded")
            << segment(
                   "SETTING", "<h1>$T$</h1>",
                   {{"class", "TEXT"}, {"key", "$T$"}, {"value", "<em>&</em>"}, {"encode", false}})
            << none << QString() << "<h1><em>&</em></h1>";
        // No encode flag is given, so the class NUMBER alone has to turn encoding off. The angle
        // brackets in the value make that visible.
        QTest::newRow("a number is never encoded")
            << segment("SETTING", "width:#px",
                       {{"class", "NUMBER"}, {"key", "#"}, {"value", "<12>"}})
            << none << QString() << "width:<12>px";
        // An empty value and a missing one differ: the empty one removes the key from the text,
        // while the missing one in the next row leaves it standing.
        QTest::newRow("an empty value clears the placeholder")
            << segment("SETTING", "[$T$]", {{"class", "TEXT"}, {"key", "$T$"}, {"value", ""}})
            << none << QString() << "[]";
        QTest::newRow("a key without a value")
            << segment("SETTING", "[$T$]", {{"class", "TEXT"}, {"key", "$T$"}}) << none << QString()
            << "[$T$]";
        // QString finds an empty string at every position, so a plain replace would put X around
        // each letter. The text has to come through untouched.
        QTest::newRow("an empty key replaces nothing")
            << segment("SETTING", "abc", {{"key", ""}, {"value", "X"}}) << none << QString()
            << "abc";
        // Searched from the end, "aa" matches the last two letters and gives "aX"; a search from
        // the front would give "Xa".
        QTest::newRow("overlapping keys from the end")
            << segment("SETTING", "aaa", {{"key", "aa"}, {"value", "X"}}) << none << QString()
            << "aX";
        // The default width limits are 16 and 9999, as archiveRoundTrip checks, so 640 passes
        // unscaled. The segment's own text becomes extra attributes at the end of the tag.
        QTest::newRow("picture within the default limits")
            << segment("CAMIMAGE", "class=\"cam\"", {{"name", "cam"}}) << QSize(640, 480)
            << "cam.jpg"
            << "<IMG alt=\"\" border=\"0\" name=\"cam\" src=\"cam.jpg\" width=\"640\" "
               "height=\"480\" class=\"cam\">";
        // The height follows the width: 480 * 320 / 640 = 240.
        QTest::newRow("picture narrowed to its maximum width")
            << segment("CAMIMAGE", "", {{"name", "cam"}, {"max_width", 320}}) << QSize(640, 480)
            << "cam.jpg"
            << "<IMG alt=\"\" border=\"0\" name=\"cam\" src=\"cam.jpg\" width=\"320\" "
               "height=\"240\" >";
        // The width limit gives 320 by 240 first. The height is then cut to 200 without narrowing
        // the width again, so the proportions are not kept.
        QTest::newRow("and cut to its maximum height")
            << segment("CAMIMAGE", "", {{"name", "cam"}, {"max_width", 320}, {"max_height", 200}})
            << QSize(640, 480) << "cam.jpg"
            << "<IMG alt=\"\" border=\"0\" name=\"cam\" src=\"cam.jpg\" width=\"320\" "
               "height=\"200\" >";
        QTest::newRow("a tiny picture grows to the minimum")
            << segment("CAMIMAGE", "", {{"name", "cam"}}) << QSize(8, 8) << "cam.png"
            << "<IMG alt=\"\" border=\"0\" name=\"cam\" src=\"cam.png\" width=\"16\" "
               "height=\"16\" >";
        // Both the name and the source are encoded; a raw quote in the name would end the
        // attribute early.
        QTest::newRow("names are attribute-encoded")
            << segment("CAMIMAGE", "", {{"name", "a\"b"}}) << QSize(100, 100) << "x&y<1>.jpg"
            << "<IMG alt=\"\" border=\"0\" name=\"a&quot;b\" src=\"x&amp;y&lt;1&gt;.jpg\" "
               "width=\"100\" height=\"100\" >";
        // The upper-case extension still selects the movie tag. The controller adds 16 to the
        // height: 240 + 16 = 256.
        QTest::newRow("a movie shows its controller")
            << segment("CAMIMAGE", "", {{"name", "m"}}) << QSize(320, 240) << "clip.MOV"
            << "<embed type=\"video/quicktime\" pluginspage=\"https://movies.invalid/\" "
               "controller=\"true\" autoplay=\"true\" cache=\"false\" scale=\"tofit\" "
               "loop=\"true\" name=\"m\" src=\"clip.MOV\" width=\"320\" height=\"256\" >";
        // The movie's 240 fits under the limit of 250, but 240 + 16 = 256 does not. The controller
        // is therefore left out and the height stays at 240.
        QTest::newRow("a movie too high for the controller")
            << segment("CAMIMAGE", "", {{"name", "m"}, {"max_height", 250}}) << QSize(320, 240)
            << "clip.mov"
            << "<embed type=\"video/quicktime\" pluginspage=\"https://movies.invalid/\" "
               "controller=\"false\" autoplay=\"true\" cache=\"false\" scale=\"tofit\" "
               "loop=\"true\" name=\"m\" src=\"clip.mov\" width=\"320\" height=\"240\" >";
    }

    void output()
    {
        QFETCH(QVariantMap, segment);
        QFETCH(QSize, picture);
        QFETCH(QString, imageName);
        QFETCH(QString, output);
        // The movie rows expect this address in their tag. Setting it here makes them independent
        // of the entry the info dictionary would otherwise give.
        InfoDictionary::setOverride("MoviePluginPage", QStringLiteral("https://movies.invalid/"));
        const SegmentPtr s = WebTemplatePageSegment::fromDictionary(segment);
        if (picture.isValid()) s->setImageSize(picture);
        if (!imageName.isEmpty()) s->setImageName(imageName);
        QCOMPARE(s->generateOutput(), output);
        InfoDictionary::setOverride("MoviePluginPage", QJsonValue());
    }

    // Same-named settings are one row: one value for both, one undo step.
    void groups()
    {
        // Segments 0 and 2 are both settings named "Title" and form one group, while the option of
        // that name between them stays apart. The call is written as TestSupport::page because the
        // new variable already hides the function's plain name inside its own initializer.
        auto page = WebTemplatePage::fromDictionary(TestSupport::page(
            "P", "p.html",
            {segment("SETTING", "<h1>$</h1>", {{"name", "Title"}, {"key", "$"}, {"value", "old"}}),
             segment("OPTION", "x", {{"name", "Title"}}),
             segment("SETTING", "<title>$</title>",
                     {{"name", "Title"}, {"key", "$"}, {"value", "old"}}),
             segment("SETTING", "$", {{"name", "Other"}, {"key", "$"}, {"value", "o"}}),
             segment("SETTING", "$", {{"key", "$"}, {"value", "unnamed 1"}}),
             segment("SETTING", "$", {{"key", "$"}, {"value", "unnamed 2"}})}));
        const SegmentList settings = page->settingSegments();
        // Five of the six segments are settings, and the Title pair counts once: Title, Other and
        // the two unnamed ones make 4.
        QCOMPARE(settings.size(), size_t(4)); // segments without a name never merge
        QVERIFY(settings[0]->isGroup());
        QCOMPARE(settings[0]->name(), QStringLiteral("Title"));
        QCOMPARE(page->optionSegments().size(), size_t(1));

        UndoManager undo;
        settings[0]->setUndoManager(&undo);
        settings[0]->setValue("new");
        // Closing the group by hand turns the changes to both members into one step that can be
        // counted and undone below.
        undo.closeImplicitGroup();
        // The page joins its segments in their own order with nothing between them, so the two
        // members of the group keep their separate places.
        QCOMPARE(page->generateOutput(), QStringLiteral("<h1>new</h1>x<title>new</title>ounnamed "
                                                        "1unnamed 2"));
        QCOMPARE(undo.undoCount(), 1);
        QCOMPARE(undo.undoActionName(), QStringLiteral("Change “Title”"));
        undo.undo();
        // The members are read through the page, which shows that undo reached both segments and
        // not just the group.
        QCOMPARE(page->segments()[0]->value(), QStringLiteral("old"));
        QCOMPARE(page->segments()[2]->value(), QStringLiteral("old"));
        undo.redo();
        QCOMPARE(page->segments()[2]->value(), QStringLiteral("new"));

        // The encode flag's step is named after the segment too.
        settings[0]->setEncodeEntities(false);
        undo.closeImplicitGroup();
        QCOMPARE(undo.undoActionName(), QStringLiteral("Change “Title”"));
        QVERIFY(!page->segments()[2]->encodeEntities());
    }

    void archiveRoundTrip()
    {
        QVariantMap root = threePageTemplate("Round trip");
        TemplatePtr original = loadTemplate(root);
        QVERIFY(original);
        // State is changed after loading, so the comparison covers values set at run time as well
        // as those from the property list.
        WebTemplatePage* a = original->getPageAtIndex(0);
        a->segments()[3]->setImageSize(QSize(800, 600));
        a->segments()[3]->setImageName("picture.jpg");
        a->segments()[4]->setEnabled(false);
        // A cleared change date has to come back cleared, which the loop below checks through
        // lastChanged.
        original->getPageAtIndex(2)->clearChangeDate();
        original->setCurrentPageWithName("B");

        ArchiveReader reader;
        auto read = reader.readObject<WebTemplate>(Archive::encodeObject(*original), "template");
        QVERIFY2(read, qPrintable(reader.error()));
        QCOMPARE(read->name(), original->name());
        QCOMPARE(read->description(), original->description());
        QCOMPARE(read->identifier(), original->identifier());
        QCOMPARE(read->pageFileNames(), original->pageFileNames());
        QCOMPARE(read->currentPage()->name(), QStringLiteral("A")); // the current page is not kept
        // Comparing the generated text covers many fields at once; the checks after the loop look
        // at single fields.
        for (int p = 0; p < 3; ++p) {
            QCOMPARE(read->getPageAtIndex(p)->generateOutput(),
                     original->getPageAtIndex(p)->generateOutput());
            QCOMPARE(read->getPageAtIndex(p)->lastChanged(),
                     original->getPageAtIndex(p)->lastChanged());
        }
        const SegmentList& s = read->getPageAtIndex(0)->segments();
        QCOMPARE(s[3]->imageSize(), QSizeF(800, 600));
        // QSize serves merely as a pair here, to compare both width limits in one line.
        QCOMPARE(QSize(s[3]->minWidth(), s[3]->maxWidth()), QSize(16, 9999));
        QCOMPARE(s[1]->maxWidth(), 0); // a setting has no limits
        QCOMPARE(s[5]->pageRefNum(), 1);
        QVERIFY(!s[4]->enabled());
        QVERIFY(s[0]->enabled());
        QCOMPARE(s[1]->dataClass(), QStringLiteral("TEXT"));
        QCOMPARE(read->images()[0]->imageData(), QByteArray("PNG bytes"));
        QCOMPARE(read->images()[0]->lastChanged(), original->images()[0]->lastChanged());

        // What is read back is alive: it tells of its segments' changes.
        bool changed = false;
        ObserverToken token = NotificationCenter::defaultCenter().addObserver(
            WebNotify::TemplateChanged, read.get(), [&](const Notification&) { changed = true; });
        // The mark is cleared first, so isChanged can only be true because of the new value.
        read->getPageAtIndex(2)->clearChangeDate();
        read->getPageAtIndex(2)->segments()[1]->setValue("Changed");
        QVERIFY(read->getPageAtIndex(2)->isChanged());
        // The notice is not sent during setValue but later from the event loop, so the check has
        // to wait for it.
        QTRY_VERIFY(changed);
    }

    // Each row names a class, the archive key that holds its file name and a name that is not a
    // plain one. Generated files are named after these values, so a name with a folder part would
    // put a file somewhere other than the target folder.
    void archiveRefusesUnsafeNames_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::newRow("page up the tree") << "WebTemplatePage"
                                          << "WP_Filename"
                                          << "../x.html";
        QTest::newRow("page in a sub folder") << "WebTemplatePage"
                                              << "WP_Filename"
                                              << "a/b";
        QTest::newRow("empty page name") << "WebTemplatePage"
                                         << "WP_Filename"
                                         << "";
        QTest::newRow("image dot dot") << "WebTemplateImage"
                                       << "WI_Name"
                                       << "..";
        QTest::newRow("image absolute") << "WebTemplateImage"
                                        << "WI_Name"
                                        << "/tmp/x.png";
    }

    void archiveRefusesUnsafeNames()
    {
        QFETCH(QString, className);
        QFETCH(QString, key);
        QFETCH(QString, name);
        // The reader picks the class by the name in the data, so the classes have to be registered
        // before it runs.
        RegisterWebTemplateClasses();
        QCborMap level;
        level.insert(key, name);
        // An archived object is a CBOR value with tag 27 around an array of the class name and a
        // map of fields. It is built by hand with nothing but the name in the map.
        const QCborValue object(QCborTag(27), QCborArray{className, level});
        ArchiveReader reader;
        QVERIFY(!reader.readAnyObject(object, "item"));
        // The message is checked too, so a refusal for some other reason does not pass as the
        // expected one.
        QVERIFY(reader.error().contains("plain file name"));
    }

    // Pages A, B, C with B current: a preview writes B, C, A, then the images; an
    // upload run only what changed; a delivery clears a mark only when it succeeded.
    void generation()
    {
        TemplatePtr t = loadTemplate(threePageTemplate("Order"));
        QVERIFY(t);
        t->setCurrentPageWithName("B");
        const QString preview = makeDir("preview");
        // The second argument picks the mode: false writes every page and image, true only those
        // still marked as changed.
        const QStringList all = t->generateFilesAtPath(preview, false);
        QCOMPARE(fileNames(all), (QStringList{"b.html", "c.html", "a.html", "logo.png"}));
        QCOMPARE(readAll(preview + "/logo.png"), QStringLiteral("PNG bytes"));
        // Page references name the pages they point to.
        QVERIFY(readAll(preview + "/b.html").contains("<a href=\"c.html\">next</a>"));
        QVERIFY(readAll(preview + "/c.html").contains("<a href=\"a.html\">next</a>"));

        const QString update = makeDir("update");
        // The preview run cleared no marks, so the first update run writes everything.
        QStringList sent = t->generateFilesAtPath(update, true);
        QCOMPARE(fileNames(sent), fileNames(all));    // everything starts changed
        QVERIFY(!QFile::exists(preview + "/b.html")); // the last generation was deleted

        reportDelivery(update + "/b.html", 0);
        reportDelivery(update + "/c.html", 7); // failed: sent again
        reportDelivery(update + "/logo.png", 0);
        reportDelivery(makeDir("elsewhere") + "/a.html", 0); // not this template's file
        // This notice carries no error code. That does not count as a success, so a.html keeps its
        // mark and is written again along with the failed c.html.
        NotificationCenter::defaultCenter().post(DelivererCompletedNotification, nullptr,
                                                 {{FilePathKey, update + "/a.html"}});
        sent = t->generateFilesAtPath(update, true);
        QCOMPARE(fileNames(sent), (QStringList{"c.html", "a.html"}));
        QVERIFY(!QFile::exists(update + "/b.html"));

        // With these two delivered, and b.html and logo.png before them, no mark is left and the
        // next run writes nothing.
        for (const QString& path : sent)
            reportDelivery(path, 0);
        QVERIFY(t->generateFilesAtPath(update, true).isEmpty());

        // Renaming a page marks the pages that link to it.
        t->getPageAtIndex(2)->setFilename("last.html");
        sent = t->generateFilesAtPath(update, true);
        QCOMPARE(fileNames(sent), (QStringList{"b.html", "last.html"}));
        QVERIFY(readAll(update + "/b.html").contains("<a href=\"last.html\">"));

        // A change made while its file was on the way is sent again.
        for (const QString& path : sent)
            reportDelivery(path, 0);
        t->touchAllDates();
        sent = t->generateFilesAtPath(update, true);
        // The edit falls between the writing of a.html and its delivery report. The report is
        // about the older text, so it must not clear the page's mark.
        t->getPageAtIndex(0)->segments()[1]->setValue("edited meanwhile");
        for (const QString& path : sent)
            reportDelivery(path, 0);
        QCOMPARE(fileNames(t->generateFilesAtPath(update, true)), QStringList{"a.html"});

        // Freeing the template deletes what it wrote last.
        t.reset();
        // The run just before wrote a.html, so its absence now shows that it was deleted.
        QVERIFY(!QFile::exists(update + "/a.html"));
    }

    // One list of names serves all pages and starts over when it runs out. Page A takes one.jpg
    // for "small" and two.jpg for the "cam" group, then page B gets one.jpg again and page C
    // two.jpg.
    void imageNamesAcrossPages()
    {
        QVariantMap root = threePageTemplate("Names");
        // Lists and maps taken out of a QVariant are copies, so the changed segments, page and
        // page list each have to be put back.
        QVariantList pages = root.value("pages").toList();
        QVariantMap a = pages[0].toMap();
        QVariantList segments = a.value("segments").toList();
        segments.append(segment("CAMIMAGE", "", {{"name", "small"}, {"order", -1}}));
        segments.append(segment("CAMIMAGE", "", {{"name", "cam"}})); // joins the group "cam"
        a.insert("segments", segments);
        pages[0] = a;
        root.insert("pages", pages);
        TemplatePtr t = loadTemplate(root);
        QVERIFY(t);

        // Only the last part of a path is kept, so "/remote/one.jpg" arrives as "one.jpg".
        t->assignImageFileNames({"/remote/one.jpg", "two.jpg"});
        // Indices 7 and 8 are the two segments appended above; index 3 is the picture the page
        // already had.
        const SegmentList& s = t->getPageAtIndex(0)->segments();
        QCOMPARE(s[7]->imageName(), QStringLiteral("one.jpg")); // order -1 comes first
        QCOMPARE(s[3]->imageName(), QStringLiteral("two.jpg"));
        QCOMPARE(s[8]->imageName(), QStringLiteral("two.jpg"));
        QCOMPARE(t->getPageAtIndex(1)->segments()[3]->imageName(), QStringLiteral("one.jpg"));
        QCOMPARE(t->getPageAtIndex(2)->segments()[3]->imageName(), QStringLiteral("two.jpg"));
        // An empty list leaves the names from the earlier call in place.
        t->assignImageFileNames({});
        QCOMPARE(s[7]->imageName(), QStringLiteral("one.jpg"));
    }

    // The image editor's notice renames the template image and gives it new
    // bytes; undo restores name, bytes and the segment's value, redo all three again.
    void imageReplacement()
    {
        QVariantMap root = threePageTemplate("Images");
        QVariantList pages = root.value("pages").toList();
        QVariantMap a = pages[0].toMap();
        QVariantList segments = a.value("segments").toList();
        segments.append(
            segment("SETTING", "<img src=\"$\">",
                    {{"class", "IMAGE"}, {"name", "Logo"}, {"key", "$"}, {"value", "logo.png"}}));
        a.insert("segments", segments);
        pages[0] = a;
        root.insert("pages", pages);
        TemplatePtr t = loadTemplate(root);
        QVERIFY(t);
        UndoManager undo;
        t->setUndoManager(&undo);
        // The segment added above is the last setting on the page, so back() finds it.
        const SegmentPtr logo = t->getPageAtIndex(0)->settingSegments().back();
        // Both need the undo manager: the image's name and bytes change in the template, the value
        // in the segment.
        logo->setUndoManager(&undo);

        // The explicit group joins the segment's new value and the template's image change into
        // one step, which undoCount checks below.
        undo.beginUndoGrouping();
        logo->setValue("new.png");
        // The notice names the image by its old name. The template has acted on it by the time the
        // call returns, as the checks right after the group show.
        logo->postImageChanged({{WebNotify::ImageNameKey, "logo.png"},
                                {WebNotify::ImageNewNameKey, "new.png"},
                                {WebNotify::ImageDataKey, QByteArray("new bytes")}});
        undo.endUndoGrouping();
        QCOMPARE(t->images()[0]->name(), QStringLiteral("new.png"));
        QCOMPARE(t->images()[0]->imageData(), QByteArray("new bytes"));
        QCOMPARE(undo.undoCount(), 1);

        undo.undo();
        QCOMPARE(t->images()[0]->name(), QStringLiteral("logo.png"));
        QCOMPARE(t->images()[0]->imageData(), QByteArray("PNG bytes"));
        QCOMPARE(logo->value(), QStringLiteral("logo.png"));
        undo.redo();
        QCOMPARE(t->images()[0]->name(), QStringLiteral("new.png"));
        QCOMPARE(t->images()[0]->imageData(), QByteArray("new bytes"));
        QCOMPARE(logo->value(), QStringLiteral("new.png"));

        // A name no template image has, or one that is not a plain name, changes nothing.
        logo->postImageChanged(
            {{WebNotify::ImageNameKey, "missing.png"}, {WebNotify::ImageNewNameKey, "x.png"}});
        logo->postImageChanged(
            {{WebNotify::ImageNameKey, "new.png"}, {WebNotify::ImageNewNameKey, "../x.png"}});
        QCOMPARE(t->images()[0]->name(), QStringLiteral("new.png"));

        // The change reaches the template's observers once the loop is idle.
        bool changed = false;
        ObserverToken token = NotificationCenter::defaultCenter().addObserver(
            WebNotify::TemplateChanged, t.get(), [&](const Notification&) { changed = true; });
        logo->setValue("other.png");
        // No event loop has run since the edit, so the notice cannot have arrived yet. QTRY_VERIFY
        // then runs the loop until it does.
        QVERIFY(!changed);
        QTRY_VERIFY(changed);
    }

    // The second argument is the image being renamed, whose own name counts as free. A name taken
    // by another image gets a number before its extension, counted up from 2: "back.png" and
    // "back-2.png" are both taken, so the answer is "back-3.png".
    void freeImageNames()
    {
        WebTemplate t;
        t.setImages({WebTemplateImage::fromDictionary({{"name", "logo.png"}}),
                     WebTemplateImage::fromDictionary({{"name", "back.png"}}),
                     WebTemplateImage::fromDictionary({{"name", "back-2.png"}})});
        QCOMPARE(t.freeImageName("new.png", "logo.png"), QStringLiteral("new.png"));
        QCOMPARE(t.freeImageName("logo.png", "logo.png"), QStringLiteral("logo.png"));
        QCOMPARE(t.freeImageName("back.png", "logo.png"), QStringLiteral("back-3.png"));
        QCOMPARE(t.freeImageName("logo.png", "back.png"), QStringLiteral("logo-2.png"));
    }
};

// Runs with a core application and no GUI. The tests still need its event loop for the notices
// that arrive late.
QTEST_GUILESS_MAIN(WebTemplatePageTest)
#include "tst_WebTemplatePage.moc"

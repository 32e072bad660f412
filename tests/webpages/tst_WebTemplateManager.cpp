/*
 * Checks how templates get from disk into memory: property list parsing, value conversion, the
 * building of a WebTemplate with its pages, segments and images, and the manager that lists a
 * folder of them. Most cases write files into a fresh scratch folder and read them back through
 * the public calls. Bad input must be refused as a whole, with an error text or a log line, while
 * the good files beside it still load. The file name tests matter for writing as well, because
 * page and image names become names of files on disk.
 */
#include "platform/SystemLog.h"
#include "support/TemplateFiles.h"
#include "support/TestSupport.h"
#include "webpages/PropertyList.h"
#include "webpages/WebTemplate.h"

#include <QtTest>

using namespace TestSupport;

namespace {

// Gives a three-page template another name. Without a description the one from threePageTemplate()
// stays, so an empty argument does not clear it.
QVariantMap named(const QString& name, const QString& description = QString())
{
    QVariantMap t = threePageTemplate(name);
    if (!description.isEmpty()) t.insert("description", description);
    return t;
}

// A folder entry: a map is a template file, "<folder>" a folder, bytes a raw file.
void populate(const QString& folder, const QVariantMap& files)
{
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString path = folder + "/" + it.key();
        // A map converts to an empty string, so it fails both tests and ends up in the last branch
        // as a property list.
        if (it.value().toString() == "<folder>")
            QDir().mkpath(path);
        else if (it.value().typeId() == QMetaType::QByteArray)
            writeFile(path, it.value().toByteArray());
        else
            writePlist(path, it.value());
    }
}

} // namespace

class WebTemplateManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void folder_data()
    {
        QTest::addColumn<QVariantMap>("files");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("defaultName");
        QTest::addColumn<int>("logLines");

        // Each broken template differs from a good one in a single point, so a refusal can be put
        // down to that point.
        QVariantMap noPages = named("No pages");
        noPages.remove("pages");
        QVariantMap emptyPages = named("Empty pages");
        emptyPages.insert("pages", QVariantList{});
        QVariantMap noName = named("x");
        noName.remove("name");
        QVariantMap badPage = named("Bad page");
        // This name would lead out of the folder the pages are written to; the image name below
        // fails for its slash.
        badPage.insert("pages", QVariantList{page("A", "../a.html", {})});
        QVariantMap badImage = named("Bad image");
        badImage.insert("images", QVariantList{QVariantMap{{"name", "a/b.png"}}});

        QTest::newRow("one valid template")
            << QVariantMap{{"one.ptvoTemplate", named("One")}} << QStringList{"One"} << "One" << 0;
        // Standard is neither the first nor the last file, so it can only have been picked by its
        // name.
        QTest::newRow("Standard is the default whatever the order")
            << QVariantMap{{"a.ptvoTemplate", named("Alpha")},
                           {"s.ptvoTemplate", named("Standard")},
                           {"z.ptvoTemplate", named("zulu")}}
            << QStringList{"Alpha", "Standard", "zulu"} << "Standard" << 0;
        // Two orders are at work. The list sorts by template name without regard to case, so alpha
        // comes before Beta; the default goes by file name, so b.ptvoTemplate with Beta wins over
        // c.ptvoTemplate.
        QTest::newRow("without Standard the first file by name")
            << QVariantMap{{"b.ptvoTemplate", named("Beta")}, {"c.ptvoTemplate", named("alpha")}}
            << QStringList{"alpha", "Beta"} << "Beta" << 0;
        // Neither entry counts as a template at all, so both are passed over without a log line.
        QTest::newRow("a folder named like a template and an upper-case extension")
            << QVariantMap{{"dir.ptvoTemplate", "<folder>"},
                           {"UPPER.PTVOTEMPLATE", named("Upper")},
                           {"ok.ptvoTemplate", named("Ok")}}
            << QStringList{"Ok"} << "Ok" << 0;
        // Each of the three refused files costs one log line, and the fourth still loads.
        QTest::newRow("no pages, empty pages, not a property list")
            << QVariantMap{{"a.ptvoTemplate", noPages},
                           {"b.ptvoTemplate", emptyPages},
                           {"c.ptvoTemplate", QByteArray("not xml at all")},
                           {"d.ptvoTemplate", named("Good")}}
            << QStringList{"Good"} << "Good" << 3;
        // Nothing is left to load here, so there is no default template, which the test turns into
        // an empty name.
        QTest::newRow("no name, unsafe page or image names")
            << QVariantMap{{"a.ptvoTemplate", noName},
                           {"b.ptvoTemplate", badPage},
                           {"c.ptvoTemplate", badImage}}
            << QStringList{} << QString() << 3;
        QTest::newRow("duplicate names are both listed")
            << QVariantMap{{"1.ptvoTemplate", named("Same", "first")},
                           {"2.ptvoTemplate", named("Same", "second")}}
            << QStringList{"Same", "Same"} << "Same" << 0;
        QTest::newRow("empty folder") << QVariantMap{} << QStringList{} << QString() << 0;
    }

    void folder()
    {
        QFETCH(QVariantMap, files);
        QFETCH(QStringList, names);
        QFETCH(QString, defaultName);
        QFETCH(int, logLines);

        const QString dir = makeDir("templates");
        populate(dir, files);
        QStringList logged;
        // The folder is read in the manager's constructor, so the observer must be in place before
        // it. It is removed right after, because the lambda holds a reference to a local list.
        SystemLog::setObserver([&](const QString& line) { logged << line; });
        WebTemplateManager manager(dir);
        SystemLog::setObserver(nullptr);

        QCOMPARE(manager.installedTemplateNames(), names);
        QCOMPARE(logged.size(), logLines);
        WebTemplate* standard = manager.getDefaultTemplate();
        // A null default is compared as an empty string, to match the rows that expect none.
        QCOMPARE(standard ? standard->name() : QString(), defaultName);
        for (const QString& name : names) {
            WebTemplate* found = manager.getTemplateByName(name);
            QVERIFY(found);
            QCOMPARE(found->name(), name);
            QCOMPARE(found->pageCount(), 3);
        }
        // With equal names the lookup gives the template from the first file, 1.ptvoTemplate.
        if (names == QStringList{"Same", "Same"})
            QCOMPARE(manager.getTemplateByName("Same")->description(), QStringLiteral("first"));
        QVERIFY(!manager.getTemplateByName("Nothing"));
    }

    void missingFolder()
    {
        // A folder that does not exist acts like an empty one: no names and a null default.
        WebTemplateManager manager(scratchDir() + "/no such folder");
        QVERIFY(manager.installedTemplateNames().isEmpty());
        QVERIFY(!manager.getDefaultTemplate());
    }

    void templateFile()
    {
        const QString dir = makeDir("file");
        QVariantMap root = named("File");
        // The Qt containers are values, so each level taken out here is a copy. After the change
        // the segments go back into the page, the page into the list and the list into the root;
        // leave out one step and the file is written without the new segments.
        QVariantList pages = root.value("pages").toList();
        QVariantMap first = pages[0].toMap();
        QVariantList segments = first.value("segments").toList();
        // Numbers and booleans may be written as text.
        segments.append(segment(
            "CAMIMAGE", "", {{"name", "text limits"}, {"max_width", " 320px"}, {"order", "-2"}}));
        // Text is read as a boolean without regard to case: NO turns the option off and Yes turns
        // it on.
        segments.append(segment("OPTION", "x", {{"name", "off"}, {"enabled", "NO"}}));
        segments.append(segment("OPTION", "x", {{"name", "yes"}, {"enabled", "Yes"}}));
        segments.append(segment("SETTING", "x", {{"name", "s"}, {"encode", 0}}));
        first.insert("segments", segments);
        pages[0] = first;
        root.insert("pages", pages);
        root.insert("images", QVariantList{QVariantMap{{"name", "empty.png"}}, 17,
                                           QVariantMap{{"name", "full.png"},
                                                       {"data", QByteArray("\x89PNG", 4)}}});
        writePlist(dir + "/t.ptvoTemplate", root);

        QString why;
        TemplatePtr t = WebTemplate::fromFile(dir + "/t.ptvoTemplate", &why);
        QVERIFY2(t, qPrintable(why));
        QCOMPARE(t->description(), QStringLiteral("three pages"));
        QCOMPARE(t->identifier(), QStringLiteral("test.three"));
        QCOMPARE(t->pageNames(), (QStringList{"A", "B", "C"}));
        QCOMPARE(t->pageFileNames(), (QStringList{"a.html", "b.html", "c.html"}));
        // An image without data still makes an image; an entry that is no dictionary is skipped.
        QCOMPARE(t->images().size(), size_t(2));
        QVERIFY(t->images()[0]->imageData().isEmpty());
        QCOMPARE(t->images()[1]->imageData(), QByteArray("\x89PNG", 4));
        // A freshly loaded image counts as changed, and so does a page, as the end of this test
        // checks.
        QVERIFY(t->images()[0]->isChanged());

        // The template's first page has seven segments of its own, at 0 to 6, so the four appended
        // above are at 7 to 10. A change to threePageTemplate() can shift these numbers.
        const SegmentList& s = t->pages()[0]->segments();
        const auto& cam = *s[3];
        // QSize serves as a mere pair here, so that one comparison covers the lower and the upper
        // limit.
        QCOMPARE(QSize(cam.minWidth(), cam.maxWidth()), QSize(16, 9999));
        QCOMPARE(QSize(cam.minHeight(), cam.maxHeight()), QSize(16, 9999));
        const auto& textLimits = *s[7];
        // The leading space is skipped and reading stops at the p, so " 320px" gives 320.
        QCOMPARE(textLimits.maxWidth(), 320);
        QCOMPARE(textLimits.order(), -2);
        QVERIFY(!s[8]->enabled());
        QVERIFY(s[9]->enabled());
        QVERIFY(!s[10]->encodeEntities());
        QCOMPARE(s[10]->maxWidth(), 0); // limits are read for camera images only
        QCOMPARE(s[5]->pageRefNum(), 1);
        QVERIFY(t->pages()[0]->isChanged());
    }

    void pageAccess()
    {
        const QString dir = makeDir("access");
        writePlist(dir + "/t.ptvoTemplate", named("T"));
        TemplatePtr t = WebTemplate::fromFile(dir + "/t.ptvoTemplate");
        QVERIFY(t);
        QCOMPARE(t->currentPage()->name(), QStringLiteral("A"));
        t->setCurrentPageWithName("C");
        QCOMPARE(t->currentPage()->name(), QStringLiteral("C"));
        // An unknown name leaves the current page as it was and does not fall back to the first.
        t->setCurrentPageWithName("nothing");
        QCOMPARE(t->currentPage()->name(), QStringLiteral("C"));
        // Valid indexes are 0 to 2; one step outside at either end gives null.
        QVERIFY(!t->getPageAtIndex(-1));
        QVERIFY(!t->getPageAtIndex(3));
        // File names are matched without regard to case, so B.HTML finds b.html.
        QCOMPARE(t->pageWithFilename("B.HTML")->name(), QStringLiteral("B"));
        QVERIFY(!t->pageWithFilename("d.html"));

        // A copy starts at its first page; an empty template answers none everywhere.
        QCOMPARE(t->copy()->currentPage()->name(), QStringLiteral("A"));
        // A template built without a file has no pages, so the current page is null and generating
        // writes nothing.
        WebTemplate empty;
        QVERIFY(!empty.currentPage());
        QVERIFY(empty.pageNames().isEmpty());
        QVERIFY(empty.generateFilesAtPath(makeDir("empty"), false).isEmpty());
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("a page") << "index.html" << true;
        QTest::newRow("spaces and a leading dot") << ".my page.html" << true;
        // The letter is put in by its code point, which keeps the source plain ASCII.
        QTest::newRow("non-ASCII") << QString("caf%1.html").arg(QChar(0xE9)) << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("parent path") << "../../.bashrc" << false;
        QTest::newRow("sub folder") << "a/b.html" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        // The string is joined from parts because a C string literal would end at the NUL. File
        // functions that take C strings would cut such a name down to "a".
        QTest::newRow("NUL") << QString("a") + QChar(0) + "b" << false;
    }

    void fileNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(IsPlainFileName(name), plain);

        // The setters refuse what is not plain and keep the old name.
        auto p = WebTemplatePage::fromDictionary(page("P", "p.html", {}));
        QVERIFY(p);
        // Both setters must give the same verdict as IsPlainFileName and report it as their
        // result, so callers can tell a refusal from a change.
        QCOMPARE(p->setFilename(name), plain);
        QCOMPARE(p->filename(), plain ? name : QStringLiteral("p.html"));
        auto image = WebTemplateImage::fromDictionary({{"name", "i.png"}});
        QCOMPARE(image->setName(name), plain);
        QCOMPARE(image->name(), plain ? name : QStringLiteral("i.png"));
    }

    void propertyLists_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QVariant>("value"); // invalid: refused

        const QByteArray head = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
        // One dictionary holds all value types. The data is spread over indented lines and still
        // reads as hello, so white space inside it is ignored, and the empty string element gives
        // an empty string and not a missing entry.
        QTest::newRow("every type")
            << head + "<dict><key>s</key><string>a &amp; b</string><key>i</key><integer>-7"
                      "</integer><key>r</key><real>1.5</real><key>t</key><true/><key>f</key>"
                      "<false/><key>d</key><data>\n  aGVs\n  bG8=\n</data><key>a</key><array>"
                      "<string/></array></dict></plist>"
            << QVariant(QVariantMap{{"s", "a & b"},
                                    {"i", qint64(-7)},
                                    {"r", 1.5},
                                    {"t", true},
                                    {"f", false},
                                    {"d", QByteArray("hello")},
                                    {"a", QVariantList{QString("")}}});
        // Naming an outside DTD is allowed, and the value is read without it.
        QTest::newRow("a document type without declarations")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE plist SYSTEM \"plist.dtd\">"
                          "<plist><string>x</string></plist>")
            << QVariant(QString("x"));
        // Declaring an entity is enough for a refusal, even one as short and harmless as this.
        QTest::newRow("an internal entity")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaa\">]>"
                          "<plist><string>&a;</string></plist>")
            << QVariant();
        // If this were expanded, the content of a local file would end up in the value.
        QTest::newRow("an external entity")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e SYSTEM "
                          "\"file:///etc/passwd\">]><plist><string>&e;</string></plist>")
            << QVariant();
        QTest::newRow("an undeclared entity")
            << head + "<string>&nope;</string></plist>" << QVariant();
        QTest::newRow("a key without a value")
            << head + "<dict><key>k</key></dict></plist>" << QVariant();
        // Stricter than the conversions tested below: an integer element must be a number to its
        // end, while text such as " 320px" may carry a tail.
        QTest::newRow("a bad integer") << head + "<integer>12x</integer></plist>" << QVariant();
        QTest::newRow("bad base64") << head + "<data>!!!</data></plist>" << QVariant();
        QTest::newRow("an unknown element") << head + "<set/></plist>" << QVariant();
        QTest::newRow("unfinished") << head + "<dict><key>k</key><string>v</string>" << QVariant();
        QTest::newRow("another root") << QByteArray("<html></html>") << QVariant();
        QByteArray deep = head;
        for (int i = 0; i < 100; ++i)
            deep += "<array>";
        QTest::newRow("nested too deeply") << deep << QVariant();
    }

    void propertyLists()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QVariant, value);
        QString error;
        const auto parsed = PropertyList::parse(xml, &error);
        // An invalid value in the row means that the parser must refuse the input: no result, and
        // an error text that says why.
        if (!value.isValid()) {
            QVERIFY(!parsed);
            QVERIFY(!error.isEmpty());
            return;
        }
        QVERIFY2(parsed, qPrintable(error));
        QCOMPARE(*parsed, value);
    }

    void tooLarge()
    {
        const QString path = makeDir("large") + "/big.ptvoTemplate";
        QByteArray bytes = "<plist><string>";
        // The text alone fills the limit, and the tags add 32 bytes, so the file is just over it.
        // The XML itself is well formed, which leaves the size as the reason to refuse it.
        bytes += QByteArray(PropertyList::MaximumFileSize, 'a');
        bytes += "</string></plist>";
        writeFile(path, bytes);
        QString error;
        QVERIFY(!PropertyList::readFile(path, &error));
        // Looks at the message too, so that a failure to open the file does not pass for the size
        // check.
        QVERIFY(error.contains("large"));
    }

    void conversions_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("integer");
        QTest::addColumn<QVariant>("boolean");
        QTest::newRow("integer") << QVariant(qint64(42)) << QVariant(qint64(42)) << QVariant(true);
        QTest::newRow("zero") << QVariant(qint64(0)) << QVariant(qint64(0)) << QVariant(false);
        // The fraction is cut off, not rounded: 2.9 gives 2.
        QTest::newRow("real") << QVariant(2.9) << QVariant(qint64(2)) << QVariant(true);
        // Spaces are skipped, then the sign and digits are read up to the first letter, which
        // gives -17; a number other than zero is true.
        QTest::newRow("digits") << QVariant("  -17abc") << QVariant(qint64(-17)) << QVariant(true);
        QTest::newRow("no digits") << QVariant("px") << QVariant(qint64(0)) << QVariant(false);
        // The two conversions are independent: YES has no digits and gives 0 as an integer, yet it
        // is true as a boolean.
        QTest::newRow("YES") << QVariant("YES") << QVariant(qint64(0)) << QVariant(true);
        QTest::newRow("true") << QVariant(" true") << QVariant(qint64(0)) << QVariant(true);
        // Leading zeros do not settle the boolean; the 7 after them makes it true.
        QTest::newRow("zeros then a digit")
            << QVariant("007") << QVariant(qint64(7)) << QVariant(true);
        QTest::newRow("no") << QVariant("no") << QVariant(qint64(0)) << QVariant(false);
        QTest::newRow("boolean") << QVariant(true) << QVariant(qint64(1)) << QVariant(true);
        // A list has neither reading, and the invalid values stand for an empty result, which is
        // different from 0 or false.
        QTest::newRow("a list") << QVariant(QVariantList{}) << QVariant() << QVariant();
    }

    void conversions()
    {
        QFETCH(QVariant, value);
        QFETCH(QVariant, integer);
        QFETCH(QVariant, boolean);
        const auto i = PropertyList::integerValue(value);
        const auto b = PropertyList::booleanValue(value);
        // Turns an empty result into an invalid QVariant, so that one column can hold both a value
        // and the lack of one.
        QCOMPARE(i ? QVariant(*i) : QVariant(), integer);
        QCOMPARE(b ? QVariant(*b) : QVariant(), boolean);
    }
};

// The tests use no widgets or screen, so they run under a core application.
QTEST_GUILESS_MAIN(WebTemplateManagerTest)
#include "tst_WebTemplateManager.moc"

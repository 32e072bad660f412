/*
 * Drives the web page stage of a document through uploads, undo, preview, navigation, archiving
 * and a full delivery to a local folder. Each test makes its own Camera, changes the stage through
 * its do-functions and then looks at the files written, the signals sent or the undo stack. The
 * templates come from a scratch folder filled once, while the preferences and the template manager
 * are renewed before every test function and data row. An upload run only hands over a list of
 * files; a test has to report them as delivered before the stage regards them as sent.
 */
#include "delivery/LocalFileDeliverer.h"
#include "fileinfo/AliasResolver.h"
#include "pipeline/CamDocument.h"
#include "pipeline/GenericLog.h"
#include "pipeline/HXDeliverer.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/PipelineNames.h"
#include "platform/NotificationCenter.h"
#include "platform/Strings.h"
#include "platform/UndoManager.h"
#include "support/StillSource.h"
#include "support/TemplateFiles.h"
#include "support/TestSupport.h"
#include "webpages/HXPageFormatStage.h"

#include <QtTest>

using namespace TestSupport;

namespace {

// Keeps the order of the paths, so a comparison with the result also checks the order in which
// files are handed over.
QStringList fileNames(const QStringList& paths)
{
    QStringList names;
    for (const QString& path : paths)
        names << QFileInfo(path).fileName();
    return names;
}

// A file that cannot be opened gives an empty string, so a later check for its contents fails
// instead of passing unnoticed.
QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Plays the part of a deliverer by posting one completion notice for each path. Error 0 marks the
// file as sent; with another code, such as the 9 in uploadRuns, the file stays due for the next
// run.
void reportDeliveries(const QStringList& paths, qint32 error = 0)
{
    for (const QString& path : paths)
        NotificationCenter::defaultCenter().post(DelivererCompletedNotification, nullptr,
                                                 {{FilePathKey, path}, {DelivererErrorKey, error}});
}

// The addresses a page names for its pictures, style sheets and links.
QStringList references(const QString& html)
{
    // Finds only values in double quotes and returns them in the order of the text, so the first
    // entry belongs to the first src or href on the page.
    QStringList found;
    static const QRegularExpression attribute(QStringLiteral("(?:src|href)\\s*=\\s*\"([^\"]*)\""),
                                              QRegularExpression::CaseInsensitiveOption);
    for (auto it = attribute.globalMatch(html); it.hasNext();)
        found << it.next().captured(1);
    return found;
}

// A document whose pictures stay as the test gave them.
struct Camera
{
    CamDocument document;
    // Points to the stage kept by the document above; Camera does not delete it.
    HXPageFormatStage* stage;
    Camera()
    {
        // The still importer hands back the document's own image, so a run cannot replace the
        // picture set below. The size 64 by 48 is the one the tests look for in the pages and in
        // the picture files.
        keepPictures(document);
        QImage picture(64, 48, QImage::Format_RGB888);
        picture.fill(Qt::darkCyan);
        document.setImage(picture);
        stage = document.stage<HXPageFormatStage>();
    }
    UndoManager& undo() { return document.undoManager(); }
    // Ends the current undo step. The changes of a test all happen within one function call, so
    // without this they would gather in a single group and one undo would take them all back.
    void endEvent() { document.undoManager().closeImplicitGroup(); }
    // Processes the document up to its destination stage and returns the files that are to go out
    // beside the picture. An empty list means that no page or template image is due.
    QStringList uploadRun()
    {
        document.processToStage(document.stage<HXDestinationStage>(), true);
        return document.supplementalFiles();
    }
    QString temp() { return document.temporaryDirectory(); }
};

} // namespace

// Qt Test calls initTestCase once, init before every test function and data row, and
// cleanupTestCase at the end. The other slots run as tests and share only the template folder and
// the resolver.
class PageFormatStageTest : public QObject
{
    Q_OBJECT

    QString m_templates;
    std::unique_ptr<AliasResolver> m_resolver;

private slots:
    void initTestCase()
    {
        // Made before the first test and released after the last, so one resolver serves all of
        // them.
        m_resolver = std::make_unique<AliasResolver>();
        m_templates = makeDir("templates");
        // The folder offers two templates: the small one with known contents, and the program's
        // own Standard, which a new stage picks by default.
        writePlist(m_templates + "/three.ptvoTemplate", threePageTemplate("Three"));
        QVERIFY(QFile::copy(PICTAVO_SOURCE_DIR "/resources/Templates/Standard.ptvoTemplate",
                            m_templates + "/Standard.ptvoTemplate"));
    }
    void cleanupTestCase() { m_resolver.reset(); }

    void init()
    {
        // Fresh defaults come first and then a new manager on the same folder, so no preference
        // and no loaded template carries over from the test before.
        resetPreferences();
        WebTemplateManager::setShared(std::make_unique<WebTemplateManager>(m_templates));
    }

    void defaults()
    {
        Camera camera;
        // Generation starts switched off, yet a template is already chosen, so switching it on
        // needs no further step.
        QVERIFY(!camera.stage->generateWebPage());
        QVERIFY(camera.stage->webTemplate());
        QCOMPARE(camera.stage->webTemplate()->name(), QStringLiteral("Standard"));
        // A copy, not the installed template.
        QVERIFY(camera.stage->webTemplate() !=
                WebTemplateManager::shared().getTemplateByName("Standard"));
        QVERIFY(camera.stage->settingEntries().empty()); // generation off: no rows
    }

    // B current: the first run hands B, C, A and the image; delivered files stay
    // until they change; upload-all sends everything once; generation off sends nothing.
    void uploadRuns()
    {
        Camera camera;
        HXPageFormatStage& stage = *camera.stage;
        stage.doTemplateChange("Three");
        stage.doWebPageGenerateChange(true);
        // Also decides which page settingForEditing reaches, so the edit further down changes the
        // title of page B.
        stage.doPreviewPageChange("B");
        const QString update = camera.temp() + "/Update";

        QStringList sent = camera.uploadRun();
        QCOMPARE(fileNames(sent), (QStringList{"b.html", "c.html", "a.html", "logo.png"}));
        for (const QString& path : sent) {
            QCOMPARE(QFileInfo(path).absolutePath(), update);
            QVERIFY(QFile::exists(path));
        }
        // The picture is named as the deliverer will name it; the size is the picture's.
        const QString b = readAll(update + "/b.html");
        // The size comes from the test picture and the name from the deliverer; the template
        // itself holds neither.
        QVERIFY2(b.contains("src=\"camfile.jpg\" width=\"64\" height=\"48\""), qPrintable(b));
        QVERIFY(b.contains("<a href=\"c.html\">next</a>"));

        // Without this report the four files would still count as unsent and the next run would
        // hand them over again.
        reportDeliveries(sent);
        QVERIFY(camera.uploadRun().isEmpty());

        // A single-use request: the run sends the three pages and the image although nothing
        // changed, and clears the flag.
        stage.setUploadAllPending(true);
        sent = camera.uploadRun();
        QCOMPARE(sent.size(), 4);
        QVERIFY(!stage.uploadAllPending());
        reportDeliveries(sent);
        QVERIFY(camera.uploadRun().isEmpty());

        // A failed delivery is tried again at the next run.
        stage.settingForEditing(0)->setValue("Changed B");
        // Each page has its own title segment, so a new title on B leaves a.html, c.html and the
        // image as they were delivered.
        sent = camera.uploadRun();
        QCOMPARE(fileNames(sent), QStringList{"b.html"});
        reportDeliveries(sent, 9);
        QCOMPARE(fileNames(camera.uploadRun()), QStringList{"b.html"});

        // Generation off: nothing goes out, and what was written is gone.
        camera.endEvent();
        // The edits above were closed as a step first, so switching off is a step of its own and
        // the undo below turns generation on again.
        stage.doWebPageGenerateChange(false);
        QVERIFY(!QFile::exists(update + "/b.html"));
        // Puts in a leftover entry by hand: a run with generation off has to empty the list, not
        // just add nothing to it.
        camera.document.setSupplementalFiles({update + "/b.html"});
        QVERIFY(camera.uploadRun().isEmpty());
        camera.endEvent();
        camera.undo().undo();
        QVERIFY(stage.generateWebPage());
    }

    void templateChangeUndo()
    {
        Camera camera;
        HXPageFormatStage& stage = *camera.stage;
        stage.doWebPageGenerateChange(true);
        camera.endEvent();
        stage.doTemplateChange("Three");
        camera.endEvent();
        // Kept to compare addresses later: undoing the template change must bring back this very
        // object, with its current page and edited values, and not a newly loaded one.
        WebTemplate* three = stage.webTemplate();
        stage.doPreviewPageChange("C");
        camera.endEvent();
        stage.settingForEditing(0)->setValue("Edited");
        camera.endEvent();
        // The count after four separate steps: generation on, template Three, page C and the
        // edited title.
        const int steps = camera.undo().undoCount();

        stage.doTemplateChange("Three"); // the template in use: no step
        QCOMPARE(camera.undo().undoCount(), steps);
        stage.doTemplateChange("Standard");
        camera.endEvent();
        QCOMPARE(camera.undo().undoCount(), steps + 1);
        QCOMPARE(camera.undo().undoActionName(), Strings::localized("UNDO_PAGE_TEMPLATE_CHANGE"));
        QCOMPARE(stage.webTemplate()->name(), QStringLiteral("Standard"));
        // A newly chosen template opens at its own page; page C of the old template has no bearing
        // on it.
        QCOMPARE(stage.webTemplate()->currentPage()->name(), QStringLiteral("Camera"));

        camera.undo().undo();
        QCOMPARE(stage.webTemplate(), three);
        QCOMPARE(stage.webTemplate()->currentPage()->name(), QStringLiteral("C"));
        QCOMPARE(stage.settingEntries()[0]->value(), QStringLiteral("Edited"));
        camera.undo().redo();
        QCOMPARE(stage.webTemplate()->name(), QStringLiteral("Standard"));

        // Back to the first template, then its page and its value, step by step.
        camera.undo().undo();
        // The undo before this one left Standard again; this one takes back the edited title, so
        // page C shows the value from its template. The page switch is then next on the stack, and
        // undoing it returns to page A.
        camera.undo().undo();
        QCOMPARE(stage.settingEntries()[0]->value(), QStringLiteral("Page C"));
        QCOMPARE(camera.undo().undoActionName(), Strings::localized("UNDO_PAGE_SWITCH"));
        camera.undo().undo();
        QCOMPARE(stage.webTemplate()->currentPage()->name(), QStringLiteral("A"));
    }

    void generationSwitch()
    {
        Camera camera;
        HXPageFormatStage& stage = *camera.stage;
        // Both spies are connected before the first change, so the counts below include the
        // signals that switching on sends.
        QSignalSpy previews(&stage, &HXPageFormatStage::previewRequested);
        QSignalSpy refreshes(&stage, &HXStage::viewsNeedRefresh);
        stage.doWebPageGenerateChange(true);
        camera.endEvent();
        QVERIFY(!stage.settingEntries().empty());
        QVERIFY(!stage.optionEntries().empty());
        QCOMPARE(previews.size(), 1);
        const QUrl page = previews.last().at(0).toUrl();
        QCOMPARE(page.fileName(), QStringLiteral("index.html"));

        stage.doWebPageGenerateChange(false);
        camera.endEvent();
        // Switching off also asks for a preview, this time of the fixed no-page address, so that
        // the old page does not stay on show.
        QCOMPARE(previews.last().at(0).toUrl(), HXPageFormatStage::NoPageAddress);
        QVERIFY(stage.settingEntries().empty());
        QVERIFY(stage.optionEntries().empty());
        QVERIFY(refreshes.size() >= 2);
        QCOMPARE(camera.undo().undoActionName(), Strings::localized("UNDO_PAGE_GENERATION"));
        camera.undo().undo();
        QVERIFY(stage.generateWebPage());
        QCOMPARE(previews.last().at(0).toUrl(), page);
        // The second argument tells whether the address is the one already shown. After the
        // no-page address this is a new one, so it is false; the repeated request below gives
        // true, because loading an unchanged address needs a reload to show new contents.
        QVERIFY(!previews.last().at(1).toBool());
        stage.generatePageForDisplay();
        QVERIFY(previews.last().at(1).toBool()); // the same page again: reloaded
    }

    // The preview fills a copy of the template in its own folder, around the
    // composer's preview picture, and starts at the current page.
    void preview()
    {
        Camera camera;
        HXPageFormatStage& stage = *camera.stage;
        stage.doTemplateChange("Three");
        stage.doWebPageGenerateChange(true);
        // Connected after the template and the switch, so only the page change is counted.
        QSignalSpy previews(&stage, &HXPageFormatStage::previewRequested);
        stage.doPreviewPageChange("C");
        QCOMPARE(previews.size(), 1);
        const QString shown = previews.last().at(0).toUrl().toLocalFile();
        const QString folder = camera.temp() + "/Preview";
        QCOMPARE(shown, folder + "/c.html");
        // Three pages and the image. The Update folder must not appear, since a preview writes
        // only to its own folder.
        QCOMPARE(stage.displayWebTemplate()->generatedFiles().size(), 4);
        QVERIFY(!QFileInfo::exists(camera.temp() + "/Update"));

        // Every address on the page is a file there.
        const QStringList refs = references(readAll(shown));
        // In the order of the template these are the camera picture, the link to the next page and
        // the logo.
        QCOMPARE(refs.size(), 3);
        for (const QString& ref : refs)
            QVERIFY2(QFileInfo::exists(folder + "/" + ref), qPrintable(ref));
        // The picture lies in the temporary folder, one level above Preview, so its address has to
        // climb one step.
        QVERIFY(refs.first().startsWith("../")); // the composer's preview picture
        QVERIFY(QImage(folder + "/" + refs.first()).size() == QSize(64, 48));

        // The working template keeps the names an upload gives.
        for (const auto& page : stage.webTemplate()->pages())
            QVERIFY(page->camImageSegments()[0]->imageName().isEmpty());
        // Dropping the preview copy deletes its files.
        stage.doWebPageGenerateChange(false);
        // The pages of the copy go with it, also those that were never shown, such as a.html.
        QVERIFY(!QFileInfo::exists(folder + "/a.html"));
    }

    // Changes to the working template refresh the views and the preview once
    // the loop is idle; the preview copy's own changes do not.
    void templateNotices()
    {
        Camera camera;
        HXPageFormatStage& stage = *camera.stage;
        stage.doWebPageGenerateChange(true);
        stage.optionsViewShown();
        QSignalSpy previews(&stage, &HXPageFormatStage::previewRequested);
        QSignalSpy refreshes(&stage, &HXStage::viewsNeedRefresh);
        // Two changes without a return to the event loop: nothing may be requested yet, and both
        // must end in one preview that shows the later value.
        stage.settingForEditing(0)->setValue("Renamed");
        stage.settingForEditing(0)->setValue("Renamed again");
        QVERIFY(previews.isEmpty());
        // Runs the event loop until the delayed request arrives.
        QTRY_COMPARE(previews.size(), 1);
        QVERIFY(refreshes.size() >= 1);
        QVERIFY(readAll(previews.last().at(0).toUrl().toLocalFile()).contains("Renamed again"));
        // One more turn of the loop. Filling the preview copy changes that copy, and if this
        // counted as a template change, another request would follow here and the previews would
        // never settle.
        QCoreApplication::processEvents();
        QCOMPARE(previews.size(), 1);
    }

    // Each row gives an address, where and how it was requested, and the decision expected. The
    // page column is filled only where the stage should switch to another page.
    void navigation_data()
    {
        QTest::addColumn<QString>("address"); // %T the temporary folder, %P its preview folder
        QTest::addColumn<bool>("mainFrame");
        QTest::addColumn<bool>("clicked");
        QTest::addColumn<int>("decision");
        QTest::addColumn<QString>("page");
        using N = HXPageFormatStage::PreviewNavigation;
        QTest::newRow("the current page")
            << "file://%P/a.html" << true << true << int(N::Show) << "";
        // The name differs from c.html in case alone and still has to find page C.
        QTest::newRow("another page, any case")
            << "file://%P/C.HTML" << true << true << int(N::SwitchPage) << "C";
        // A page loaded inside a frame is simply shown; only the main frame moves the current
        // page.
        QTest::newRow("another page in a frame")
            << "file://%P/c.html" << false << false << int(N::Show) << "";
        QTest::newRow("the composer's picture")
            << "file://%T/~camfile.jpg" << true << true << int(N::Show) << "";
        QTest::newRow("a page of the upload folder")
            << "file://%T/Update/c.html" << true << true << int(N::Show) << "";
        QTest::newRow("a file elsewhere")
            << "file:///etc/passwd" << true << true << int(N::Refuse) << "";
        // The preview folder is one level below the temporary folder, so two steps up lead outside
        // it although the address begins with an allowed path.
        QTest::newRow("climbing out")
            << "file://%P/../../x.html" << true << true << int(N::Refuse) << "";
        // By its text the address lies in the preview folder, but out is a symbolic link to /etc,
        // so the decision has to rest on where the path really leads.
        QTest::newRow("a link leading out")
            << "file://%P/out" << true << true << int(N::Refuse) << "";
        QTest::newRow("the no-page page")
            << "qrc:/NoPage.html" << true << false << int(N::Show) << "";
        QTest::newRow("a web link clicked")
            << "https://example.org/" << true << true << int(N::OpenOutside) << "";
        // Differs from a link to the web in the click: without one, the page is neither shown nor
        // passed on to a browser.
        QTest::newRow("a web page not asked for")
            << "http://example.org/" << true << false << int(N::Refuse) << "";
        QTest::newRow("another scheme")
            << "ftp://example.org/x" << true << true << int(N::Refuse) << "";
    }

    void navigation()
    {
        QFETCH(QString, address);
        QFETCH(bool, mainFrame);
        QFETCH(bool, clicked);
        QFETCH(int, decision);
        QFETCH(QString, page);
        Camera camera;
        HXPageFormatStage& stage = *camera.stage;
        stage.doTemplateChange("Three");
        stage.doWebPageGenerateChange(true);
        // Possible only now, because switching generation on has created the preview folder. The
        // row about a link leading out uses it.
        QVERIFY(QFile::link("/etc", stage.previewFolder() + "/out"));
        // The folders differ for every Camera, so the table holds placeholders that are filled in
        // here.
        address.replace("%P", stage.previewFolder()).replace("%T", camera.temp());
        QString pageName;
        QCOMPARE(int(stage.previewNavigation(QUrl(address), mainFrame, clicked, &pageName)),
                 decision);
        // The name starts empty, so the rows with an empty page also check that nothing was
        // written to it.
        QCOMPARE(pageName, page);
    }

    void followLinks()
    {
        Camera camera;
        HXPageFormatStage& stage = *camera.stage;
        stage.doTemplateChange("Three");
        stage.doWebPageGenerateChange(true);
        camera.endEvent();
        QSignalSpy outside(&stage, &HXPageFormatStage::externalLinkRequested);
        QSignalSpy previews(&stage, &HXPageFormatStage::previewRequested);
        const QUrl b = QUrl::fromLocalFile(stage.previewFolder() + "/b.html");
        // False tells the view not to load the address itself: the stage makes B the current page
        // and requests the preview on its own, which the checks below see as a signal and an undo
        // step.
        QVERIFY(!stage.acceptPreviewNavigation(b, true, true));
        camera.endEvent();
        QCOMPARE(stage.webTemplate()->currentPage()->name(), QStringLiteral("B"));
        QCOMPARE(previews.last().at(0).toUrl(), b);
        QCOMPARE(camera.undo().undoActionName(), Strings::localized("UNDO_PAGE_SWITCH"));
        QVERIFY(stage.acceptPreviewNavigation(b, true, true)); // now the current page
        // The view refuses the address here too, but the stage passes it on through
        // externalLinkRequested, exactly once.
        QVERIFY(!stage.acceptPreviewNavigation(QUrl("https://example.org/"), true, true));
        QCOMPARE(outside.size(), 1);

        // The rule for what a page pulls in, such as pictures: files of the temporary folder and
        // data addresses may load, other local files and the web may not.
        QVERIFY(stage.previewMayLoad(QUrl::fromLocalFile(camera.temp() + "/~camfile.jpg")));
        QVERIFY(stage.previewMayLoad(QUrl("data:image/png;base64,AAAA")));
        QVERIFY(!stage.previewMayLoad(QUrl::fromLocalFile("/etc/hostname")));
        QVERIFY(!stage.previewMayLoad(QUrl("https://example.org/tracker.png")));
    }

    void pageFileName()
    {
        Camera camera;
        HXPageFormatStage& stage = *camera.stage;
        stage.doWebPageGenerateChange(true);
        camera.endEvent();
        const int steps = camera.undo().undoCount();
        // A name with a folder part or an empty name is refused before anything changes, so no
        // undo step appears.
        QVERIFY(!stage.doPageFileNameChange("../index.html"));
        QVERIFY(!stage.doPageFileNameChange(""));
        QCOMPARE(camera.undo().undoCount(), steps);
        QVERIFY(stage.doPageFileNameChange("camera.html"));
        camera.endEvent();
        QCOMPARE(stage.webTemplate()->currentPage()->filename(), QStringLiteral("camera.html"));
        QCOMPARE(camera.undo().undoActionName(), Strings::localized("UNDO_PAGE_FILENAME"));
        // The About page links to the new name.
        const QStringList sent = camera.uploadRun();
        // The renamed page is current and comes first. Only the two pages are compared; the rest
        // of the list does not matter here.
        QCOMPARE(fileNames(sent).mid(0, 2), (QStringList{"camera.html", "about.html"}));
        // Links are filled in from the target page's present file name, so the rename also alters
        // the About page.
        QVERIFY(readAll(sent[1]).contains("href=\"camera.html\""));
        camera.undo().undo();
        QCOMPARE(stage.webTemplate()->currentPage()->filename(), QStringLiteral("index.html"));
    }

    void options()
    {
        Camera camera;
        HXPageFormatStage& stage = *camera.stage;
        stage.doTemplateChange("Three");
        stage.doWebPageGenerateChange(true);
        camera.endEvent();
        QCOMPARE(stage.optionEntries().size(), size_t(1));
        stage.setOptionEnabled(0, false);
        // A row out of range is ignored, so the undo step closed below holds only the change to
        // row 0.
        stage.setOptionEnabled(5, false); // no such row
        camera.endEvent();
        QCOMPARE(camera.undo().undoActionName(), Strings::localized("UNDO_PAGE_OPTION_STATE"));
        QVERIFY(!stage.optionEntries()[0]->enabled());
        // The page has a single setting, so row 3 gives null and not an entry.
        QVERIFY(!stage.settingForEditing(3));
        camera.undo().undo();
        QVERIFY(stage.optionEntries()[0]->enabled());
    }

    void archiveAndCopy()
    {
        Camera camera;
        HXPageFormatStage& stage = *camera.stage;
        stage.doTemplateChange("Three");
        stage.doWebPageGenerateChange(true);
        stage.settingForEditing(0)->setValue("Kept");
        // Taken after the edit, so the checks on reading show that the archive holds the changed
        // template itself and not just its name.
        const QCborValue stored = Archive::encodeObject(stage);

        ArchiveReader reader;
        auto read = reader.readObject<HXPageFormatStage>(stored, "stage");
        QVERIFY2(read, qPrintable(reader.error()));
        QVERIFY(read->generateWebPage());
        QCOMPARE(read->webTemplate()->name(), QStringLiteral("Three"));
        QCOMPARE(read->webTemplate()->pages()[0]->settingSegments()[0]->value(),
                 QStringLiteral("Kept"));

        auto copy = std::static_pointer_cast<HXPageFormatStage>(stage.copy());
        QVERIFY(copy->generateWebPage());
        // The copy owns a separate template with the same values, so later edits to one stage do
        // not reach the other.
        QVERIFY(copy->webTemplate() != stage.webTemplate());
        QCOMPARE(copy->webTemplate()->pages()[0]->settingSegments()[0]->value(),
                 QStringLiteral("Kept"));
        // The preview copy is not carried over.
        QVERIFY(!copy->displayWebTemplate());

        // Without a stored template the stage takes the default one.
        QCborArray levels = stored.taggedValue().toArray();
        // The archived object is a tagged array, and the map at index 2 holds the entry of this
        // stage. toMap returns a copy, so the shortened map has to be put back into the array.
        QCborMap own = levels.at(2).toMap();
        own.remove(QStringLiteral("HXPF_WebTemplate"));
        levels[2] = own;
        ArchiveReader second;
        // The original tag is put around the changed array, so the reader still recognises the
        // object. The result is Standard although Three was stored, because the entry for the
        // template is gone.
        auto bare = second.readObject<HXPageFormatStage>(QCborValue(stored.tag(), levels), "stage");
        QVERIFY2(bare, qPrintable(second.error()));
        QCOMPARE(bare->webTemplate()->name(), QStringLiteral("Standard"));
    }

    void noTemplateInstalled()
    {
        // Replaces the manager from init before the document is made, so the stage finds no
        // template to take as its default.
        WebTemplateManager::setShared(std::make_unique<WebTemplateManager>(makeDir("none")));
        Camera camera;
        HXPageFormatStage& stage = *camera.stage;
        QVERIFY(!stage.webTemplate());
        QSignalSpy previews(&stage, &HXPageFormatStage::previewRequested);
        // Generation may be switched on without a template, and showing the views then requests no
        // preview and lists no rows.
        stage.doWebPageGenerateChange(true);
        stage.optionsViewShown();
        stage.panelShown();
        QVERIFY(previews.isEmpty());
        QVERIFY(stage.settingEntries().empty());
        QVERIFY(!stage.doPageFileNameChange("x.html"));
        // A leftover entry must be cleared in this case as well, or the deliverer would be given a
        // file that no template produced.
        camera.document.setSupplementalFiles({"/stale.html"});
        QVERIFY(camera.uploadRun().isEmpty());
    }

    // A document with the Standard template uploads to a local folder: the
    // picture, the pages and the image arrive, and every address on the pages
    // names a file that is there.
    void publishedToAFolder()
    {
        Camera camera;
        HXPageFormatStage& stage = *camera.stage;
        auto* destination = camera.document.stage<HXDestinationStage>();
        const QString published = makeDir("published");
        // The lookup goes by the displayed name, and the cast gives null if another kind of
        // deliverer answers to it. The folder is set before the deliverer is selected.
        auto local = std::dynamic_pointer_cast<LocalFileDeliverer>(
            destination->delivererWithName(Strings::localized("DELIVERER_LOCALFILE")));
        QVERIFY(local);
        local->setFilePath(published);
        destination->delivererChanged(local->displayName());
        stage.doWebPageGenerateChange(true);

        // Runs one complete delivery and returns the number of log lines it added, or -1 if it has
        // not finished within 30 seconds. The checks below count one line for each delivered file.
        const auto run = [&] {
            bool done = false;
            // Registered before the delivery starts, so the notice is not missed even if it comes
            // at once, and limited to this document.
            ObserverToken token = NotificationCenter::defaultCenter().addObserver(
                Notify::AllFilesDelivered, &camera.document,
                [&](const Notification&) { done = true; });
            const int lines = camera.document.log()->logEntryCount();
            NotificationCenter::defaultCenter().post(Notify::DeliverNow, &camera.document);
            return QTest::qWaitFor([&] { return done; }, 30000)
                       ? camera.document.log()->logEntryCount() - lines
                       : -1;
        };
        // The picture, two pages and the logo make four.
        QCOMPARE(run(), 4);
        QDir out(published);
        QCOMPARE(out.entryList(QDir::Files, QDir::Name),
                 (QStringList{"about.html", "camfile.jpg", "index.html", "logo.svg"}));
        QCOMPARE(QImage(out.filePath("camfile.jpg")).size(), QSize(64, 48));
        for (const QString& page : {QString("index.html"), QString("about.html")}) {
            // The addresses are relative, so each one is looked up in the published folder, as a
            // browser would do from the page.
            const QString html = readAll(out.filePath(page));
            const QStringList refs = references(html);
            QVERIFY(!refs.isEmpty());
            for (const QString& ref : refs)
                QVERIFY2(QFileInfo::exists(out.filePath(ref)), qPrintable(page + ": " + ref));
        }
        QVERIFY(references(readAll(out.filePath("index.html"))).contains("camfile.jpg"));
        QVERIFY(references(readAll(out.filePath("index.html"))).contains("about.html"));
        QVERIFY(references(readAll(out.filePath("about.html"))).contains("index.html"));

        // Nothing changed: the next run delivers the picture alone.
        QCOMPARE(run(), 1);
        QVERIFY(camera.document.supplementalFiles().isEmpty());
    }
};

// Makes an application object, which the tests that wait on the event loop need.
QTEST_MAIN(PageFormatStageTest)
#include "tst_PageFormatStage.moc"

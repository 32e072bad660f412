/*
 * Drives the web page stage and its panel with a real web engine, from a picture in a CamDocument
 * to clicks inside the generated page. A two-page template is written to a scratch folder and made
 * the shared one, the stage generates the pages, and the panel's preview loads them. Scripts run
 * in the page then read its state and click its links. Loading, scripts and page switches are
 * asynchronous, so each step waits for the one before it.
 */
#include "pipeline/CamDocument.h"
#include "platform/Strings.h"
#include "platform/UndoManager.h"
#include "support/StillSource.h"
#include "support/TemplateFiles.h"
#include "support/TestSupport.h"
#include "webpages/HXPageFormatStage.h"
#include "webpages/ui/HXPageFormatStagePanel.h"
#include "webpages/ui/WebPagePreview.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QWebEnginePage>
#include <QtTest>

using namespace TestSupport;

namespace {

// Links to the next page and to the web, the picture, and a picture outside
// the document's folder that the preview must not read.
QVariantMap linkedTemplate(const QString& outsidePicture)
{
    // The argument is the zero-based index of the page to link to: page A passes 1 and so points
    // to B, and B passes 0 and points back to A.
    const auto body = [&](int next) {
        return QVariantList{
            segment("HTML", "<!DOCTYPE html><html><head><title>t</title></head><body>"),
            segment("CAMIMAGE", "id=\"cam\"", {{"name", "cam"}}),
            segment("HTML", "<img id=\"outside\" alt=\"\" src=\"file://" + outsidePicture + "\">"),
            segment("PAGEREF", "<a id=\"next\" href=\"@\">next</a>",
                    {{"key", "@"}, {"pagenum", next}}),
            segment("HTML", "<a id=\"web\" href=\"https://example.org/\">web</a></body></html>"),
        };
    };
    return {{"name", "Linked"},
            {"pages", QVariantList{page("A", "a.html", body(1)), page("B", "b.html", body(0))}}};
}

} // namespace

class WebPreviewTest : public QObject
{
    Q_OBJECT

public slots:
    // QDesktopServices calls this by its name, so it has to stay a slot and match the string given
    // to setUrlHandler.
    void openOutside(const QUrl& url) { m_opened << url; }

private:
    QList<QUrl> m_opened;

    // Makes the asynchronous runJavaScript look like a plain call: the event loop runs until the
    // callback has stored its result. After 30 seconds without an answer the result is an invalid
    // QVariant.
    QVariant evaluate(QWebEnginePage* page, const QString& script)
    {
        QVariant result;
        bool done = false;
        page->runJavaScript(script, [&](const QVariant& v) {
            result = v;
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 30000)) return QVariant();
        return result;
    }

private slots:
    // A generated page in the real web view: its picture shows, a picture
    // outside the folder does not, a page link switches the page, a web link
    // goes to the desktop's browser.
    void followLinks()
    {
        const QString templates = makeDir("templates");
        const QString outside = makeDir("outside") + "/picture.png";
        QImage(8, 8, QImage::Format_RGB888).save(outside);
        writePlist(templates + "/linked.ptvoTemplate", linkedTemplate(outside));
        WebTemplateManager::setShared(std::make_unique<WebTemplateManager>(templates));
        // Takes over https links for the length of the test, so that the click is recorded here
        // and no browser opens.
        QDesktopServices::setUrlHandler("https", this, "openOutside");

        CamDocument document;
        keepPictures(document);
        QImage picture(64, 48, QImage::Format_RGB888);
        picture.fill(Qt::darkGreen);
        document.setImage(picture);
        auto* stage = document.stage<HXPageFormatStage>();
        stage->doWebPageGenerateChange(true);

        HXPageFormatStagePanel panel(*stage);
        panel.resize(640, 480);
        panel.show();
        QWebEnginePage* page = panel.preview()->page();
        // The spy has to exist before panelShown() starts the load, or the signal could be missed.
        QSignalSpy loads(page, &QWebEnginePage::loadFinished);
        stage->panelShown();
        QVERIFY(loads.wait(60000));
        QVERIFY(loads.last().at(0).toBool());
        QCOMPARE(page->url().fileName(), QStringLiteral("a.html"));
        QTRY_COMPARE_WITH_TIMEOUT(
            evaluate(page, "document.getElementById('cam').complete").toBool(), true, 30000);
        // An image also counts as complete when it failed to load, so the width is the real proof:
        // 64 is the width of the picture set above.
        QCOMPARE(evaluate(page, "document.getElementById('cam').naturalWidth").toInt(), 64);
        // The file on disk is 8 pixels wide; a width of 0 means that the page did not get it.
        QCOMPARE(evaluate(page, "document.getElementById('outside').naturalWidth").toInt(), 0);

        evaluate(page, "document.getElementById('next').click()");
        QTRY_COMPARE_WITH_TIMEOUT(stage->webTemplate()->currentPage()->name(), QStringLiteral("B"),
                                  30000);
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(page, "location.pathname").toString().section('/', -1),
                                  QStringLiteral("b.html"), 30000);
        QCOMPARE(panel.findChild<QComboBox*>("_webPageViewPopUp")->currentText(),
                 QStringLiteral("B"));
        QCOMPARE(document.undoManager().undoActionName(),
                 Strings::localized(QStringLiteral("UNDO_PAGE_SWITCH")));

        // The address can change before the new page is parsed, so the click waits until the link
        // is there.
        QTRY_VERIFY_WITH_TIMEOUT(
            evaluate(page, "document.readyState == 'complete' && !!document.getElementById('web')")
                .toBool(),
            30000);
        evaluate(page, "document.getElementById('web').click()");
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        QCOMPARE(m_opened.first(), QUrl("https://example.org/"));
        QCOMPARE(page->url().fileName(), QStringLiteral("b.html"));
        // The handler is global and points to this object, so it must not outlive the test.
        QDesktopServices::unsetUrlHandler("https");
    }
};

// Widgets and the web view need a full GUI application here.
QTEST_MAIN(WebPreviewTest)
#include "tst_WebPreview.moc"

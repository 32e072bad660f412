/*
 * Shows template pages in a web view that leaves every loading decision to the stage. The
 * interceptor asks the stage about each request, and the page asks it about each navigation, which
 * it then shows, drops or hands back to the stage. In the other direction, the stage's signals
 * tell the view which address to load and which link to open in the desktop's browser. The web
 * engine reads its environment when it starts, so that has to be prepared before the first page
 * exists.
 */
#include "webpages/ui/WebPagePreview.h"

#include "pipeline/CamDocument.h"
#include "webpages/HXPageFormatStage.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <unistd.h>

// Runs again with each preview built. By then the flag is already in the environment and the
// application object exists, so a repeated call adds nothing.
void PrepareWebEngine()
{
    // A value already set in the environment is kept.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--disable-gpu")) {
        // Flags from outside stay and are joined by a space: "--a" becomes "--a --disable-gpu".
        if (!flags.isEmpty()) flags += ' ';
        flags += "--disable-gpu";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
    // Qt wants this attribute set before the application object is created; later calls skip it.
    if (!QCoreApplication::instance()) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// Every request of the preview's pages: their pictures, style sheets, frames.
class WebPagePreview::Interceptor : public QWebEngineUrlRequestInterceptor
{
public:
    Interceptor(HXPageFormatStage& stage, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), m_stage(stage)
    {
    }
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (!m_stage.previewMayLoad(info.requestUrl())) info.block(true);
    }

private:
    HXPageFormatStage& m_stage;
};

class WebPagePreview::Page : public QWebEnginePage
{
public:
    Page(HXPageFormatStage& stage, QWebEngineProfile* profile, QObject* parent)
        : QWebEnginePage(profile, parent), m_stage(stage)
    {
    }

protected:
    // Returning true lets the engine go on with the navigation. For any other decision the engine
    // is told no, and unless the stage refused outright, the address goes back to it once this
    // call has returned.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        const bool clicked = type == NavigationTypeLinkClicked;
        const auto decision = m_stage.previewNavigation(url, isMainFrame, clicked);
        if (decision == HXPageFormatStage::PreviewNavigation::Show) return true;
        // A page switch loads another page: not from inside this navigation.
        if (decision != HXPageFormatStage::PreviewNavigation::Refuse) {
            // The queued call may run after the stage is gone, hence the guarded pointer. With the
            // page as its context, the call is dropped if the page is deleted first.
            QPointer<HXPageFormatStage> stage(&m_stage);
            QMetaObject::invokeMethod(
                this,
                [stage, url, isMainFrame, clicked] {
                    if (stage) stage->acceptPreviewNavigation(url, isMainFrame, clicked);
                },
                Qt::QueuedConnection);
        }
        return false;
    }
    // Links that ask for a new window open none.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    HXPageFormatStage& m_stage;
};

WebPagePreview::WebPagePreview(HXPageFormatStage& stage, QWidget* parent)
    : QWebEngineView(parent), m_stage(stage)
{
    PrepareWebEngine();
    // Its own profile, kept in memory only: nothing of a page stays behind.
    m_profile = new QWebEngineProfile(this);
    m_interceptor = new Interceptor(stage, this);
    m_page = new Page(stage, m_profile, this);
    m_page->setUrlRequestInterceptor(m_interceptor);
    QWebEngineSettings* settings = m_page->settings();
    // Pictures beside a page are files too; the interceptor keeps them in the folder.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    setPage(m_page);
    setContextMenuPolicy(Qt::NoContextMenu);
    // Clearing the history after each load leaves no earlier page to go back to, so the view can't
    // drift from the page the stage has chosen.
    connect(m_page, &QWebEnginePage::loadFinished, this, [this] { m_page->history()->clear(); });
    connect(&stage, &HXPageFormatStage::previewRequested, this, &WebPagePreview::showAddress);
    connect(&stage, &HXPageFormatStage::externalLinkRequested, this,
            [](const QUrl& url) { QDesktopServices::openUrl(url); });
}

WebPagePreview::~WebPagePreview()
{
    // The page goes before its profile.
    setPage(nullptr);
    // The page and profile are both children of the view, whose own cleanup of children runs only
    // after this body. Deleting the page here fixes the order.
    delete m_page;
}

// Reloading applies only when the page is already at this address; any other address is simply
// loaded, whatever the flag says. The cache is bypassed so that files rewritten under the same
// address are read again.
void WebPagePreview::showAddress(const QUrl& address, bool reload)
{
    if (reload && m_page->url() == address) {
        m_page->triggerAction(QWebEnginePage::Stop);
        m_page->triggerAction(QWebEnginePage::ReloadAndBypassCache);
        return;
    }
    m_page->load(address);
}

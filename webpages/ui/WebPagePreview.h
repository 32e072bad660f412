#pragma once
// The page preview: a web view that shows what the page-format stage asks for
// and asks the stage about every address a page leads to. Pages come from
// templates, so they read nothing but the document's own files: every request
// outside its temporary folder is blocked, and a followed link goes where the
// stage decides.

#include <QUrl>
#include <QWebEngineView>
#include <functional>

class HXPageFormatStage;
class QWebEngineProfile;

// What the web engine needs before the application object exists: no sandbox
// for root (which it refuses to run under otherwise) and no GPU.
void PrepareWebEngine();

class WebPagePreview : public QWebEngineView
{
    Q_OBJECT
public:
    explicit WebPagePreview(HXPageFormatStage& stage, QWidget* parent = nullptr);
    ~WebPagePreview() override;

    // Shows the address; `reload` stops what is loading and loads it again, fresh.
    void showAddress(const QUrl& address, bool reload);

private:
    class Page;
    class Interceptor;
    HXPageFormatStage& m_stage;
    QWebEngineProfile* m_profile;
    Page* m_page;
    Interceptor* m_interceptor;
};

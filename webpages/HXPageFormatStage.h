#pragma once
// The page-format stage: builds web pages around the picture from the
// document's working template. An upload run writes the changed pages and
// images into "Update" in the document's temporary folder and hands them to
// the document as supplemental files; the preview fills a copy of the
// template around a fresh preview picture in a folder of its own.

#include "pipeline/HXStage.h"
#include "platform/NotificationCenter.h"
#include "webpages/WebTemplate.h"

#include <QUrl>

class HXPageFormatStage : public HXStage
{
    Q_OBJECT
public:
    static inline const QString UpdateFolderName = QStringLiteral("Update");
    static inline const QString PreviewFolderName = QStringLiteral("Preview");
    // Shown in the preview while generation is off.
    static inline const QUrl NoPageAddress = QUrl(QStringLiteral("qrc:/NoPage.html"));

    HXPageFormatStage();
    ~HXPageFormatStage() override;

    QString displayName() const override;
    std::shared_ptr<HXStage> copy() const override;
    void doIt(bool forUpload) override;
    void shutdown() override;
    void setDocument(CamDocument* document) override;

    void setToDefaults();

    bool generateWebPage() const { return m_generateWebPage; }
    WebTemplate* webTemplate() const { return m_webTemplate.get(); }
    TemplatePtr webTemplatePtr() const { return m_webTemplate; }
    WebTemplate* displayWebTemplate() const { return m_displayWebTemplate.get(); }
    // Every page and image goes out at the next upload run, once.
    bool uploadAllPending() const { return m_uploadAllPending; }
    void setUploadAllPending(bool pending);

    // User actions, each undoable under its own name.
    void doWebPageGenerateChange(bool on);
    // Takes a copy of the installed template of that name; the same name adds nothing.
    void doTemplateChange(const QString& templateName);
    void setWebTemplate(TemplatePtr webTemplate);
    void doPreviewPageChange(const QString& pageName);
    // False (and a beep) when the name is refused.
    bool doPageFileNameChange(const QString& filename);
    // The options table's check box.
    void setOptionEnabled(int row, bool enabled);
    // The entry of a table row, given the document's undo manager for its editor; none
    // when the row is not there.
    SegmentPtr settingForEditing(int row);
    SegmentPtr optionForEditing(int row);

    // The rows of the current page's tables: none while generation is off.
    SegmentList settingEntries() const;
    SegmentList optionEntries() const;

    // The views were shown: the options view was set up, or the panel came up.
    void optionsViewShown();
    void panelShown();

    // Builds the preview and asks the views to show its address.
    void generatePageForDisplay();
    QUrl lastPreviewAddress() const { return m_lastSourcePageURL; }
    QString updateFolder();
    QString previewFolder();

    // What the preview does with a request to show an address.
    enum class PreviewNavigation
    {
        Show,        // a file of the document's temporary folder, or the no-page page
        SwitchPage,  // another page of the template: it becomes the current page
        OpenOutside, // a web link the user followed: the desktop's browser
        Refuse
    };
    PreviewNavigation previewNavigation(const QUrl& url, bool mainFrame, bool userClicked,
                                        QString* pageName = nullptr);
    // Whether the preview may read this address at all (pictures, style sheets).
    bool previewMayLoad(const QUrl& url);
    // A navigation the preview asked about: switches the page where it names one.
    bool acceptPreviewNavigation(const QUrl& url, bool mainFrame, bool userClicked);

signals:
    // The preview is to show the address; `reload` when it is the one shown.
    void previewRequested(const QUrl& address, bool reload);
    // A link to the outside that the user followed.
    void externalLinkRequested(const QUrl& address);

protected:
    QCborMap encodeOwnLevel() const override;
    void decodeOwnLevel(const DictReader& level) override;

private:
    void takeWebTemplate(TemplatePtr webTemplate);
    void dropDisplayTemplate();
    void templateChanged(const Notification& notification);
    void registerUndo(std::function<void(HXPageFormatStage&)> undo, const QString& actionKey);
    UndoManager* undoManager() const;
    void logProblems(const QStringList& problems);

    bool m_generateWebPage = false;
    TemplatePtr m_webTemplate;
    TemplatePtr m_displayWebTemplate;
    bool m_uploadAllPending = false;
    QUrl m_lastSourcePageURL;
    ObserverToken m_templateObserver;
};

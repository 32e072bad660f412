/*
 * Turns a web template into HTML pages, once for the preview and once for upload. The user edits
 * m_webTemplate, while previews are generated from m_displayWebTemplate, a copy made on demand and
 * dropped whenever it may be out of date. User actions register their undo first, then change the
 * state, refresh the views and call generatePageForDisplay; edits inside the template come back
 * through the TemplateChanged notice and end in the same call. In an upload run, doIt writes the
 * changed files to the update folder and hands their paths to the document. Without a document
 * there is no folder to write to and no undo.
 */
#include "webpages/HXPageFormatStage.h"

#include "pipeline/CamDocument.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/HXFormatStage.h"
#include "pipeline/PipelineNames.h"
#include "platform/Strings.h"
#include "platform/UndoManager.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace {

// Both strings are keys in saved archives. After a change, older archives would fall back to the
// defaults for these values.
const QString GenerateWebPageKey = QStringLiteral("HXPF_GenerateWebPage");
const QString WebTemplateKey = QStringLiteral("HXPF_WebTemplate");

// The path with links resolved where it exists, else cleaned.
QString realPath(const QString& path)
{
    const QFileInfo info(path);
    // The canonical path is empty for a file that does not exist. The cleaned absolute path still
    // has its ".." parts removed, which the prefix test in isInside needs.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// Both paths have to come from realPath. The added slash keeps out neighbours that merely start
// alike: "/tmp/ab" is not inside "/tmp/a", but "/tmp/a/x" is. An empty folder contains nothing.
bool isInside(const QString& path, const QString& folder)
{
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}

} // namespace

HXPageFormatStage::HXPageFormatStage()
{
    setToDefaults();
}

HXPageFormatStage::~HXPageFormatStage()
{
    releaseViews();
}

// Used by the constructor and as the first step of decoding. The stage gets its own copy of the
// default template, so edits do not reach the installed one. The template is null when there is no
// default, so other methods have to check for that.
void HXPageFormatStage::setToDefaults()
{
    m_generateWebPage = false;
    WebTemplate* standard = WebTemplateManager::shared().getDefaultTemplate();
    takeWebTemplate(standard ? standard->copy() : nullptr);
}

QString HXPageFormatStage::displayName() const
{
    return Strings::localized(TabLabel::PageFormat);
}

// The constructor has already given the new stage a default template, which is replaced here by a
// copy of this stage's own. The two stages can then be edited separately.
std::shared_ptr<HXStage> HXPageFormatStage::copy() const
{
    auto other = std::make_shared<HXPageFormatStage>();
    copyBaseInto(*other);
    other->m_generateWebPage = m_generateWebPage;
    other->takeWebTemplate(m_webTemplate ? m_webTemplate->copy() : nullptr);
    return other;
}

void HXPageFormatStage::shutdown()
{
    HXStage::shutdown();
    // The observer goes first, so that a late notice cannot build the preview copy again after it
    // is dropped.
    m_templateObserver.reset();
    dropDisplayTemplate();
}

void HXPageFormatStage::setDocument(CamDocument* document)
{
    // The base class has to store the document first, because undoManager() reads it from there.
    HXStage::setDocument(document);
    if (m_webTemplate) m_webTemplate->setUndoManager(undoManager());
}

UndoManager* HXPageFormatStage::undoManager() const
{
    CamDocument* doc = document();
    return doc ? &doc->undoManager() : nullptr;
}

// Callers pass a closure holding the old value before they change anything. Undoing runs the same
// kind of action with that value, which registers its own reverse, and that is how redo comes
// about. Without a document nothing is recorded, but the caller's change still goes ahead.
void HXPageFormatStage::registerUndo(std::function<void(HXPageFormatStage&)> undo,
                                     const QString& actionKey)
{
    UndoManager* manager = undoManager();
    if (!manager) return;
    // The undo manager may outlive the stage; the guarded pointer then turns the step into a
    // no-op.
    QPointer<HXPageFormatStage> self(this);
    manager->registerUndo(this, [self, undo = std::move(undo)] {
        if (self) undo(*self);
    });
    manager->setActionName(Strings::localized(actionKey));
}

void HXPageFormatStage::logProblems(const QStringList& problems)
{
    if (CamDocument* doc = document())
        for (const QString& line : problems)
            doc->postLog(line);
}

// Replacing the template goes through here, so the new one gets the undo manager and the preview
// copy of the old one is dropped. Passing in the current template keeps its files.
void HXPageFormatStage::takeWebTemplate(TemplatePtr webTemplate)
{
    // The files it wrote go now: a template kept for undo must not delete the
    // files of the one that follows when it is finally freed.
    if (m_webTemplate && m_webTemplate != webTemplate) m_webTemplate->purgeGeneratedFiles();
    m_webTemplate = std::move(webTemplate);
    if (m_webTemplate) m_webTemplate->setUndoManager(undoManager());
    dropDisplayTemplate();
}

// The next generatePageForDisplay makes a new copy from m_webTemplate.
void HXPageFormatStage::dropDisplayTemplate()
{
    m_displayWebTemplate.reset();
}

// A request for one run: the next upload that generates pages marks all files as changed and then
// clears the flag.
void HXPageFormatStage::setUploadAllPending(bool pending)
{
    if (pending == m_uploadAllPending) return;
    m_uploadAllPending = pending;
    refreshViews();
}

// ---- User actions --------------------------------------------------------------

void HXPageFormatStage::doWebPageGenerateChange(bool on)
{
    if (on == m_generateWebPage) return;
    const bool old = m_generateWebPage;
    registerUndo([old](HXPageFormatStage& s) { s.doWebPageGenerateChange(old); },
                 QStringLiteral("UNDO_PAGE_GENERATION"));
    m_generateWebPage = on;
    // With generation off, the files written for upload are deleted and the preview falls back to
    // the no-page address.
    if (!on) {
        dropDisplayTemplate();
        if (m_webTemplate) m_webTemplate->purgeGeneratedFiles();
    }
    refreshViews();
    generatePageForDisplay();
}

void HXPageFormatStage::doTemplateChange(const QString& templateName)
{
    // Choosing the template already in use keeps the user's edits; going on would replace them
    // with a copy of the installed version.
    if (m_webTemplate && m_webTemplate->name() == templateName) return;
    WebTemplate* installed = WebTemplateManager::shared().getTemplateByName(templateName);
    if (!installed) return;
    // The undo step shares ownership of the old template, so undoing brings it back with its
    // edits.
    const TemplatePtr old = m_webTemplate;
    registerUndo([old](HXPageFormatStage& s) { s.setWebTemplate(old); },
                 QStringLiteral("UNDO_PAGE_TEMPLATE_CHANGE"));
    takeWebTemplate(installed->copy());
    refreshViews();
    generatePageForDisplay();
}

// The way back for doTemplateChange. It takes the template object itself instead of copying an
// installed one by name, and registers the current one for the opposite direction. Null is
// accepted.
void HXPageFormatStage::setWebTemplate(TemplatePtr webTemplate)
{
    const TemplatePtr current = m_webTemplate;
    registerUndo([current](HXPageFormatStage& s) { s.setWebTemplate(current); },
                 QStringLiteral("UNDO_PAGE_TEMPLATE_CHANGE"));
    takeWebTemplate(std::move(webTemplate));
    refreshViews();
    generatePageForDisplay();
}

void HXPageFormatStage::doPreviewPageChange(const QString& pageName)
{
    if (!m_webTemplate || !m_webTemplate->pageNames().contains(pageName)) return;
    WebTemplatePage* current = m_webTemplate->currentPage();
    if (current && current->name() == pageName) return;
    const QString old = current ? current->name() : QString();
    registerUndo([old](HXPageFormatStage& s) { s.doPreviewPageChange(old); },
                 QStringLiteral("UNDO_PAGE_SWITCH"));
    m_webTemplate->setCurrentPageWithName(pageName);
    // The preview copy follows the switch, so it can be kept instead of being built anew.
    if (m_displayWebTemplate) m_displayWebTemplate->setCurrentPageWithName(pageName);
    refreshViews();
    generatePageForDisplay();
}

bool HXPageFormatStage::doPageFileNameChange(const QString& filename)
{
    WebTemplatePage* page = m_webTemplate ? m_webTemplate->currentPage() : nullptr;
    if (!page) return false;
    // This method registers no undo of its own, so the page is given the document's manager before
    // the change. False means there is no current page or the page refused the name.
    page->setUndoManager(undoManager());
    return page->setFilename(filename);
}

// The list is built anew on each call, and settingForEditing uses the row as an index into it. It
// is empty while generation is off.
SegmentList HXPageFormatStage::settingEntries() const
{
    WebTemplatePage* page = m_webTemplate ? m_webTemplate->currentPage() : nullptr;
    if (!m_generateWebPage || !page) return {};
    return page->settingSegments();
}

SegmentList HXPageFormatStage::optionEntries() const
{
    WebTemplatePage* page = m_webTemplate ? m_webTemplate->currentPage() : nullptr;
    if (!m_generateWebPage || !page) return {};
    return page->optionSegments();
}

void HXPageFormatStage::setOptionEnabled(int row, bool enabled)
{
    const SegmentPtr entry = optionForEditing(row);
    if (entry) entry->setEnabled(enabled);
}

// Gives null for a row outside the current list, which callers have to check. The undo manager is
// set before the segment is handed out for editing.
SegmentPtr HXPageFormatStage::settingForEditing(int row)
{
    const SegmentList entries = settingEntries();
    if (row < 0 || row >= int(entries.size())) return nullptr;
    entries[size_t(row)]->setUndoManager(undoManager());
    return entries[size_t(row)];
}

SegmentPtr HXPageFormatStage::optionForEditing(int row)
{
    const SegmentList entries = optionEntries();
    if (row < 0 || row >= int(entries.size())) return nullptr;
    entries[size_t(row)]->setUndoManager(undoManager());
    return entries[size_t(row)];
}

// ---- Views ---------------------------------------------------------------------

void HXPageFormatStage::optionsViewShown()
{
    // An active observer shows that the view was set up before, so further calls do nothing until
    // shutdown resets it.
    if (m_templateObserver.isActive()) return;
    if (!m_webTemplate) {
        WebTemplate* standard = WebTemplateManager::shared().getDefaultTemplate();
        if (standard) takeWebTemplate(standard->copy());
    }
    if (m_webTemplate) m_webTemplate->setUndoManager(undoManager());
    refreshViews();
    generatePageForDisplay();
    // Notices are accepted from any template and sorted out in templateChanged. The registration
    // therefore stays valid when m_webTemplate is replaced.
    m_templateObserver = NotificationCenter::defaultCenter().addObserver(
        WebNotify::TemplateChanged, nullptr, [this](const Notification& n) { templateChanged(n); });
}

void HXPageFormatStage::panelShown()
{
    dropDisplayTemplate();
    refreshViews();
    generatePageForDisplay();
}

void HXPageFormatStage::templateChanged(const Notification& notification)
{
    // The preview copy's own notices are not the user's edits.
    if (!m_webTemplate || notification.object != m_webTemplate.get()) return;
    refreshViews();
    // The old copy has to go before the preview is generated, or the preview would show the text
    // from before the edit.
    dropDisplayTemplate();
    generatePageForDisplay();
}

// Creates the folder if needed, since mkpath does nothing when it exists. The answer is empty
// without a document.
QString HXPageFormatStage::updateFolder()
{
    CamDocument* doc = document();
    if (!doc) return QString();
    const QString folder = doc->temporaryDirectory() + QLatin1Char('/') + UpdateFolderName;
    QDir().mkpath(folder);
    return folder;
}

QString HXPageFormatStage::previewFolder()
{
    CamDocument* doc = document();
    if (!doc) return QString();
    const QString folder = doc->temporaryDirectory() + QLatin1Char('/') + PreviewFolderName;
    QDir().mkpath(folder);
    return folder;
}

// Reuses the preview copy until something drops it. Working on a copy keeps the preview's picture
// names and sizes out of the template that goes to upload.
void HXPageFormatStage::generatePageForDisplay()
{
    CamDocument* doc = document();
    if (!doc) return;
    if (!m_displayWebTemplate) {
        // Without a template nothing is shown, not even the no-page page.
        if (!m_webTemplate) return;
        m_displayWebTemplate = m_webTemplate->copy();
        // The current page is written first, and the first file written is the one shown below.
        if (WebTemplatePage* current = m_webTemplate->currentPage())
            m_displayWebTemplate->setCurrentPageWithName(current->name());
    }
    // This address stays when generation is off or no file could be written.
    QUrl address = NoPageAddress;
    if (m_generateWebPage) {
        const QString folder = previewFolder();
        const QString formatName = Strings::localized(TabLabel::Format);
        doc->processToStageWithName(formatName, false);
        if (auto* format = dynamic_cast<HXFormatStage*>(doc->stageWithName(formatName))) {
            if (auto previews = format->generatePreviews()) {
                // The pages sit in their own folder: the pictures are named from there.
                QStringList names;
                // For example, a picture "/tmp/d/a.jpg" seen from "/tmp/d/p" becomes "../a.jpg".
                // The names go to assignImageNames because assignImageFileNames, used for uploads,
                // would cut off the folder part.
                for (const QString& path : *previews)
                    names << QDir(folder).relativeFilePath(path);
                m_displayWebTemplate->assignImageNames(names);
            }
        }
        m_displayWebTemplate->assignImageFileSize(doc->image().size());
        QStringList problems;
        const QStringList written =
            m_displayWebTemplate->generateFilesAtPath(folder, false, &problems);
        logProblems(problems);
        if (!written.isEmpty()) address = QUrl::fromLocalFile(written.first());
    }
    // Compared before the new address is stored. The same address can stand for a file with new
    // contents, so the receiver is told to reload it.
    const bool reload = address == m_lastSourcePageURL;
    m_lastSourcePageURL = address;
    emit previewRequested(address, reload);
}

// Only decides; acceptPreviewNavigation carries the answer out. The page name is filled in for
// SwitchPage alone, and the pointer may be null.
HXPageFormatStage::PreviewNavigation HXPageFormatStage::previewNavigation(const QUrl& url,
                                                                          bool mainFrame,
                                                                          bool userClicked,
                                                                          QString* pageName)
{
    if (url == NoPageAddress || url == QUrl(QStringLiteral("about:blank")))
        return PreviewNavigation::Show;
    if (url.isLocalFile()) {
        CamDocument* doc = document();
        if (!doc) return PreviewNavigation::Refuse;
        // Links and ".." parts are resolved first, so the path is judged by the place it really
        // leads to.
        const QString path = realPath(url.toLocalFile());
        if (!isInside(path, realPath(doc->temporaryDirectory()))) return PreviewNavigation::Refuse;
        const QFileInfo info(path);
        if (mainFrame && m_generateWebPage && m_webTemplate &&
            info.absolutePath() == realPath(previewFolder())) {
            WebTemplatePage* page = m_webTemplate->pageWithFilename(info.fileName());
            // The current page's own file falls through to Show. Otherwise the load that
            // generatePageForDisplay asks for would count as another page switch.
            if (page && page != m_webTemplate->currentPage()) {
                if (pageName) *pageName = page->name();
                return PreviewNavigation::SwitchPage;
            }
        }
        return PreviewNavigation::Show;
    }
    const QString scheme = url.scheme().toLower();
    // Web addresses open outside only after a click in the main frame; redirects and loads inside
    // frames are refused.
    if (mainFrame && userClicked &&
        (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return PreviewNavigation::OpenOutside;
    return PreviewNavigation::Refuse;
}

// Accepts embedded data, built-in resources and files below the document's temporary folder.
// Everything else is refused, web addresses included.
bool HXPageFormatStage::previewMayLoad(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("data") || scheme == QLatin1String("qrc")) return true;
    if (!url.isLocalFile()) return false;
    CamDocument* doc = document();
    return doc && isInside(realPath(url.toLocalFile()), realPath(doc->temporaryDirectory()));
}

// True lets the view load the address itself. A page switch answers false because
// doPreviewPageChange generates the page and asks for it through previewRequested.
bool HXPageFormatStage::acceptPreviewNavigation(const QUrl& url, bool mainFrame, bool userClicked)
{
    QString pageName;
    switch (previewNavigation(url, mainFrame, userClicked, &pageName)) {
    case PreviewNavigation::Show:
        return true;
    case PreviewNavigation::SwitchPage:
        doPreviewPageChange(pageName);
        return false;
    case PreviewNavigation::OpenOutside:
        emit externalLinkRequested(url);
        return false;
    case PreviewNavigation::Refuse:
        return false;
    }
    return false;
}

// ---- The pipeline step ------------------------------------------------------------

void HXPageFormatStage::doIt(bool forUpload)
{
    // Previews are built by the page preview, not by pipeline runs.
    if (!forUpload) return;
    CamDocument* doc = document();
    if (!doc) return;
    if (!m_generateWebPage || !m_webTemplate) {
        // Nothing of an earlier generation goes out again.
        if (m_webTemplate) m_webTemplate->purgeGeneratedFiles();
        // The empty list replaces the files an earlier run may have set.
        doc->setSupplementalFiles({});
        return;
    }
    const QString folder = updateFolder();
    // The files are marked before generating, so this run writes all of them. The flag can be
    // cleared at once, because each mark lasts until its file has been delivered.
    if (m_uploadAllPending) {
        m_webTemplate->touchAllDates();
        setUploadAllPending(false);
    }
    auto* destination = dynamic_cast<HXDestinationStage*>(
        doc->stageWithName(Strings::localized(TabLabel::Destination)));
    // Without a destination stage or a list from it, the pictures keep the names they had.
    if (destination)
        if (auto names = destination->listOfPermutatedFilenames())
            m_webTemplate->assignImageFileNames(*names);
    m_webTemplate->assignImageFileSize(doc->image().size());
    QStringList problems;
    // True limits the run to changed files. Writing them does not clear their marks, so a file
    // whose delivery fails is written again next time.
    const QStringList written = m_webTemplate->generateFilesAtPath(folder, true, &problems);
    logProblems(problems);
    doc->setSupplementalFiles(written);
}

// ---- Archive ------------------------------------------------------------------------

QCborMap HXPageFormatStage::encodeOwnLevel() const
{
    // Neither the preview copy nor the upload-all flag is stored.
    QCborMap level;
    level.insert(GenerateWebPageKey, m_generateWebPage);
    if (m_webTemplate) level.insert(WebTemplateKey, Archive::encodeObject(*m_webTemplate));
    return level;
}

// The defaults come first, so a key that gives no value leaves generation off or the default
// template in place. A stored template goes through takeWebTemplate, which also gives it the undo
// manager.
void HXPageFormatStage::decodeOwnLevel(const DictReader& level)
{
    setToDefaults();
    if (auto v = level.boolean(GenerateWebPageKey)) m_generateWebPage = *v;
    if (auto stored = level.object<WebTemplate>(WebTemplateKey)) takeWebTemplate(stored);
}

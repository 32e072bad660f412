#pragma once
// A web template: pages cut into segments plus the images they use; the
// template manager that lists the installed template files; the images.
// Installed templates are never edited: a stage works on a copy.

#include "platform/Archive.h"
#include "platform/NotificationCenter.h"
#include "webpages/WebNotifications.h"
#include "webpages/WebTemplatePage.h"

#include <QByteArray>
#include <QDateTime>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <vector>

class UndoManager;

class WebTemplateImage : public Archivable, public std::enable_shared_from_this<WebTemplateImage>
{
public:
    static QString className() { return QStringLiteral("WebTemplateImage"); }

    WebTemplateImage();
    ~WebTemplateImage() override;
    WebTemplateImage(const WebTemplateImage&) = delete;
    WebTemplateImage& operator=(const WebTemplateImage&) = delete;

    // From an image dictionary of a template file; none with the reason when
    // its name is not a plain file name.
    static std::shared_ptr<WebTemplateImage> fromDictionary(const QVariantMap& dictionary,
                                                            QString* error = nullptr);

    QString name() const { return m_name; }
    QByteArray imageData() const { return m_imageData; }
    // Both mark the image changed; a name that is not a plain file name is
    // refused (a beep, the old name kept), answering false.
    bool setName(const QString& name);
    void setImageData(const QByteArray& data);

    QDateTime lastChanged() const { return m_lastChanged; }
    bool isChanged() const { return m_lastChanged.isValid(); }
    void touchChangeDate() { m_lastChanged = QDateTime::currentDateTimeUtc(); }
    void clearChangeDate() { m_lastChanged = QDateTime(); }

    QString lastGeneratedPath() const { return m_lastGeneratedPath; }
    // Writes the image into the folder when due; the written path, or none.
    std::optional<QString> generateFileAtPath(const QString& folder, bool forUpload,
                                              QStringList* problems = nullptr);

    std::shared_ptr<WebTemplateImage> copy() const;

    QString archiveClassName() const override { return className(); }
    void encodeLevels(QCborArray& levels) const override;
    static std::shared_ptr<Archivable> decode(ArchiveDecoder& decoder);

private:
    void startObserving();
    void transferHasCompleted(const Notification& notification);

    QString m_name;
    QByteArray m_imageData;
    QDateTime m_lastChanged;
    QString m_lastGeneratedPath;
    QDateTime m_generatedChange;
    ObserverToken m_observer;
};

using ImagePtr = std::shared_ptr<WebTemplateImage>;
using ImageList = std::vector<ImagePtr>;

class WebTemplate;
using TemplatePtr = std::shared_ptr<WebTemplate>;

class WebTemplate : public Archivable, public std::enable_shared_from_this<WebTemplate>
{
public:
    static QString className() { return QStringLiteral("WebTemplate"); }
    static inline const QString FileExtension = QStringLiteral("ptvoTemplate");

    WebTemplate();
    // Deletes the files of its last generation.
    ~WebTemplate() override;
    WebTemplate(const WebTemplate&) = delete;
    WebTemplate& operator=(const WebTemplate&) = delete;

    // Reads a template file; none, with the reason, when the file is refused.
    static TemplatePtr fromFile(const QString& path, QString* error = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    QString description() const { return m_description; }
    void setDescription(const QString& text) { m_description = text; }
    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }
    const PageList& pages() const { return m_pages; }
    void setPages(PageList pages) { m_pages = std::move(pages); }
    const ImageList& images() const { return m_images; }
    void setImages(ImageList images) { m_images = std::move(images); }

    int pageCount() const { return int(m_pages.size()); }
    QStringList pageNames() const;
    QStringList pageFileNames() const;
    // The first page whose file name matches regardless of case, else none.
    WebTemplatePage* pageWithFilename(const QString& filename) const;
    WebTemplatePage* getPageAtIndex(int index) const;
    WebTemplatePage* currentPage() const { return getPageAtIndex(m_curPageIdx); }
    int currentPageIndex() const { return m_curPageIdx; }
    // The first page with that name becomes current; an unknown name changes nothing.
    void setCurrentPageWithName(const QString& name);
    bool ownsPage(const void* page) const;

    // Registers the undo of image replacements; not owned.
    void setUndoManager(UndoManager* manager) { m_undoManager = manager; }
    UndoManager* undoManager() const { return m_undoManager; }

    // Gives every page reference the file name of the page it refers to.
    void assignPageNames();
    // Marks every page and image changed now.
    void touchAllDates();
    void assignImageFileSize(const QSizeF& size);
    // The camera images of all pages, in page and image order, take the last
    // path components of the list in turn, starting again at its first entry.
    void assignImageFileNames(const QStringList& paths);
    // The same with the names as they stand (addresses relative to the pages).
    void assignImageNames(const QStringList& names);
    // The name an image chosen as `name` takes: `name` itself unless another
    // image than the one called `replacing` has it, else a free numbered name.
    QString freeImageName(const QString& name, const QString& replacing) const;

    // Deletes every file of the last generation and forgets them.
    void purgeGeneratedFiles();
    QStringList generatedFiles() const { return m_generatedFiles; }
    // Writes the pages, from the current one on and wrapping, then the images:
    // all of them for a preview, the changed ones for an upload run.
    QStringList generateFilesAtPath(const QString& folder, bool forUpload,
                                    QStringList* problems = nullptr);

    // A deep copy: first page current, everything marked changed, no undo manager.
    TemplatePtr copy() const;

    QString archiveClassName() const override { return className(); }
    void encodeLevels(QCborArray& levels) const override;
    static std::shared_ptr<Archivable> decode(ArchiveDecoder& decoder);

private:
    void startObserving();
    void pageChanged(const Notification& notification);
    void pageImageChanged(const Notification& notification);

    QString m_name;
    QString m_description;
    QString m_identifier;
    PageList m_pages;
    QStringList m_generatedFiles;
    ImageList m_images;
    int m_curPageIdx = 0;
    UndoManager* m_undoManager = nullptr;
    IdlePoster m_changePoster;
    std::vector<ObserverToken> m_observers;
};

// The installed templates: every template file of the templates folder that
// loads, read once.
class WebTemplateManager
{
public:
    explicit WebTemplateManager(const QString& folder);

    // The process's manager over the templates folder, made on first use.
    static WebTemplateManager& shared();
    // Replaces the process's manager (tests); none makes the next use read afresh.
    static void setShared(std::unique_ptr<WebTemplateManager> manager);
    // The folder the shared manager reads; set by the program at start.
    static void setTemplatesFolder(const QString& folder);
    static QString templatesFolder();

    // Sorted regardless of case.
    QStringList installedTemplateNames() const;
    WebTemplate* getTemplateByName(const QString& name) const;
    // "Standard" when installed, else the first loaded, else none.
    WebTemplate* getDefaultTemplate() const;
    const std::vector<TemplatePtr>& installedTemplates() const { return m_installedTemplates; }

    static inline const QString DefaultTemplateName = QStringLiteral("Standard");

private:
    std::vector<TemplatePtr> m_installedTemplates;
};

// Makes the archive know the template classes.
void RegisterWebTemplateClasses();

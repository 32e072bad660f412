/*
 * Loads web templates from property lists, keeps their pages and images, and writes them as files
 * for upload or preview. Pages report changes through notices, which each template filters by
 * ownership, and it then announces itself once when idle. Images remember when they changed and
 * which file they last wrote, so that a completed delivery can clear the mark. The manager at the
 * end loads the installed templates from a folder and is shared by the process. Objects start
 * observing only after they have been filled.
 */
#include "webpages/WebTemplate.h"

#include "pipeline/HXDeliverer.h"
#include "platform/Beep.h"
#include "platform/Strings.h"
#include "platform/SystemLog.h"
#include "platform/UndoManager.h"
#include "webpages/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <mutex>

namespace {

// Keys of the archived form. They differ from the plain keys such as "name" and "pages" in
// template files, and changing one would make existing archives lose that entry on reading.
const QString TemplateNameKey = QStringLiteral("WT_Name");
const QString TemplateDescriptionKey = QStringLiteral("WT_Description");
const QString TemplateIdentifierKey = QStringLiteral("WT_Identifier");
const QString TemplatePagesKey = QStringLiteral("WT_Pages");
const QString TemplateImagesKey = QStringLiteral("WT_Images");
const QString ImageNameKey = QStringLiteral("WI_Name");
const QString ImageDataKey = QStringLiteral("WI_Data");
const QString ImageChangedKey = QStringLiteral("WI_Changed");

// Null means that the entry is missing or not a string, while an entry that is present but empty
// gives an empty, non-null string.
QString stringEntry(const QVariantMap& dictionary, const QString& key)
{
    const QVariant v = dictionary.value(key);
    if (v.typeId() != QMetaType::QString) return QString();
    const QString text = v.toString();
    return text.isNull() ? QStringLiteral("") : text;
}

// Keeps the same distinction between null and empty for archived entries.
QString readText(const DictReader& level, const QString& key)
{
    const auto v = level.string(key);
    if (!v) return QString();
    return v->isNull() ? QStringLiteral("") : *v;
}

// A null text is left out and an empty one is written, so readText() restores either as it was.
void insertText(QCborMap& map, const QString& key, const QString& text)
{
    if (!text.isNull()) map.insert(key, text);
}

// Gives the image its new name and bytes; undoing restores both, and redoing
// gives them back again.
void replaceImage(UndoManager* undo, const ImagePtr& image, const QString& name,
                  const QByteArray& data)
{
    if (undo) {
        // The undo step holds the image weakly, so it does not keep a dropped image alive. When it
        // runs, it calls this function again, and that call registers the opposite step, which is
        // how redo arises.
        std::weak_ptr<WebTemplateImage> weak = image;
        const QString oldName = image->name();
        const QByteArray oldData = image->imageData();
        undo->registerUndo(image.get(), [undo, weak, oldName, oldData] {
            if (auto i = weak.lock()) replaceImage(undo, i, oldName, oldData);
        });
    }
    // setName() refuses a name that is not plain, while the bytes would still be replaced, so the
    // name has to be checked before this function is called.
    image->setName(name);
    image->setImageData(data);
}

// QSaveFile writes to a temporary file and puts it in place at commit(), so a failed write leaves
// an existing file at the path untouched. The error pointer must not be null.
bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    *error = file.errorString();
    return false;
}

} // namespace

// ---- Image -------------------------------------------------------------------

WebTemplateImage::WebTemplateImage() = default;

WebTemplateImage::~WebTemplateImage() = default;

// The name is required, and a missing one is refused like a bad one. Missing or wrongly typed data
// is accepted and leaves the image without bytes.
std::shared_ptr<WebTemplateImage> WebTemplateImage::fromDictionary(const QVariantMap& dictionary,
                                                                   QString* error)
{
    auto image = std::make_shared<WebTemplateImage>();
    image->m_name = stringEntry(dictionary, QStringLiteral("name"));
    if (!IsPlainFileName(image->m_name)) {
        if (error)
            *error =
                QStringLiteral("the image name \"%1\" is not a plain file name").arg(image->m_name);
        return nullptr;
    }
    const QVariant data = dictionary.value(QStringLiteral("data"));
    if (data.typeId() == QMetaType::QByteArray) image->m_imageData = data.toByteArray();
    // A freshly loaded image counts as changed, so the first upload run writes it.
    image->touchChangeDate();
    image->startObserving();
    return image;
}

// Listens to deliveries from any sender; transferHasCompleted() picks out its own by path. The
// callback captures this object's address, so the token is kept as a member.
void WebTemplateImage::startObserving()
{
    m_observer = NotificationCenter::defaultCenter().addObserver(
        DelivererCompletedNotification, nullptr,
        [this](const Notification& n) { transferHasCompleted(n); });
}

// Refuses with a beep and keeps the old name. An accepted name marks the image as changed, even
// when it equals the old one.
bool WebTemplateImage::setName(const QString& name)
{
    if (!IsPlainFileName(name)) {
        Beep::beep();
        return false;
    }
    m_name = name;
    touchChangeDate();
    return true;
}

void WebTemplateImage::setImageData(const QByteArray& data)
{
    m_imageData = data;
    touchChangeDate();
}

// An upload run skips an unchanged image, which answers none without a problem entry. A preview
// run writes the image in either case, because its page needs the file.
std::optional<QString> WebTemplateImage::generateFileAtPath(const QString& folder, bool forUpload,
                                                            QStringList* problems)
{
    if (forUpload && !isChanged()) return std::nullopt;
    // The name is joined to the folder as it stands, so it is checked again here; an image decoded
    // without a name would otherwise reach this point.
    if (!IsPlainFileName(m_name)) {
        if (problems)
            problems->append(Strings::localized(QStringLiteral("LOG_IMAGE_BAD_NAME")).arg(m_name));
        return std::nullopt;
    }
    const QString path = folder + QLatin1Char('/') + m_name;
    // Path and change date are noted before writing, so that a later delivery notice can be
    // matched to exactly this state of the image.
    m_lastGeneratedPath = path;
    m_generatedChange = m_lastChanged;
    QString error;
    if (!writeAtomically(path, m_imageData, &error)) {
        if (problems)
            problems->append(
                Strings::localized(QStringLiteral("LOG_PAGE_NOT_WRITTEN")).arg(m_name, error));
        return std::nullopt;
    }
    return path;
}

void WebTemplateImage::transferHasCompleted(const Notification& notification)
{
    // The mark is cleared only if the image has not changed since the file was generated. If it is
    // written at 10:00, edited at 10:01 and delivered at 10:02, the dates differ and the edit goes
    // out with the next run.
    if (DeliveryCompletedWithoutError(notification, m_lastGeneratedPath) &&
        m_lastChanged == m_generatedChange)
        clearChangeDate();
}

// The copy gets its own change date and does not inherit the source's upload state, so it counts
// as not yet sent.
std::shared_ptr<WebTemplateImage> WebTemplateImage::copy() const
{
    auto other = std::make_shared<WebTemplateImage>();
    other->m_name = m_name;
    other->m_imageData = m_imageData;
    other->touchChangeDate();
    other->startObserving();
    return other;
}

// Null data and an invalid date are left out, and decode() then leaves those fields at their
// defaults.
void WebTemplateImage::encodeLevels(QCborArray& levels) const
{
    QCborMap map;
    insertText(map, ImageNameKey, m_name);
    if (!m_imageData.isNull()) map.insert(ImageDataKey, m_imageData);
    if (m_lastChanged.isValid()) map.insert(ImageChangedKey, Archive::encodeDate(m_lastChanged));
    levels.append(map);
}

std::shared_ptr<Archivable> WebTemplateImage::decode(ArchiveDecoder& decoder)
{
    const DictReader level = decoder.nextLevel();
    if (decoder.reader().failed()) return nullptr;
    auto image = std::make_shared<WebTemplateImage>();
    image->m_name = readText(level, ImageNameKey);
    // An archive without a name is accepted, but a name that is present and not plain fails the
    // whole reader, so the surrounding document is not decoded with it.
    if (level.has(ImageNameKey) && !IsPlainFileName(image->m_name)) {
        decoder.reader().fail(
            QStringLiteral("WebTemplateImage: the name \"%1\" is not a plain file name")
                .arg(image->m_name.left(80)));
        return nullptr;
    }
    if (auto data = level.bytes(ImageDataKey)) image->m_imageData = *data;
    // The stored date is taken over and no new one is set, so opening a document does not by
    // itself mark its images as changed.
    if (auto changed = level.date(ImageChangedKey)) image->m_lastChanged = *changed;
    if (decoder.reader().failed()) return nullptr;
    image->startObserving();
    return image;
}

// ---- Template ----------------------------------------------------------------

WebTemplate::WebTemplate() = default;

// The files of the last run are removed with the template, so its owner must keep it alive as long
// as they are needed.
WebTemplate::~WebTemplate()
{
    purgeGeneratedFiles();
}

// Loads a template completely or not at all. List entries that are not dictionaries are skipped,
// but one dictionary that does not make a valid page or image refuses the whole file. A template
// needs a name and at least one page, while images are optional.
TemplatePtr WebTemplate::fromFile(const QString& path, QString* error)
{
    const auto refuse = [error](const QString& why) -> TemplatePtr {
        if (error) *error = why;
        return nullptr;
    };
    const QFileInfo info(path);
    if (!info.exists()) return refuse(QStringLiteral("the file does not exist"));
    if (info.isDir()) return refuse(QStringLiteral("it is a folder"));
    // Only the part after the last dot counts, and the comparison is case-sensitive.
    if (info.suffix() != FileExtension)
        return refuse(QStringLiteral("its name does not end in .%1").arg(FileExtension));
    QString why;
    const auto root = PropertyList::readFile(path, &why);
    if (!root) return refuse(why);
    if (root->typeId() != QMetaType::QVariantMap)
        return refuse(QStringLiteral("it is not a dictionary"));
    const QVariantMap dictionary = root->toMap();

    auto result = std::make_shared<WebTemplate>();
    result->m_name = stringEntry(dictionary, QStringLiteral("name"));
    if (result->m_name.isEmpty()) return refuse(QStringLiteral("it has no name"));
    result->m_description = stringEntry(dictionary, QStringLiteral("description"));
    result->m_identifier = stringEntry(dictionary, QStringLiteral("identifier"));
    for (const QVariant& item : dictionary.value(QStringLiteral("pages")).toList()) {
        if (item.typeId() != QMetaType::QVariantMap) continue;
        auto page = WebTemplatePage::fromDictionary(item.toMap(), &why);
        if (!page) return refuse(why);
        result->m_pages.push_back(std::move(page));
    }
    for (const QVariant& item : dictionary.value(QStringLiteral("images")).toList()) {
        if (item.typeId() != QMetaType::QVariantMap) continue;
        auto image = WebTemplateImage::fromDictionary(item.toMap(), &why);
        if (!image) return refuse(why);
        result->m_images.push_back(std::move(image));
    }
    if (result->m_pages.empty()) return refuse(QStringLiteral("it has no page"));
    // Observing starts once the pages are in place, because ownership of a notice is decided by
    // looking through them.
    result->startObserving();
    return result;
}

void WebTemplate::startObserving()
{
    auto& center = NotificationCenter::defaultCenter();
    // Dropping the old tokens first keeps a second call from handling each notice twice.
    m_observers.clear();
    m_observers.push_back(center.addObserver(WebNotify::PageChanged, nullptr,
                                             [this](const Notification& n) { pageChanged(n); }));
    m_observers.push_back(
        center.addObserver(WebNotify::PageImageChanged, nullptr,
                           [this](const Notification& n) { pageImageChanged(n); }));
}

// Compares addresses only, so the sender of a notice is not dereferenced and may be of another
// type.
bool WebTemplate::ownsPage(const void* page) const
{
    return page && std::any_of(m_pages.begin(), m_pages.end(),
                               [page](const PagePtr& p) { return p.get() == page; });
}

// Notices from other templates' pages arrive here as well, and the ownership test drops them.
// Several page changes in a row lead to one template notice.
void WebTemplate::pageChanged(const Notification& notification)
{
    if (ownsPage(notification.object)) m_changePoster.post(WebNotify::TemplateChanged, this);
}

// Last step of an image edit: the segment's notice, passed on by its page, names the old image,
// its new name and its bytes. If no image bears the old name, nothing changes.
void WebTemplate::pageImageChanged(const Notification& notification)
{
    if (!ownsPage(notification.object) || m_images.empty()) return;
    const QString oldName = notification.userInfo.value(WebNotify::ImageNameKey).toString();
    const auto found = std::find_if(m_images.begin(), m_images.end(), [&](const ImagePtr& image) {
        return image->name() == oldName;
    });
    if (found == m_images.end()) return;
    // The copied pointer keeps the image alive during the replacement, whatever happens to the
    // list.
    const ImagePtr image = *found;
    const QString newName = notification.userInfo.value(WebNotify::ImageNewNameKey).toString();
    if (!IsPlainFileName(newName)) {
        Beep::beep();
        return;
    }
    // With no undo manager set, the image is still replaced, but no undo step is registered.
    replaceImage(m_undoManager, image, newName,
                 notification.userInfo.value(WebNotify::ImageDataKey).toByteArray());
    m_changePoster.post(WebNotify::TemplateChanged, this);
}

QStringList WebTemplate::pageNames() const
{
    QStringList names;
    for (const auto& page : m_pages)
        names << page->name();
    return names;
}

QStringList WebTemplate::pageFileNames() const
{
    QStringList names;
    for (const auto& page : m_pages)
        names << page->filename();
    return names;
}

// Ignores case, so "Index.html" finds "index.html". The first match wins if several pages share a
// name.
WebTemplatePage* WebTemplate::pageWithFilename(const QString& filename) const
{
    for (const auto& page : m_pages)
        if (page->filename().compare(filename, Qt::CaseInsensitive) == 0) return page.get();
    return nullptr;
}

// Answers null outside 0 to pageCount() - 1, so callers can pass an unchecked index.
WebTemplatePage* WebTemplate::getPageAtIndex(int index) const
{
    if (index < 0 || index >= pageCount()) return nullptr;
    return m_pages[size_t(index)].get();
}

// An unknown name leaves the current page as it is; with duplicate names the first page is chosen.
void WebTemplate::setCurrentPageWithName(const QString& name)
{
    for (int i = 0; i < pageCount(); ++i) {
        if (m_pages[size_t(i)]->name() == name) {
            m_curPageIdx = i;
            return;
        }
    }
}

// The full list of file names is gathered first, so that a reference to a later page gets its name
// as well. It has to run again after a page's file name changes, which is why each generation
// starts with it.
void WebTemplate::assignPageNames()
{
    const QStringList names = pageFileNames();
    for (const auto& page : m_pages)
        for (const auto& segment : page->pageRefSegments())
            segment->setPageRefFromArray(names);
}

// Makes the next upload run treat the pages and images as changed, though their content is the
// same.
void WebTemplate::touchAllDates()
{
    for (const auto& page : m_pages)
        page->touchChangeDate();
    for (const auto& image : m_images)
        image->touchChangeDate();
}

// The picture segments on the template's pages all receive this one size.
void WebTemplate::assignImageFileSize(const QSizeF& size)
{
    for (const auto& page : m_pages)
        for (const auto& segment : page->camImageSegments())
            segment->setImageSize(size);
}

// Only the file name is kept, so the pages refer to the picture without the local folder.
void WebTemplate::assignImageFileNames(const QStringList& paths)
{
    QStringList names;
    for (const QString& path : paths)
        names << QFileInfo(path).fileName();
    assignImageNames(names);
}

void WebTemplate::assignImageNames(const QStringList& names)
{
    // Without names the segments keep what they have; the empty list would also make the modulo
    // below divide by zero.
    if (names.isEmpty()) return;
    qsizetype next = 0;
    for (const auto& page : m_pages) {
        for (const auto& segment : page->camImageSegments()) {
            segment->setImageName(names.at(next));
            // Starts over when the names run out, and counts on across pages: with names a and b,
            // three picture segments get a, b, a.
            next = (next + 1) % names.size();
        }
    }
}

// With "photo.jpg" taken the answer is "photo-2.jpg", or "photo-3.jpg" if that is taken too. The
// image called `replacing` does not count, so replacing a picture with a file of the same name
// keeps the name.
QString WebTemplate::freeImageName(const QString& name, const QString& replacing) const
{
    const auto taken = [&](const QString& candidate) {
        return std::any_of(m_images.begin(), m_images.end(), [&](const ImagePtr& image) {
            return image->name() == candidate && image->name() != replacing;
        });
    };
    if (!taken(name)) return name;
    const QFileInfo info(name);
    // A name such as ".hidden" has an empty base, so the whole name becomes the base and the
    // result is ".hidden-2". For "a.tar.gz" only the last suffix is split off, giving
    // "a.tar-2.gz".
    const QString base = info.completeBaseName().isEmpty() ? name : info.completeBaseName();
    const QString suffix = info.completeBaseName().isEmpty() || info.suffix().isEmpty()
                               ? QString()
                               : QLatin1Char('.') + info.suffix();
    // The loop ends because the template holds a finite number of images, each blocking at most
    // one candidate.
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1-%2%3").arg(base).arg(n).arg(suffix);
        if (!taken(candidate)) return candidate;
    }
}

void WebTemplate::purgeGeneratedFiles()
{
    // The list is emptied before the files go, so a later call does not remove newer files at the
    // same paths. A file that no longer exists is ignored.
    for (const QString& path : std::exchange(m_generatedFiles, {}))
        QFile::remove(path);
}

QStringList WebTemplate::generateFilesAtPath(const QString& folder, bool forUpload,
                                             QStringList* problems)
{
    // Must come before writing: new files often have the same paths as the old ones and would
    // otherwise be deleted again.
    purgeGeneratedFiles();
    assignPageNames();
    QStringList written;
    const int count = pageCount();
    // Brings a stale page index back into range. The inner max keeps the upper bound at 0 for a
    // template without pages, since clamp needs a low bound no greater than the high one.
    const int start = std::clamp(m_curPageIdx, 0, std::max(0, count - 1));
    // Begins with the current page and wraps round, so its files come first in the returned list.
    // With three pages and index 2 the order is 2, 0, 1.
    for (int i = 0; i < count; ++i)
        written +=
            m_pages[size_t((start + i) % count)]->generateFilesAtPath(folder, forUpload, problems);
    for (const auto& image : m_images)
        if (auto path = image->generateFileAtPath(folder, forUpload, problems)) written << *path;
    // Remembered for the next purge, which therefore covers only files that were really written.
    m_generatedFiles = written;
    return written;
}

// Pages and images are copied one by one, so edits to the copy do not reach the source. The
// current page, the undo manager and the list of generated files are not taken over; the copy thus
// does not delete the source's files.
TemplatePtr WebTemplate::copy() const
{
    auto other = std::make_shared<WebTemplate>();
    other->m_name = m_name;
    other->m_description = m_description;
    other->m_identifier = m_identifier;
    for (const auto& page : m_pages)
        other->m_pages.push_back(page->copy());
    for (const auto& image : m_images)
        other->m_images.push_back(image->copy());
    other->startObserving();
    return other;
}

// Empty lists are left out. The current page is not stored.
void WebTemplate::encodeLevels(QCborArray& levels) const
{
    QCborMap map;
    insertText(map, TemplateNameKey, m_name);
    insertText(map, TemplateDescriptionKey, m_description);
    insertText(map, TemplateIdentifierKey, m_identifier);
    if (!m_pages.empty()) map.insert(TemplatePagesKey, Archive::encodeObjectList(m_pages));
    if (!m_images.empty()) map.insert(TemplateImagesKey, Archive::encodeObjectList(m_images));
    levels.append(map);
}

// Unlike fromFile(), this accepts a template without a name or pages; the methods that use the
// page list cope with an empty one.
std::shared_ptr<Archivable> WebTemplate::decode(ArchiveDecoder& decoder)
{
    const DictReader level = decoder.nextLevel();
    if (decoder.reader().failed()) return nullptr;
    auto result = std::make_shared<WebTemplate>();
    result->m_name = readText(level, TemplateNameKey);
    result->m_description = readText(level, TemplateDescriptionKey);
    result->m_identifier = readText(level, TemplateIdentifierKey);
    if (auto pages = level.objectList<WebTemplatePage>(TemplatePagesKey))
        result->m_pages = std::move(*pages);
    if (auto images = level.objectList<WebTemplateImage>(TemplateImagesKey))
        result->m_images = std::move(*images);
    // Checked again because decoding the nested pages and images may have failed the reader.
    if (decoder.reader().failed()) return nullptr;
    result->startObserving();
    return result;
}

// ---- Manager -----------------------------------------------------------------

namespace {

// The mutex guards both the manager and the folder, so a change of one cannot run into the
// building of the other.
struct SharedManager
{
    std::mutex mutex;
    std::unique_ptr<WebTemplateManager> manager;
    QString folder;
};

// A function-local static is created on first use, which avoids depending on the order in which
// globals are initialised.
SharedManager& sharedManager()
{
    static SharedManager shared;
    return shared;
}

} // namespace

// A file that cannot be loaded is logged and skipped, so one broken template does not keep the
// others from being offered.
WebTemplateManager::WebTemplateManager(const QString& folder)
{
    // In name order, so the first loaded (and the default without "Standard") is stable.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.suffix() != WebTemplate::FileExtension) continue;
        QString why;
        if (auto loaded = WebTemplate::fromFile(entry.filePath(), &why))
            m_installedTemplates.push_back(std::move(loaded));
        else
            SystemLog::write(
                QStringLiteral("The web template %1 is not used: %2").arg(entry.filePath(), why));
    }
}

// The manager is built on the first call, under the lock, and loads the templates at that moment.
// Later calls return the same one without looking at the folder again.
WebTemplateManager& WebTemplateManager::shared()
{
    auto& shared = sharedManager();
    std::lock_guard lock(shared.mutex);
    if (!shared.manager) {
        const QString folder =
            !shared.folder.isEmpty()
                ? shared.folder
                : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                      QStringLiteral("/pictavo/Templates");
        shared.manager = std::make_unique<WebTemplateManager>(folder);
    }
    return *shared.manager;
}

// Destroys the previous manager, so references and template pointers obtained from it end here.
// Passing null makes the next shared() build a new one.
void WebTemplateManager::setShared(std::unique_ptr<WebTemplateManager> manager)
{
    auto& shared = sharedManager();
    std::lock_guard lock(shared.mutex);
    shared.manager = std::move(manager);
}

// Only affects a manager that is built later. To switch folders after shared() has been used, the
// existing manager has to be dropped through setShared().
void WebTemplateManager::setTemplatesFolder(const QString& folder)
{
    auto& shared = sharedManager();
    std::lock_guard lock(shared.mutex);
    shared.folder = folder;
}

// Answers the folder that was set, which is empty when shared() would use its default location.
QString WebTemplateManager::templatesFolder()
{
    auto& shared = sharedManager();
    std::lock_guard lock(shared.mutex);
    return shared.folder;
}

QStringList WebTemplateManager::installedTemplateNames() const
{
    QStringList names;
    for (const auto& t : m_installedTemplates)
        names << t->name();
    // Sorts without regard to case; names that differ only in case stay in load order.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return names;
}

// The name must match exactly, case included, and the first of several wins. The manager keeps
// ownership of the template.
WebTemplate* WebTemplateManager::getTemplateByName(const QString& name) const
{
    for (const auto& t : m_installedTemplates)
        if (t->name() == name) return t.get();
    return nullptr;
}

// Null when nothing is installed, so callers must check. If no template has the default name, the
// first one loaded is used.
WebTemplate* WebTemplateManager::getDefaultTemplate() const
{
    if (m_installedTemplates.empty()) return nullptr;
    if (WebTemplate* standard = getTemplateByName(DefaultTemplateName)) return standard;
    return m_installedTemplates.front().get();
}

// Decoding finds these functions by class name, so this must run before an archive with templates
// is read.
void RegisterWebTemplateClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Archive::registerClass(WebTemplate::className(), &WebTemplate::decode);
        Archive::registerClass(WebTemplatePage::className(), &WebTemplatePage::decode);
        Archive::registerClass(WebTemplatePageSegment::className(),
                               &WebTemplatePageSegment::decode);
        Archive::registerClass(WebTemplateImage::className(), &WebTemplateImage::decode);
    });
}

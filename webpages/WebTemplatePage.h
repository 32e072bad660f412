#pragma once
// A template page: an HTML file cut into segments. Each segment is fixed text,
// a setting, an option the user can switch off, the captured picture or a link
// to another page of the template. Same-named segments of one kind are edited
// together through a transient group.

#include "platform/Archive.h"
#include "platform/NotificationCenter.h"
#include "webpages/WebNotifications.h"

#include <QDateTime>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <vector>

class UndoManager;
class WebTemplatePageSegment;
using SegmentPtr = std::shared_ptr<WebTemplatePageSegment>;
using SegmentList = std::vector<SegmentPtr>;

namespace SegmentKind {
inline const QString Option = QStringLiteral("OPTION");
inline const QString Setting = QStringLiteral("SETTING");
inline const QString CamImage = QStringLiteral("CAMIMAGE");
inline const QString PageRef = QStringLiteral("PAGEREF");
} // namespace SegmentKind

namespace SegmentClass {
inline const QString Text = QStringLiteral("TEXT");
inline const QString Number = QStringLiteral("NUMBER");
inline const QString Color = QStringLiteral("COLOR");
inline const QString Image = QStringLiteral("IMAGE");
} // namespace SegmentClass

class WebTemplatePageSegment : public Archivable,
                               public std::enable_shared_from_this<WebTemplatePageSegment>
{
public:
    static constexpr qint32 DefaultMinSize = 16;
    static constexpr qint32 DefaultMaxSize = 9999;
    static QString className() { return QStringLiteral("WebTemplatePageSegment"); }

    WebTemplatePageSegment() = default;
    ~WebTemplatePageSegment() override = default;

    // From a segment dictionary of a template file.
    static SegmentPtr fromDictionary(const QVariantMap& dictionary);

    virtual QString kind() const { return m_kind; }
    virtual QString dataClass() const { return m_dataClass; }
    virtual QString name() const { return m_name; }
    virtual QString key() const { return m_key; }
    virtual QString value() const { return m_value; }
    QString contents() const { return m_contents; }
    QString altContents() const { return m_altContents; }
    virtual QString imageName() const { return m_imageName; }
    virtual qint32 order() const { return m_order; }
    virtual bool enabled() const { return m_enabled; }
    virtual bool encodeEntities() const { return m_encodeEntities; }
    virtual qint32 pageRefNum() const { return m_pageRefNum; }
    virtual QSizeF imageSize() const { return QSizeF(m_imageWidth, m_imageHeight); }
    qint32 minWidth() const { return m_minWidth; }
    qint32 maxWidth() const { return m_maxWidth; }
    qint32 minHeight() const { return m_minHeight; }
    qint32 maxHeight() const { return m_maxHeight; }

    // Plain setters: no notice, no undo.
    void setKind(const QString& kind) { m_kind = kind; }
    void setDataClass(const QString& dataClass) { m_dataClass = dataClass; }
    void setName(const QString& name) { m_name = name; }
    void setKey(const QString& key) { m_key = key; }
    void setContents(const QString& contents) { m_contents = contents; }
    void setAltContents(const QString& contents) { m_altContents = contents; }
    void setLimits(qint32 minWidth, qint32 maxWidth, qint32 minHeight, qint32 maxHeight);
    void setOrder(qint32 order) { m_order = order; }
    void setPageRefNum(qint32 number) { m_pageRefNum = number; }

    // Changing setters: nothing for an equal value; otherwise the reverse step
    // on the undo manager (when set), the value, and WPS_Changed at once.
    virtual void setValue(const QString& value);
    virtual void setEnabled(bool enabled);
    virtual void setEncodeEntities(bool encode);
    virtual void setImageName(const QString& name);
    // Brings the picture size within the limits first.
    virtual void setImageSize(const QSizeF& size);
    virtual void setUndoManager(UndoManager* manager) { m_undoManager = manager; }
    UndoManager* undoManager() const { return m_undoManager; }

    // None means on; used by undo and by file loading.
    void setEnabledObject(std::optional<bool> enabled) { setEnabled(enabled.value_or(true)); }
    void setEncodeEntitiesObject(std::optional<bool> encode)
    {
        setEncodeEntities(encode.value_or(true));
    }

    bool isOption() const { return kind() == SegmentKind::Option; }
    bool isSetting() const { return kind() == SegmentKind::Setting; }
    bool isCamImage() const { return kind() == SegmentKind::CamImage; }
    bool isPageRef() const { return kind() == SegmentKind::PageRef; }

    // A page reference takes the file name of the page it refers to.
    void setPageRefFromArray(const QStringList& fileNames);
    // The order of camera images: order number, then name regardless of case.
    bool lessThan(const WebTemplatePageSegment& other) const;

    // WPS_ImageChanged for this segment (a group: its first member).
    virtual void postImageChanged(const QVariantMap& userInfo);

    QString generateOutput();

    virtual bool isGroup() const { return false; }
    // A copy of every field, without an undo manager.
    virtual SegmentPtr copy() const;

    QString archiveClassName() const override { return className(); }
    void encodeLevels(QCborArray& levels) const override;
    static std::shared_ptr<Archivable> decode(ArchiveDecoder& decoder);

    // The picture size brought within limits (width, height).
    static QSize limitedSize(const QSizeF& size, qint32 minWidth, qint32 maxWidth, qint32 minHeight,
                             qint32 maxHeight);
    // The address of the movie plug-in's download page that movie tags name
    // (the information dictionary's "MoviePluginPage").
    static QString moviePluginPage();

protected:
    void notifyChanged();
    void registerUndo(std::function<void(WebTemplatePageSegment&)> reverse,
                      const QString& actionName);

private:
    QString cameraImageTag();

    QString m_kind;
    QString m_dataClass;
    QString m_name;
    QString m_key;
    QString m_value;
    QString m_contents;
    QString m_altContents;
    QString m_imageName;
    bool m_enabled = true;
    bool m_encodeEntities = true;
    UndoManager* m_undoManager = nullptr;
    qint32 m_imageWidth = 0;
    qint32 m_imageHeight = 0;
    qint32 m_minWidth = 0;
    qint32 m_maxWidth = 0;
    qint32 m_minHeight = 0;
    qint32 m_maxHeight = 0;
    qint32 m_order = 0;
    qint32 m_pageRefNum = 0;
};

// Two or more same-named segments of one kind on one page: read from the first,
// written to all. Built afresh for every list; never copied or archived.
class WebTemplatePageSegmentGroup : public WebTemplatePageSegment
{
public:
    explicit WebTemplatePageSegmentGroup(SegmentList members);

    void addSegment(const SegmentPtr& segment) { m_multiSegments.push_back(segment); }
    const SegmentList& members() const { return m_multiSegments; }

    QString kind() const override { return first().kind(); }
    QString dataClass() const override { return first().dataClass(); }
    QString name() const override { return first().name(); }
    QString key() const override { return first().key(); }
    QString value() const override { return first().value(); }
    QString imageName() const override { return first().imageName(); }
    qint32 order() const override { return first().order(); }
    bool enabled() const override { return first().enabled(); }
    bool encodeEntities() const override { return first().encodeEntities(); }
    qint32 pageRefNum() const override { return first().pageRefNum(); }
    QSizeF imageSize() const override { return first().imageSize(); }

    void setValue(const QString& value) override;
    void setEnabled(bool enabled) override;
    void setEncodeEntities(bool encode) override;
    void setImageName(const QString& name) override;
    void setImageSize(const QSizeF& size) override;
    void setUndoManager(UndoManager* manager) override;
    void postImageChanged(const QVariantMap& userInfo) override;

    bool isGroup() const override { return true; }
    SegmentPtr copy() const override { return nullptr; }
    void encodeLevels(QCborArray& levels) const override {}

private:
    const WebTemplatePageSegment& first() const { return *m_multiSegments.front(); }
    // Every member's change as one undo step.
    template <class F> void forEach(F&& apply);

    SegmentList m_multiSegments;
};

class WebTemplatePage;
using PagePtr = std::shared_ptr<WebTemplatePage>;
using PageList = std::vector<PagePtr>;

class WebTemplatePage : public Archivable, public std::enable_shared_from_this<WebTemplatePage>
{
public:
    static QString className() { return QStringLiteral("WebTemplatePage"); }

    WebTemplatePage();
    ~WebTemplatePage() override;
    WebTemplatePage(const WebTemplatePage&) = delete;
    WebTemplatePage& operator=(const WebTemplatePage&) = delete;

    // From a page dictionary of a template file; none with the reason when its
    // file name is not a plain file name.
    static PagePtr fromDictionary(const QVariantMap& dictionary, QString* error = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    QString filename() const { return m_filename; }
    // Refused (a beep, the old name kept) unless a plain file name; else with
    // undo and a change notice. False when refused.
    bool setFilename(const QString& filename);
    const SegmentList& segments() const { return m_segments; }
    void setSegments(SegmentList segments) { m_segments = std::move(segments); }
    void setUndoManager(UndoManager* manager) { m_undoManager = manager; }
    UndoManager* undoManager() const { return m_undoManager; }

    // The page's segments of one kind, same-named ones merged into groups.
    SegmentList settingSegments() const;
    SegmentList optionSegments() const;
    SegmentList camImageSegments() const;
    SegmentList pageRefSegments() const;
    static void addSegment(const SegmentPtr& segment, SegmentList& set);

    QDateTime lastChanged() const { return m_lastChanged; }
    bool isChanged() const { return m_lastChanged.isValid(); }
    void touchChangeDate() { m_lastChanged = QDateTime::currentDateTimeUtc(); }
    void clearChangeDate() { m_lastChanged = QDateTime(); }
    // Marks the page changed and queues WP_Changed, unless it is being built.
    void notifyChange();
    bool ownsSegment(const void* segment) const;

    QString generateOutput() const;
    QString lastGeneratedPath() const { return m_lastGeneratedPath; }
    // Writes the page file into the folder when due; the written path, or none.
    // What kept a due page from being written is added to `problems`.
    QStringList generateFilesAtPath(const QString& folder, bool forUpload,
                                    QStringList* problems = nullptr);

    PagePtr copy() const;

    QString archiveClassName() const override { return className(); }
    void encodeLevels(QCborArray& levels) const override;
    static std::shared_ptr<Archivable> decode(ArchiveDecoder& decoder);

private:
    SegmentList segmentsOfKind(const QString& kind) const;
    void startObserving();
    void segmentChanged(const Notification& notification);
    void segmentImageChanged(const Notification& notification);
    void transferHasCompleted(const Notification& notification);

    QString m_name;
    QString m_filename;
    SegmentList m_segments;
    QDateTime m_lastChanged;
    UndoManager* m_undoManager = nullptr;
    QString m_lastGeneratedPath;
    QDateTime m_generatedChange; // the change the last written file holds
    bool m_inCreation = false;
    IdlePoster m_changePoster;
    std::vector<ObserverToken> m_observers;
};

// Whether a delivery-completion notice names this path and reports success.
bool DeliveryCompletedWithoutError(const Notification& notification, const QString& path);

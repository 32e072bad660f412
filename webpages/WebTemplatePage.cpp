/*
 * Turns web pages made of ordered segments into files and tracks which pages still have to be
 * uploaded. Segments and pages are built from template dictionaries or decoded from an archive,
 * and editing goes through segment setters that post a notification. The page owning the segment
 * hears it, stamps its change date and passes the news on. Generation joins the output of the
 * segments and writes it to disk, and a matching delivery without error clears the change date
 * again. Segments of one kind sharing a name are presented as a single group whose setters reach
 * its members.
 */
#include "webpages/WebTemplatePage.h"

#include "pipeline/HXDeliverer.h"
#include "platform/Beep.h"
#include "platform/InfoDictionary.h"
#include "platform/Strings.h"
#include "platform/UndoManager.h"
#include "webpages/HTMLEntities.h"
#include "webpages/PropertyList.h"

#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Keys of a segment in an archive, distinct from the plain keys ("kind", "class") of a template
// dictionary. Encoding and decoding share them, so renaming one makes the entry in archives
// already saved go unread.
const QString KindKey = QStringLiteral("WPS_Kind");
const QString ClassKey = QStringLiteral("WPS_Class");
const QString NameKey = QStringLiteral("WPS_Name");
const QString KeyKey = QStringLiteral("WPS_Key");
const QString ValueKey = QStringLiteral("WPS_Value");
const QString ContentKey = QStringLiteral("WPS_Content");
const QString AltContentKey = QStringLiteral("WPS_AltContent");
const QString ImageNameKey = QStringLiteral("WPS_ImageName");
const QString EnabledKey = QStringLiteral("WPS_Enabled");
const QString EncodeKey = QStringLiteral("WPS_Encode");
const QString MinWidthKey = QStringLiteral("WPS_MinWidth");
const QString MaxWidthKey = QStringLiteral("WPS_MaxWidth");
const QString MinHeightKey = QStringLiteral("WPS_MinHeight");
const QString MaxHeightKey = QStringLiteral("WPS_MaxHeight");
const QString ImageOrderKey = QStringLiteral("WPS_ImageOrder");
const QString ImageWidthKey = QStringLiteral("WPS_ImageWidth");
const QString ImageHeightKey = QStringLiteral("WPS_ImageHeight");
const QString PageRefKey = QStringLiteral("WPS_PageRef");

// Archive keys of a page, kept stable for the same reason as the segment keys.
const QString PageNameKey = QStringLiteral("WP_Name");
const QString PageFilenameKey = QStringLiteral("WP_Filename");
const QString PageSegmentsKey = QStringLiteral("WP_Segments");
const QString PageChangedKey = QStringLiteral("WP_Changed");

// A text entry of a template file; anything else counts as missing.
QString stringEntry(const QVariantMap& dictionary, const QString& key)
{
    // The type is tested first because a QVariant would gladly turn a number into text. A null
    // result stands for "missing", so a present but empty text is returned as empty, not null.
    const QVariant v = dictionary.value(key);
    if (v.typeId() != QMetaType::QString) return QString();
    const QString text = v.toString();
    return text.isNull() ? QStringLiteral("") : text;
}

// Out-of-range values stick to the nearest limit instead of wrapping: 3000000000 becomes
// 2147483647.
qint32 clampToInt32(qint64 v)
{
    return qint32(std::clamp<qint64>(v, std::numeric_limits<qint32>::min(),
                                     std::numeric_limits<qint32>::max()));
}

// The fallback serves both for a missing key and for a value that yields no integer; a number too
// large for 32 bits is clamped, not replaced by the fallback.
qint32 integerEntry(const QVariantMap& dictionary, const QString& key, qint32 fallback)
{
    if (!dictionary.contains(key)) return fallback;
    const auto v = PropertyList::integerValue(dictionary.value(key));
    return v ? clampToInt32(*v) : fallback;
}

// No value lets the caller pick its own default for a missing key.
std::optional<bool> booleanEntry(const QVariantMap& dictionary, const QString& key)
{
    if (!dictionary.contains(key)) return std::nullopt;
    return PropertyList::booleanValue(dictionary.value(key));
}

// A stored text keeps telling "set but empty" from "not set".
QString readText(const DictReader& level, const QString& key)
{
    const auto v = level.string(key);
    if (!v) return QString();
    return v->isNull() ? QStringLiteral("") : *v;
}

// The archive counterpart of integerEntry, with the same fallback and clamping.
qint32 readInt32(const DictReader& level, const QString& key, qint32 fallback)
{
    const auto v = level.integer(key);
    return v ? clampToInt32(*v) : fallback;
}

// A null text is left out of the map, so readText gives null back; an empty one is written and
// comes back empty.
void insertText(QCborMap& map, const QString& key, const QString& text)
{
    if (!text.isNull()) map.insert(key, text);
}

// Replaces every occurrence of `key`, searching from the end of the text.
QString replaceFromEnd(QString text, const QString& key, const QString& replacement)
{
    // An empty key would match at every position, so it replaces nothing.
    if (key.isEmpty()) return text;
    // The search starts at the last position where the whole key still fits. The loop must stop
    // below zero, because lastIndexOf counts a negative start from the end of the text.
    qsizetype from = text.size() - key.size();
    while (from >= 0) {
        const qsizetype at = text.lastIndexOf(key, from);
        if (at < 0) break;
        text.replace(at, key.size(), replacement);
        // Stepping back by a full key length keeps the search clear of the text just inserted, so
        // a replacement containing the key is not expanded again: "aXbX" with X replaced by XX
        // gives "aXXbXX". Overlapping matches are taken from the right, so "aaa" with key "aa"
        // keeps its first a.
        from = at - key.size();
    }
    return text;
}

// QString's == treats null and empty as equal, but here null means "not set". Without the second
// test, setting an empty value over an unset one would be dropped as no change.
bool sameText(const QString& a, const QString& b)
{
    return a == b && a.isNull() == b.isNull();
}

} // namespace

// ---- Segment -----------------------------------------------------------------

SegmentPtr WebTemplatePageSegment::fromDictionary(const QVariantMap& dictionary)
{
    auto segment = std::make_shared<WebTemplatePageSegment>();
    WebTemplatePageSegment& s = *segment;
    s.m_kind = stringEntry(dictionary, QStringLiteral("kind"));
    s.m_dataClass = stringEntry(dictionary, QStringLiteral("class"));
    s.m_name = stringEntry(dictionary, QStringLiteral("name"));
    s.m_key = stringEntry(dictionary, QStringLiteral("key"));
    s.m_value = stringEntry(dictionary, QStringLiteral("value"));
    s.m_contents = stringEntry(dictionary, QStringLiteral("contents"));
    s.m_altContents = stringEntry(dictionary, QStringLiteral("alt_contents"));
    // Other missing texts stay null; the alternative contents become empty, so a switched-off
    // option without them yields nothing.
    if (s.m_altContents.isNull()) s.m_altContents = QStringLiteral("");
    // Segments that are not options are enabled whatever the dictionary says. An option without
    // the entry starts switched on, whereas decode takes the missing entry as off.
    s.m_enabled =
        !s.isOption() || booleanEntry(dictionary, QStringLiteral("enabled")).value_or(true);
    s.m_encodeEntities = booleanEntry(dictionary, QStringLiteral("encode")).value_or(true);
    // Limits and order are read for camera images and the page number for page references; other
    // kinds keep the member defaults, and encodeLevels leaves these entries out for them too.
    if (s.isCamImage()) {
        s.m_minWidth = integerEntry(dictionary, QStringLiteral("min_width"), DefaultMinSize);
        s.m_maxWidth = integerEntry(dictionary, QStringLiteral("max_width"), DefaultMaxSize);
        s.m_minHeight = integerEntry(dictionary, QStringLiteral("min_height"), DefaultMinSize);
        s.m_maxHeight = integerEntry(dictionary, QStringLiteral("max_height"), DefaultMaxSize);
        s.m_order = integerEntry(dictionary, QStringLiteral("order"), 0);
    }
    if (s.isPageRef()) s.m_pageRefNum = integerEntry(dictionary, QStringLiteral("pagenum"), 0);
    return segment;
}

// Stores the limits without adjusting the current size or posting a change; cameraImageTag applies
// them when the tag is made.
void WebTemplatePageSegment::setLimits(qint32 minWidth, qint32 maxWidth, qint32 minHeight,
                                       qint32 maxHeight)
{
    m_minWidth = minWidth;
    m_maxWidth = maxWidth;
    m_minHeight = minHeight;
    m_maxHeight = maxHeight;
}

// The segment itself is the sender, which is how the page recognizes its own segments.
void WebTemplatePageSegment::notifyChanged()
{
    NotificationCenter::defaultCenter().post(WebNotify::SegmentChanged, this);
}

// Setters call this before they change the field, with the old value captured in `reverse`. The
// reverse runs the setter again, so undoing posts the change notification and registers an undo of
// its own.
void WebTemplatePageSegment::registerUndo(std::function<void(WebTemplatePageSegment&)> reverse,
                                          const QString& actionName)
{
    if (!m_undoManager) return;
    // The undo entry holds the segment weakly: it does not keep a removed segment alive, and does
    // nothing once the segment is gone. This needs a segment owned by a shared_ptr.
    std::weak_ptr<WebTemplatePageSegment> weak = weak_from_this();
    m_undoManager->registerUndo(this, [weak, reverse = std::move(reverse)] {
        if (auto segment = weak.lock()) reverse(*segment);
    });
    m_undoManager->setActionName(actionName);
}

void WebTemplatePageSegment::setValue(const QString& value)
{
    // An unchanged value leaves neither an undo step nor a change notification, so the page is not
    // marked for upload needlessly.
    if (sameText(value, m_value)) return;
    const QString old = m_value;
    registerUndo([old](WebTemplatePageSegment& s) { s.setValue(old); },
                 Strings::localized(QStringLiteral("UNDO_PAGE_VALUE")).arg(name()));
    m_value = value;
    notifyChanged();
}

void WebTemplatePageSegment::setEnabled(bool enabled)
{
    // Forcing the state to true for non-options keeps the rule set at loading: a segment that is
    // not an option cannot be switched off.
    const bool state = isOption() ? enabled : true;
    if (state == m_enabled) return;
    const bool old = m_enabled;
    registerUndo([old](WebTemplatePageSegment& s) { s.setEnabledObject(old); },
                 Strings::localized(QStringLiteral("UNDO_PAGE_OPTION_STATE")));
    m_enabled = state;
    notifyChanged();
}

void WebTemplatePageSegment::setEncodeEntities(bool encode)
{
    if (encode == m_encodeEntities) return;
    const bool old = m_encodeEntities;
    registerUndo([old](WebTemplatePageSegment& s) { s.setEncodeEntitiesObject(old); },
                 Strings::localized(QStringLiteral("UNDO_PAGE_VALUE")).arg(name()));
    m_encodeEntities = encode;
    notifyChanged();
}

// Unlike setValue this registers no undo; it still posts the change.
void WebTemplatePageSegment::setImageName(const QString& name)
{
    if (sameText(name, m_imageName)) return;
    m_imageName = name;
    notifyChanged();
}

// Fits a size into the limits, width first. With maxima of 320 by 200, a 640 by 480 image is first
// scaled to 320 by 240 and then cut to 320 by 200, so the height limit does not keep the
// proportions. The minima come last and win over a smaller maximum.
QSize WebTemplatePageSegment::limitedSize(const QSizeF& size, qint32 minWidth, qint32 maxWidth,
                                          qint32 minHeight, qint32 maxHeight)
{
    float w = float(size.width());
    float h = float(size.height());
    // A NaN would slip through the comparisons below, so a size that is not finite counts as 0 by
    // 0 and ends up raised to the minima.
    if (!std::isfinite(w) || !std::isfinite(h)) w = h = 0;
    if (w > float(maxWidth)) {
        h = std::trunc(float(maxWidth) * (h / w));
        w = float(maxWidth);
    }
    if (h > float(maxHeight)) h = float(maxHeight);
    if (w < float(minWidth)) w = float(minWidth);
    if (h < float(minHeight)) h = float(minHeight);
    // The clamp works in double because float cannot hold 2147483647 exactly; it rounds up to
    // 2147483648, and converting that to a 32-bit integer would be undefined.
    const auto toInt = [](float v) {
        return qint32(std::clamp<double>(std::trunc(v), std::numeric_limits<qint32>::min(),
                                         std::numeric_limits<qint32>::max()));
    };
    return QSize(toInt(w), toInt(h));
}

void WebTemplatePageSegment::setImageSize(const QSizeF& size)
{
    // The comparison uses the limited size, so two requests that end at the same limits cause one
    // change at most. No undo is registered.
    const QSize limited = limitedSize(size, m_minWidth, m_maxWidth, m_minHeight, m_maxHeight);
    if (limited.width() == m_imageWidth && limited.height() == m_imageHeight) return;
    m_imageWidth = limited.width();
    m_imageHeight = limited.height();
    notifyChanged();
}

// The page number is an index from 0: number 2 takes the third file name. A number outside the
// list leaves the value alone. Going through setValue brings undo and the change notification with
// it.
void WebTemplatePageSegment::setPageRefFromArray(const QStringList& fileNames)
{
    if (!isPageRef()) return;
    const qint32 number = pageRefNum();
    if (number >= 0 && number < fileNames.size()) setValue(fileNames.at(number));
}

// Order decides first, then the name regardless of case. Attic and Back, both of order 0, come
// before Front of order 1.
bool WebTemplatePageSegment::lessThan(const WebTemplatePageSegment& other) const
{
    if (order() != other.order()) return order() < other.order();
    return name().compare(other.name(), Qt::CaseInsensitive) < 0;
}

// Carries `userInfo` unchanged to the owning page, which posts it on as its own image
// notification.
void WebTemplatePageSegment::postImageChanged(const QVariantMap& userInfo)
{
    NotificationCenter::defaultCenter().post(WebNotify::SegmentImageChanged, this, userInfo);
}

QString WebTemplatePageSegment::moviePluginPage()
{
    return InfoDictionary::value(QStringLiteral("MoviePluginPage")).toString();
}

// Builds the tag for a camera image, as an embedded movie when the name ends in "mov" in any case,
// else as a plain image. The texts put into attribute values are encoded so that a quote in a name
// cannot end the attribute.
QString WebTemplatePageSegment::cameraImageTag()
{
    // setLimits may have changed the limits since the size was set, so the size is limited again
    // and stored. This posts no notification, so generating a page does not mark it changed.
    const QSize limited = limitedSize(QSizeF(m_imageWidth, m_imageHeight), m_minWidth, m_maxWidth,
                                      m_minHeight, m_maxHeight);
    m_imageWidth = limited.width();
    m_imageHeight = limited.height();
    QString tag;
    int extraHeight = 0;
    if (QFileInfo(m_imageName).suffix().toLower() == QLatin1String("mov")) {
        tag = QStringLiteral("<embed type=\"video/quicktime\" pluginspage=\"") +
              HTMLEncodeAttribute(moviePluginPage()) + QStringLiteral("\" ");
        // The movie controller takes 16 more pixels and is shown if they fit the maximum height.
        // With a maximum of 240, a height of 224 gets the controller and a total of 240, while 230
        // goes without it. The sum is made in 64 bits so that it cannot overflow.
        if (qint64(m_imageHeight) + 16 > m_maxHeight) {
            tag += QStringLiteral("controller=\"false\"");
        } else {
            tag += QStringLiteral("controller=\"true\"");
            extraHeight = 16;
        }
        tag += QStringLiteral(" autoplay=\"true\" cache=\"false\" scale=\"tofit\" loop=\"true\" "
                              "name=\"");
    } else {
        tag = QStringLiteral("<IMG alt=\"\" border=\"0\" name=\"");
    }
    tag += HTMLEncodeAttribute(m_name) + QStringLiteral("\" src=\"") +
           HTMLEncodeAttribute(m_imageName) + QStringLiteral("\" ");
    tag += QStringLiteral("width=\"%1\" height=\"%2\" ")
               .arg(m_imageWidth)
               .arg(qint64(m_imageHeight) + extraHeight);
    // For a camera image the contents go inside the tag as further attributes, without encoding.
    tag += m_contents + QStringLiteral(">");
    return tag;
}

// A disabled segment gives its alternative contents; otherwise the key is replaced inside the
// contents. "Hello NAME" with key NAME and value Ann gives "Hello Ann".
QString WebTemplatePageSegment::generateOutput()
{
    if (!m_enabled) return m_altContents.isNull() ? QStringLiteral("") : m_altContents;
    if (isCamImage()) return cameraImageTag();
    QString out = m_contents.isNull() ? QStringLiteral("") : m_contents;
    // An unset value leaves the key standing in the output, while an empty value removes it.
    if (m_key.isEmpty() || m_value.isNull()) return out;
    // Encoding applies to the text class alone; values of other classes go in as they are, so
    // markup in them survives.
    const bool encode = m_dataClass == SegmentClass::Text && m_encodeEntities;
    return replaceFromEnd(out, m_key, encode ? HTMLEncodeEntities(m_value) : m_value);
}

// Fields are copied directly rather than through setters, so no notification or undo arises. The
// undo manager is not carried over. A field added to the class must be added here and in the
// archive methods as well.
SegmentPtr WebTemplatePageSegment::copy() const
{
    auto other = std::make_shared<WebTemplatePageSegment>();
    other->m_kind = m_kind;
    other->m_dataClass = m_dataClass;
    other->m_name = m_name;
    other->m_key = m_key;
    other->m_value = m_value;
    other->m_contents = m_contents;
    other->m_altContents = m_altContents;
    other->m_imageName = m_imageName;
    other->m_enabled = m_enabled;
    other->m_encodeEntities = m_encodeEntities;
    other->m_imageWidth = m_imageWidth;
    other->m_imageHeight = m_imageHeight;
    other->m_minWidth = m_minWidth;
    other->m_maxWidth = m_maxWidth;
    other->m_minHeight = m_minHeight;
    other->m_maxHeight = m_maxHeight;
    other->m_order = m_order;
    other->m_pageRefNum = m_pageRefNum;
    return other;
}

void WebTemplatePageSegment::encodeLevels(QCborArray& levels) const
{
    QCborMap map;
    insertText(map, KindKey, m_kind);
    insertText(map, ClassKey, m_dataClass);
    insertText(map, NameKey, m_name);
    insertText(map, KeyKey, m_key);
    insertText(map, ValueKey, m_value);
    insertText(map, ContentKey, m_contents);
    insertText(map, AltContentKey, m_altContents);
    insertText(map, ImageNameKey, m_imageName);
    map.insert(EnabledKey, m_enabled);
    map.insert(EncodeKey, m_encodeEntities);
    if (isCamImage()) {
        map.insert(MinWidthKey, m_minWidth);
        map.insert(MaxWidthKey, m_maxWidth);
        map.insert(MinHeightKey, m_minHeight);
        map.insert(MaxHeightKey, m_maxHeight);
        map.insert(ImageOrderKey, m_order);
        map.insert(ImageWidthKey, m_imageWidth);
        map.insert(ImageHeightKey, m_imageHeight);
    }
    if (isPageRef()) map.insert(PageRefKey, m_pageRefNum);
    levels.append(map);
}

std::shared_ptr<Archivable> WebTemplatePageSegment::decode(ArchiveDecoder& decoder)
{
    const DictReader level = decoder.nextLevel();
    if (decoder.reader().failed()) return nullptr;
    auto segment = std::make_shared<WebTemplatePageSegment>();
    WebTemplatePageSegment& s = *segment;
    s.m_kind = readText(level, KindKey);
    s.m_dataClass = readText(level, ClassKey);
    s.m_name = readText(level, NameKey);
    s.m_key = readText(level, KeyKey);
    s.m_value = readText(level, ValueKey);
    s.m_contents = readText(level, ContentKey);
    s.m_altContents = readText(level, AltContentKey);
    s.m_imageName = readText(level, ImageNameKey);
    // An option missing its state in the archive is off; encodeLevels writes the state every time.
    s.m_enabled = !s.isOption() || level.boolean(EnabledKey).value_or(false);
    s.m_encodeEntities = level.boolean(EncodeKey).value_or(true);
    if (s.isCamImage()) {
        s.m_minWidth = readInt32(level, MinWidthKey, DefaultMinSize);
        s.m_maxWidth = readInt32(level, MaxWidthKey, DefaultMaxSize);
        s.m_minHeight = readInt32(level, MinHeightKey, DefaultMinSize);
        s.m_maxHeight = readInt32(level, MaxHeightKey, DefaultMaxSize);
        s.m_order = readInt32(level, ImageOrderKey, 0);
        s.m_imageWidth = readInt32(level, ImageWidthKey, 0);
        s.m_imageHeight = readInt32(level, ImageHeightKey, 0);
    }
    if (s.isPageRef()) s.m_pageRefNum = readInt32(level, PageRefKey, 0);
    // Failures during the reads above are caught here together, so a half-read segment is not
    // handed out.
    if (decoder.reader().failed()) return nullptr;
    return segment;
}

// ---- Group -------------------------------------------------------------------

WebTemplatePageSegmentGroup::WebTemplatePageSegmentGroup(SegmentList members)
    : m_multiSegments(std::move(members))
{
}

// Wraps the members' undo steps in one undo group, so that one edit of the group is undone in one
// go. The group must have at least one member, since the undo manager comes from the first.
template <class F> void WebTemplatePageSegmentGroup::forEach(F&& apply)
{
    UndoManager* undo = first().undoManager();
    if (undo) undo->beginUndoGrouping();
    for (const auto& member : m_multiSegments)
        apply(*member);
    if (undo) undo->endUndoGrouping();
}

void WebTemplatePageSegmentGroup::setValue(const QString& value)
{
    forEach([&](WebTemplatePageSegment& s) { s.setValue(value); });
}

void WebTemplatePageSegmentGroup::setEnabled(bool enabled)
{
    forEach([&](WebTemplatePageSegment& s) { s.setEnabled(enabled); });
}

void WebTemplatePageSegmentGroup::setEncodeEntities(bool encode)
{
    forEach([&](WebTemplatePageSegment& s) { s.setEncodeEntities(encode); });
}

// Needs no undo grouping, as the members register no undo for image names; the same holds for
// sizes.
void WebTemplatePageSegmentGroup::setImageName(const QString& name)
{
    for (const auto& member : m_multiSegments)
        member->setImageName(name);
}

void WebTemplatePageSegmentGroup::setImageSize(const QSizeF& size)
{
    for (const auto& member : m_multiSegments)
        member->setImageSize(size);
}

// Members register their own undo, so they need the manager as well as the group.
void WebTemplatePageSegmentGroup::setUndoManager(UndoManager* manager)
{
    WebTemplatePageSegment::setUndoManager(manager);
    for (const auto& member : m_multiSegments)
        member->setUndoManager(manager);
}

// One member speaks for the group, so the page posts one image notification instead of one per
// member.
void WebTemplatePageSegmentGroup::postImageChanged(const QVariantMap& userInfo)
{
    // The page knows its own segments, not the group.
    m_multiSegments.front()->postImageChanged(userInfo);
}

// ---- Page --------------------------------------------------------------------

bool DeliveryCompletedWithoutError(const Notification& notification, const QString& path)
{
    // An empty path means nothing has been generated yet and matches no delivery, even one that
    // carries no path.
    if (path.isEmpty() || notification.userInfo.value(FilePathKey).toString() != path) return false;
    bool ok = false;
    const qint64 code = notification.userInfo.value(DelivererErrorKey).toLongLong(&ok);
    // A missing or unreadable error code counts as a failed delivery, so the page stays due for
    // upload.
    return ok && code == 0;
}

WebTemplatePage::WebTemplatePage() = default;

WebTemplatePage::~WebTemplatePage() = default;

// Builds a page marked as changed, so the first upload run includes it. The file name is checked
// here because it is later joined to the output folder; `error` may be null.
PagePtr WebTemplatePage::fromDictionary(const QVariantMap& dictionary, QString* error)
{
    auto page = std::make_shared<WebTemplatePage>();
    page->m_inCreation = true;
    page->m_name = stringEntry(dictionary, QStringLiteral("name"));
    page->m_filename = stringEntry(dictionary, QStringLiteral("filename"));
    if (!IsPlainFileName(page->m_filename)) {
        if (error)
            *error = QStringLiteral("the page \"%1\" has the file name \"%2\", which is not a "
                                    "plain file name")
                         .arg(page->m_name, page->m_filename);
        return nullptr;
    }
    // Entries that are not dictionaries are skipped; the rest keep their order, which is the order
    // of the output.
    for (const QVariant& item : dictionary.value(QStringLiteral("segments")).toList())
        if (item.typeId() == QMetaType::QVariantMap)
            page->m_segments.push_back(WebTemplatePageSegment::fromDictionary(item.toMap()));
    page->touchChangeDate();
    page->startObserving();
    page->m_inCreation = false;
    return page;
}

// The callbacks hold the bare page pointer, so the tokens are kept in the page itself. Clearing
// them first keeps a second call from handling events twice.
void WebTemplatePage::startObserving()
{
    auto& center = NotificationCenter::defaultCenter();
    m_observers.clear();
    m_observers.push_back(center.addObserver(WebNotify::SegmentChanged, nullptr,
                                             [this](const Notification& n) { segmentChanged(n); }));
    m_observers.push_back(
        center.addObserver(WebNotify::SegmentImageChanged, nullptr,
                           [this](const Notification& n) { segmentImageChanged(n); }));
    m_observers.push_back(
        center.addObserver(DelivererCompletedNotification, nullptr,
                           [this](const Notification& n) { transferHasCompleted(n); }));
}

// Compares addresses without dereferencing the sender, so any object, or null, may be passed.
bool WebTemplatePage::ownsSegment(const void* segment) const
{
    return segment && std::any_of(m_segments.begin(), m_segments.end(),
                                  [segment](const SegmentPtr& s) { return s.get() == segment; });
}

void WebTemplatePage::segmentChanged(const Notification& notification)
{
    if (ownsSegment(notification.object)) notifyChange();
}

// Stamps the page but posts right away with the details of the event, where segmentChanged goes
// through the change poster, which is given none.
void WebTemplatePage::segmentImageChanged(const Notification& notification)
{
    if (!ownsSegment(notification.object)) return;
    if (!m_inCreation) touchChangeDate();
    NotificationCenter::defaultCenter().post(WebNotify::PageImageChanged, this,
                                             notification.userInfo);
}

void WebTemplatePage::transferHasCompleted(const Notification& notification)
{
    // A change made while the file was on its way is still to be sent.
    if (DeliveryCompletedWithoutError(notification, m_lastGeneratedPath) &&
        m_lastChanged == m_generatedChange)
        clearChangeDate();
}

// The date is set at once, so an upload run started before the notification goes out already sees
// the page as changed.
void WebTemplatePage::notifyChange()
{
    if (m_inCreation) return;
    touchChangeDate();
    m_changePoster.post(WebNotify::PageChanged, this);
}

// Setting the present name again succeeds without an undo step or a change. The undo entry holds
// the page weakly and comes back through this method, so the old name is checked again too.
bool WebTemplatePage::setFilename(const QString& filename)
{
    if (!IsPlainFileName(filename)) {
        Beep::beep();
        return false;
    }
    if (filename == m_filename) return true;
    if (m_undoManager) {
        std::weak_ptr<WebTemplatePage> weak = weak_from_this();
        const QString old = m_filename;
        m_undoManager->registerUndo(this, [weak, old] {
            if (auto page = weak.lock()) page->setFilename(old);
        });
    }
    m_filename = filename;
    notifyChange();
    if (m_undoManager)
        m_undoManager->setActionName(Strings::localized(QStringLiteral("UNDO_PAGE_FILENAME")));
    return true;
}

// The list is made anew, but it and its groups share the page's segments, so edits through it
// reach the page.
SegmentList WebTemplatePage::segmentsOfKind(const QString& kind) const
{
    SegmentList set;
    for (const auto& segment : m_segments)
        if (segment->kind() == kind) addSegment(segment, set);
    return set;
}

// Merges segments with the same name: A, B, A becomes a group of both A in first place, then B.
// Unnamed segments stay separate, as an empty name says nothing about belonging together.
void WebTemplatePage::addSegment(const SegmentPtr& segment, SegmentList& set)
{
    const QString name = segment->name();
    if (!name.isEmpty()) {
        for (auto& entry : set) {
            if (entry->name() != name) continue;
            if (auto* group = dynamic_cast<WebTemplatePageSegmentGroup*>(entry.get())) {
                group->addSegment(segment);
            } else {
                // The group takes over the place of the first segment, so the list keeps its
                // order; a third segment of that name then joins the group above.
                entry = std::make_shared<WebTemplatePageSegmentGroup>(SegmentList{entry, segment});
            }
            return;
        }
    }
    set.push_back(segment);
}

SegmentList WebTemplatePage::settingSegments() const
{
    return segmentsOfKind(SegmentKind::Setting);
}

SegmentList WebTemplatePage::optionSegments() const
{
    return segmentsOfKind(SegmentKind::Option);
}

// Sorting comes after the grouping, so a group moves as one entry. The stable sort keeps page
// order among equal entries.
SegmentList WebTemplatePage::camImageSegments() const
{
    SegmentList set = segmentsOfKind(SegmentKind::CamImage);
    std::stable_sort(set.begin(), set.end(),
                     [](const SegmentPtr& a, const SegmentPtr& b) { return a->lessThan(*b); });
    return set;
}

SegmentList WebTemplatePage::pageRefSegments() const
{
    return segmentsOfKind(SegmentKind::PageRef);
}

// Const for the page, yet camera segments may store their newly limited size while producing their
// tag.
QString WebTemplatePage::generateOutput() const
{
    QString out;
    for (const auto& segment : m_segments)
        out += segment->generateOutput();
    return out;
}

// An empty result means either nothing was due or the writing failed; only the latter adds to
// `problems`, which may be null. A preview writes unchanged pages too.
QStringList WebTemplatePage::generateFilesAtPath(const QString& folder, bool forUpload,
                                                 QStringList* problems)
{
    if (forUpload && !isChanged()) return {};
    // Checked again because decode accepts an archive without a file name.
    if (!IsPlainFileName(m_filename)) {
        if (problems)
            problems->append(Strings::localized(QStringLiteral("LOG_PAGE_BAD_FILENAME"))
                                 .arg(m_name, m_filename));
        return {};
    }
    const QString path = folder + QLatin1Char('/') + m_filename;
    m_lastGeneratedPath = path;
    // Records which state of the page this file holds. If the page is edited before the delivery
    // ends, the dates differ and transferHasCompleted leaves it marked as changed.
    m_generatedChange = m_lastChanged;
    QSaveFile file(path);
    const QByteArray bytes = generateOutput().toUtf8();
    // QSaveFile replaces the target at commit, so a failed open or a short write leaves an earlier
    // file intact. Commit must come last, after the full length is confirmed.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (problems)
            problems->append(Strings::localized(QStringLiteral("LOG_PAGE_NOT_WRITTEN"))
                                 .arg(m_filename, file.errorString()));
        return {};
    }
    return {path};
}

// The copy owns new segments and is marked changed. It takes neither the undo manager nor the last
// generated path, so a delivery of the source page's file does not clear the copy's date.
PagePtr WebTemplatePage::copy() const
{
    auto other = std::make_shared<WebTemplatePage>();
    other->m_name = m_name;
    other->m_filename = m_filename;
    for (const auto& segment : m_segments)
        if (auto s = segment->copy()) other->m_segments.push_back(std::move(s));
    other->touchChangeDate();
    other->startObserving();
    return other;
}

void WebTemplatePage::encodeLevels(QCborArray& levels) const
{
    QCborMap map;
    insertText(map, PageNameKey, m_name);
    insertText(map, PageFilenameKey, m_filename);
    if (!m_segments.empty()) map.insert(PageSegmentsKey, Archive::encodeObjectList(m_segments));
    // No date means unchanged, so an archived page remembers whether it still had to be uploaded.
    if (m_lastChanged.isValid()) map.insert(PageChangedKey, Archive::encodeDate(m_lastChanged));
    levels.append(map);
}

std::shared_ptr<Archivable> WebTemplatePage::decode(ArchiveDecoder& decoder)
{
    const DictReader level = decoder.nextLevel();
    if (decoder.reader().failed()) return nullptr;
    auto page = std::make_shared<WebTemplatePage>();
    page->m_inCreation = true;
    page->m_name = readText(level, PageNameKey);
    page->m_filename = readText(level, PageFilenameKey);
    // A missing file name is accepted, but one that is present must be plain. The message quotes
    // at most 80 characters of it.
    if (level.has(PageFilenameKey) && !IsPlainFileName(page->m_filename)) {
        decoder.reader().fail(
            QStringLiteral("WebTemplatePage: the file name \"%1\" is not a plain file name")
                .arg(page->m_filename.left(80)));
        return nullptr;
    }
    if (auto segments = level.objectList<WebTemplatePageSegment>(PageSegmentsKey))
        page->m_segments = std::move(*segments);
    // The stored date is taken over as it is; touching it here would make every restored page due
    // for upload.
    if (auto changed = level.date(PageChangedKey)) page->m_lastChanged = *changed;
    if (decoder.reader().failed()) return nullptr;
    page->startObserving();
    page->m_inCreation = false;
    return page;
}

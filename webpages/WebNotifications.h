#pragma once
// The change notices of templates, pages and segments, and the check of the
// file names they write. A notice's object is the changed item.

#include <QString>
#include <memory>

namespace WebNotify {
// Posted at once by a segment whose value, state, flag, image name or size changed.
inline const QString SegmentChanged = QStringLiteral("WPS_Changed");
// Posted at once by the image editor; user information below.
inline const QString SegmentImageChanged = QStringLiteral("WPS_ImageChanged");
// Posted when idle by a page that changed.
inline const QString PageChanged = QStringLiteral("WP_Changed");
// Posted at once by a page, passing on its segment's image change.
inline const QString PageImageChanged = QStringLiteral("WP_ImageChanged");
// Posted when idle by a template one of whose pages changed.
inline const QString TemplateChanged = QStringLiteral("WT_Changed");

// User information of the image changes: the template image's old name, its
// new name, and the new bytes.
inline const QString ImageNameKey = QStringLiteral("name");
inline const QString ImageNewNameKey = QStringLiteral("newname");
inline const QString ImageDataKey = QStringLiteral("data");
} // namespace WebNotify

// A page's or an image's file name is written into the output folder as it
// stands, so it must be one plain path component: not empty, not "." or "..",
// no "/" and no NUL.
bool IsPlainFileName(const QString& name);

// Posts a notice when the event loop is next idle; further requests before then
// are folded into that one. Nothing is posted once the poster is gone.
class IdlePoster
{
public:
    IdlePoster();
    ~IdlePoster();
    IdlePoster(const IdlePoster&) = delete;
    IdlePoster& operator=(const IdlePoster&) = delete;

    void post(const QString& name, const void* object);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

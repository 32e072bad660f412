#pragma once
// One item on the overlay canvas: a text, the date, the time, a graphic, a
// motion-sensor area or the captured picture itself. Rectangles are y-up
// canvas points; the object never owns its canvas.

#include "media/MotionUtilities.h"
#include "overlay/OverlayTypes.h"
#include "platform/Archive.h"
#include "platform/NotificationCenter.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

class OverlayView;
class QPainter;

// The attributes of a text kind; uniform over the whole text.
struct TextAttributes
{
    QFont font;
    QColor foreground;
    qint32 alignment = 0; // 0 left, 1 right, 2 centred
    bool underline = false;

    bool operator==(const TextAttributes& other) const = default;
    // The font as drawn and measured: the underline applied to a copy.
    QFont drawingFont() const;
};

class OverlayViewObject : public Archivable, public std::enable_shared_from_this<OverlayViewObject>
{
public:
    static constexpr qreal FrameOutset = 4;
    static constexpr float MinimumScaleFactor = 0.2f;
    // No lower bound is specified above; this one keeps the scale fit short.
    static constexpr float MaximumScaleFactor = 100.0f;
    static constexpr qreal MaximumFontSize = 1000;

    enum PathMode : qint32
    {
        PathModeEmbedded = -1,
        PathModeFile = 0,
        PathModeURL = 1
    };

    // The designated initializer: the kind's defaults, centred on `point`.
    // `canvas` may be none. Only kinds OverlayKind::isKnown() accepts are made.
    static std::shared_ptr<OverlayViewObject> create(const QPointF& point, quint32 kind,
                                                     OverlayView* canvas);
    ~OverlayViewObject() override;

    // The clock of date and time texts; none restores the system clock.
    static void setClock(std::function<QDateTime()> clock);
    static QDateTime now();

    OverlayView* parentView() const;
    void setParentView(OverlayView* canvas);

    QRectF frame() const { return m_frame; }
    void setFrame(const QRectF& frame);
    QRectF bounds() const { return m_bounds; }
    void setBounds(const QRectF& bounds);

    quint32 objectType() const { return m_objectType; }
    void setObjectType(quint32 kind) { m_objectType = kind; }
    QString objectText() const { return m_objectText; }
    void setObjectText(const QString& text) { m_objectText = text; }
    const std::optional<TextAttributes>& textAttribs() const { return m_textAttribs; }
    void setTextAttribs(std::optional<TextAttributes> attributes)
    {
        m_textAttribs = std::move(attributes);
    }
    qint32 textAlignment() const { return m_textAlignment; }
    void setTextAlignment(qint32 alignment);
    QImage objectImage() const { return m_objectImage; }
    void setObjectImage(const QImage& picture) { m_objectImage = picture; }

    bool selected() const { return m_selected; }
    void setSelected(bool selected);
    bool isInEditMode() const { return m_inEditMode; }
    void setInEditMode(bool editing) { m_inEditMode = editing; }

    bool foregroundColorFlag() const { return m_foregroundColorFlag; }
    void setForegroundColorFlag(bool on) { m_foregroundColorFlag = on; }
    bool dropshadowColorFlag() const { return m_dropshadowColorFlag; }
    void setDropshadowColorFlag(bool on) { m_dropshadowColorFlag = on; }
    bool backgroundColorFlag() const { return m_backgroundColorFlag; }
    void setBackgroundColorFlag(bool on) { m_backgroundColorFlag = on; }
    // An invalid colour stands for none.
    QColor foregroundColor() const;
    void setForegroundColor(const QColor& color);
    QColor dropshadowColor() const;
    void setDropshadowColor(const QColor& color);
    QColor backgroundColor() const;
    void setBackgroundColor(const QColor& color);

    float opacity() const { return m_opacity; }
    void setOpacity(float opacity);
    bool dynamicUpdate() const { return m_dynamicUpdate; }
    void setDynamicUpdate(bool on);
    float scaleFactor() const { return m_scaleFactor; }
    void setScaleFactor(float factor);
    bool scalable() const { return m_scalable; }
    void setScalable(bool on);
    bool imageWasResized() const { return m_imageWasResized; }
    float sensitivity() const { return m_sensitivity; }
    void setSensitivity(float sensitivity);
    float noise() const { return m_noise; }
    void setNoise(float noise);
    // A sensor keeps one reference for the sensor check that may trigger an
    // upload and one for the live preview, so neither uses up the other's.
    enum class MotionReference
    {
        Trigger,
        Display
    };
    const PackedBitmap* referenceBitmap(MotionReference which = MotionReference::Trigger) const;
    void setReferenceBitmap(std::shared_ptr<const PackedBitmap> bitmap,
                            MotionReference which = MotionReference::Trigger);
    bool motionDetected() const { return m_motionDetected; }
    void setMotionDetected(bool on) { m_motionDetected = on; }
    qint32 tag() const { return m_tagValue; }
    void setTag(qint32 tag) { m_tagValue = tag; }
    qint32 formatStyle() const { return m_formatStyle; }
    void setFormatStyle(qint32 style) { m_formatStyle = style; }
    // The font of the text attributes; the application font without them.
    QFont font() const;
    bool hasFont() const { return m_textAttribs.has_value(); }
    bool objectUnderline() const { return m_textAttribs && m_textAttribs->underline; }
    void setFont(const QFont& font);
    void setObjectUnderline(bool on);

    // Attribute access by index: 1 foreground, 2 drop shadow, 3 background.
    QColor getAttributeColor(qint32 index) const;
    void setAttributeColor(qint32 index, const QColor& color);
    bool getAttributeFlag(qint32 index) const;
    void setAttributeFlag(qint32 index, bool on);

    // Drawing and content.
    QSizeF requiredSize() const;
    void setNeedsDisplay() const;
    // Draws into a painter on a device of the canvas's size (y down).
    void draw(QPainter& painter) const;
    void tickle();
    void refreshSize();
    void scaleToFitParentBounds();
    void assertParentBounds();

    // Geometry. The undoable bounds changes take rectangle text, so that undo
    // and redo run through the same call ("UNDO_OVERLAY_MOVE", "UNDO_OVERLAY_RESIZE").
    void setPositionFromString(const QString& rect);
    void setBoundsFromString(const QString& rect);
    // A plain move while dragging: the origin moves by `delta` and is rounded
    // to whole points, the size is kept; the object stays inside the canvas.
    void moveBy(const QPointF& delta);
    // An undoable move by an offset, kept inside the canvas; (0, 0) does nothing.
    void nudgeHorizontal(qreal dx, qreal dy);
    void centerHorizontal();
    void centerVertical();

    // Knobs 1 to 8 on the frame: 1 lower left, 2 lower middle, 3 lower right,
    // 4 left middle, 5 right middle, 6 upper left, 7 upper middle, 8 upper right.
    static constexpr qreal KnobHitSize = 8;
    // A knob drag keeps the frame at least this large (bounds at least 1 x 1).
    static constexpr qreal MinimumFrameSide = 9;
    static int flipKnob(int knob, bool horizontal);
    QPointF knobPosition(int knob) const;
    // Bit (1 << k) set when knob k is shown: all for a sensor and a graphic
    // that is not scalable, none for objects whose size follows their content.
    qint32 knobMask() const;
    int knobUnderPoint(const QPointF& point) const;
    bool hitTest(const QPointF& point) const;
    // Resizes by dragging `knob` to `point`; answers the knob dragged from now on,
    // the mirrored one when the frame was dragged inside out.
    int resizeByMovingKnob(int knob, const QPointF& point);
    // The frame outset by 1 point, by 5 when selected.
    QRectF visibleFrame() const;
    QRectF encapsulatingFrame() const { return visibleFrame(); }
    void drawHandles(QPainter& painter) const;
    void drawHandleAtPoint(QPainter& painter, const QPointF& point) const;

    // What a double click asks of the editor; beeps for the kinds without an action.
    enum class DoubleClick
    {
        Nothing,
        EditText,
        ChooseFile,
        ChooseSite
    };
    DoubleClick doubleClicked();
    // The site dictionary of the path chooser for the graphic's URL, escaped.
    QVariantMap chooserSite() const;
    // The path chooser's answer for this graphic (undoable, through the canvas).
    void pathChooserSheetComplete(int code, const QString& path, const QString& server,
                                  const QString& user, const QString& password);

    // In-place editing of a TEXT object; the canvas's editor widget shows the
    // text meanwhile. One edit is one undo step ("UNDO_OVERLAY_TEXT").
    bool beginTextEditing();
    // The editor's text and frame (model coordinates) after a change; answers
    // the frame the object takes, whose top edge stays where it was.
    QRectF textDidChange(const QString& editorText, const QRectF& editorFrame);
    void textDidEndEditing(const QString& text);
    // The editor's text while editing, else the stored text.
    QString currentText() const { return m_inEditMode ? m_editText : m_objectText; }
    // The smallest size of the editor: "WW" in the object's font.
    QSizeF minimumEditSize() const;
    // Undoable replacement of the text, used by undo, redo and scripting.
    void undoTextEdit(const QString& text);

    // Scripting: the keys, read and written with the guards by kind.
    static const QStringList& kvcKeys();
    QVariant scriptValue(const QString& key) const;
    // Answers whether the write was applied.
    bool setScriptValue(const QString& key, const QVariant& value);
    // The index among the overlay stage's objects; none once removed.
    std::optional<int> objectSpecifier() const;

    // Graphics.
    void setImage(const QImage& picture);
    void setImageByPath(const QString& pathOrURL);
    qint32 pathMode() const { return m_pathMode; }
    void setPathMode(qint32 mode);
    // Never holds a password; see URLPasswordStore.
    QUrl imageFileURL() const { return m_imageFileURL; }
    void setImageFileURL(const QUrl& url);
    QString pathString() const;
    void refreshImage();
    void imageRetrieved(const QImage& picture);

    // A sensor forgets its reference; its next test starts afresh.
    void resetSensor();
    void onlineOrActiveStateChanged(const Notification& notification);

    // The sensor's motion threshold: width × height × 3 × sensitivity, truncated.
    qint32 motionThreshold() const;

    QString archiveClassName() const override { return QStringLiteral("OverlayViewObject"); }
    void encodeLevels(QCborArray& levels) const override;
    QCborMap dictRepresentation() const;
    // The keys an object's dictionary may hold.
    static const QStringList& archiveKeys();
    static std::shared_ptr<Archivable> decode(ArchiveDecoder& decoder);
    // Applies an archive dictionary; a value of a wrong type or out of every
    // sane range fails the reader.
    void initWithRepresentation(const DictReader& dict);

    // The system font at the standard size: the font of new text objects.
    static QFont defaultFont();
    // The picture shown for a graphic whose source gives none.
    static QImage brokenImage();
    static QString dateText(const QDateTime& when, quint32 kind, qint32 style);

private:
    OverlayViewObject();
    void addObservers();
    QRectF canvasBounds() const;
    void fitKeepingOrigin();
    void fitAnchored(qreal widthBefore);
    QImage loadFile(const QString& path) const;
    QString expandedPath() const;
    void logRetrievalFailure() const;

    void refreshInspector() const;
    void undoableBounds(const QString& rect, const char* undoKey);

    QPointer<OverlayView> m_parentView;
    QRectF m_frame;
    QRectF m_bounds;
    quint32 m_objectType = 0;
    QString m_objectText;
    std::optional<TextAttributes> m_textAttribs;
    QImage m_objectImage;
    bool m_selected = false;
    bool m_inEditMode = false;
    bool m_editModeUndoRecorded = false;
    QString m_editText;
    bool m_foregroundColorFlag = false;
    bool m_dropshadowColorFlag = false;
    bool m_backgroundColorFlag = false;
    QColor m_foregroundColor;
    QColor m_dropshadowColor;
    QColor m_backgroundColor;
    float m_opacity = 0;
    qint32 m_pathMode = PathModeFile;
    QUrl m_imageFileURL;
    bool m_scalable = false;
    float m_scaleFactor = 0;
    bool m_imageWasResized = false;
    bool m_dynamicUpdate = false;
    qint32 m_textAlignment = 0;
    qint32 m_tagValue = 0;
    qint32 m_formatStyle = 0;
    float m_sensitivity = 0;
    float m_noise = 0;
    std::shared_ptr<const PackedBitmap> m_referenceBitmap;
    std::shared_ptr<const PackedBitmap> m_displayReferenceBitmap;
    bool m_motionDetected = false;

    // Bumped whenever the graphic's source changes; an answer to an older fetch is dropped.
    quint64 m_sourceGeneration = 0;
    bool m_fetchPending = false;
    ObserverToken m_onlineObserver;
    ObserverToken m_activeObserver;
};

using OverlayObjectPtr = std::shared_ptr<OverlayViewObject>;
using OverlayObjectList = std::vector<OverlayObjectPtr>;

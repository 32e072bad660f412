/*
 * Keeps a panel of controls in step with the selected overlay object, the canvas and the stage,
 * and hands the user's changes on to them. Signals from the canvas and the stage run the refresh
 * methods, which copy the model's state into the controls; signals from the controls call the
 * canvas or the stage, which hold the values. A refresh sets m_updating while it writes, and
 * handlers test that flag where a written control could otherwise pass for a user's edit. The
 * changes of one slider drag share an undo group, which has to be closed again on release, on
 * hiding or on destruction.
 */
#include "overlay/ui/OverlayInspector.h"

#include "overlay/HXOverlayStage.h"
#include "overlay/OverlayFonts.h"
#include "overlay/OverlayView.h"
#include "overlay/ui/PictureFileDialog.h"
#include "platform/Beep.h"
#include "platform/Strings.h"
#include "platform/UndoManager.h"
#include "ui_OverlayInspector.h"

#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QImageReader>
#include <QIntValidator>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyle>
#include <cmath>

namespace {

// Sliders are whole numbers: a thousandth of the value is their step.
constexpr double SliderScale = 1000;

// The order here is the order in the pop-up, between the automatic and the custom entry. The list
// is built on the first call and lives until the program ends, so a reference can be returned.
const QList<QSize>& fixedCanvasSizes()
{
    static const QList<QSize> sizes{{160, 120},  {320, 240},  {640, 480},  {800, 600},
                                    {1024, 768}, {1280, 720}, {1920, 1080}};
    return sizes;
}

// Rounds to the nearest step: 0.25 becomes 250, and the slider's handler divides by the same scale
// to get 0.25 back.
int sliderValue(double value)
{
    return int(std::lround(value * SliderScale));
}

// Rounding matters here: 0.29 * 100 is 28.999999999999996 in binary, which a plain cast would show
// as 28. The text carries no percent sign.
QString percent(double value)
{
    return QString::number(std::lround(value * 100));
}

} // namespace

OverlayInspector::OverlayInspector(HXOverlayStage& stage, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::OverlayInspector>()), m_stage(&stage),
      m_canvas(stage.overlayView())
{
    // The order counts: the widgets must exist before they are filled, and the pop-ups must be
    // filled before the first refresh, which looks their entries up by text or data.
    m_ui->setupUi(this);
    setupControls();
    connectCanvasControls();
    connectObjectControls();

    // These four signals share one slot because updateAttributes reads everything afresh from the
    // selected object and needs to know nothing about what changed.
    connect(m_canvas, &OverlayView::objectAttributesChanged, this,
            &OverlayInspector::updateAttributes);
    connect(m_canvas, &OverlayView::objectsChanged, this, &OverlayInspector::updateAttributes);
    connect(m_canvas, &OverlayView::textEditingBegan, this, &OverlayInspector::updateAttributes);
    connect(m_canvas, &OverlayView::textEditingEnded, this, &OverlayInspector::updateAttributes);
    connect(m_canvas, &OverlayView::canvasAttributesChanged, this,
            &OverlayInspector::updateCanvasAttributes);
    // The stage's signal doesn't say what is out of date, so all three parts of the panel are read
    // again.
    connect(&stage, &HXStage::viewsNeedRefresh, this, [this] {
        refreshOptionView();
        updateAttributes();
        updateCanvasAttributes();
    });
    // No signal has arrived yet, so the first state is fetched by hand.
    refreshOptionView();
    updateCanvasAttributes();
    updateAttributes();
}

// If the panel goes away in the middle of a drag, the undo group it opened must still be closed,
// or later changes would land in it.
OverlayInspector::~OverlayInspector()
{
    endSliderStep();
}

QDialog* OverlayInspector::customSizeSheet() const
{
    return m_customSheet;
}

QFileDialog* OverlayInspector::browseDialog() const
{
    return m_browseDialog;
}

// Runs before the other controls are connected, so filling the pop-ups and setting first values
// can't reach the canvas.
void OverlayInspector::setupControls()
{
    Ui::OverlayInspector& ui = *m_ui;
    // Pop-ups as narrow as the drawer: long font names are cut, not the drawer widened.
    for (QComboBox* combo : findChildren<QComboBox*>()) {
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(6);
    }
    // These two hold short numbers and need less room than the 6 characters set above, so they
    // must come after the loop.
    ui.frameRateComboBox->setMinimumContentsLength(3);
    ui._fontSizeField->setMinimumContentsLength(4);
    // An entry's title is also its key: canvasSizeChosen passes the text to the canvas, and
    // updateCanvasAttributes finds the entry by canvasSizeTitle. The fixed sizes therefore take
    // their titles from that same function.
    ui._canvasSizePopup->addItem(Strings::localized(QStringLiteral("CANVAS_SIZE_AUTO")));
    for (const QSize& size : fixedCanvasSizes())
        ui._canvasSizePopup->addItem(OverlayView::canvasSizeTitle(QSizeF(size)));
    ui._canvasSizePopup->addItem(Strings::localized(QStringLiteral("CANVAS_SIZE_CUSTOM")));

    // All families, and the message font at 12 points to start with.
    ui._fontPopUp->addItems(OverlayFonts::families());
    const QFont message = OverlayFonts::messageFont();
    ui._fontPopUp->setCurrentText(message.family());
    for (int size : {9, 10, 11, 12, 14, 18, 24, 36, 48, 64, 72, 96, 144})
        ui._fontSizeField->addItem(QString::number(size));
    ui._fontSizeField->setCurrentText(QStringLiteral("12"));
    ui._fontSizeField->setValidator(
        new QIntValidator(1, int(OverlayViewObject::MaximumFontSize), this));

    // The ids 0, 1 and 2 are the values given to the canvas and the ones textAlignment() is
    // matched against, so they can't be renumbered here alone. No member holds the group;
    // updateAttributes finds it by its object name.
    auto* alignment = new QButtonGroup(this);
    alignment->setObjectName(QStringLiteral("alignmentGroup"));
    alignment->addButton(ui._alignLeftCell, 0);
    alignment->addButton(ui._alignRightCell, 1);
    alignment->addButton(ui._alignCenterCell, 2);
    connect(alignment, &QButtonGroup::idClicked, this, [this](int id) {
        if (!m_updating && m_canvas) m_canvas->alignmentChanged(id);
    });

    // Each format item's data is its style; the text an example of it.
    const QDateTime now = OverlayViewObject::now();
    for (int style = 0; style <= 12; ++style)
        ui._dateFormatPopUp->addItem(OverlayViewObject::dateText(now, OverlayKind::Date, style),
                                     style);
    for (int style = 0; style <= 2; ++style)
        ui._timeFormatPopUp->addItem(OverlayViewObject::dateText(now, OverlayKind::Time, style),
                                     style);

    // The tag tells the canvas which flag or colour is meant: 1 foreground, 2 drop shadow, 3
    // background. updateAttributes counts through the same numbers. A check box has no tag of its
    // own, hence the dynamic property.
    ui._foregroundColorSwitch->setProperty("tag", 1);
    ui._dropshadowColorSwitch->setProperty("tag", 2);
    ui._backgroundColorSwitch->setProperty("tag", 3);
    ui._foregroundColorWell->setTag(1);
    ui._dropshadowColorWell->setTag(2);
    ui._backgroundColorWell->setTag(3);
    // The sensor's two colours use tags 1 and 3 again and go through the same setObjectColor call;
    // updateAttributes reads them back under these numbers.
    ui._sensorIdleColorWell->setTag(1);
    ui._sensorMotionColorWell->setTag(3);

    ui._imagePathDrop->setupForDragTypes({QStringLiteral("text/uri-list")}, this);

    ui.livePreviewSwitch->setText(Strings::localized(QStringLiteral("OVERLAY_LIVE_PREVIEW")));
    ui.frameRateLabel->setText(Strings::localized(QStringLiteral("OVERLAY_FRAME_RATE")));
    for (int rate : {1, 2, 5, 10, 15, 30})
        ui.frameRateComboBox->addItem(QString::number(rate));
    ui.frameRateComboBox->setValidator(new QIntValidator(HXOverlayStage::MinimumFrameRate,
                                                         HXOverlayStage::MaximumFrameRate, this));
}

// The check boxes and pop-ups here are bound to clicked and activated, which Qt sends for the
// user's actions and not for setChecked or setCurrentIndex. These handlers can therefore do
// without the m_updating test.
void OverlayInspector::connectCanvasControls()
{
    Ui::OverlayInspector& ui = *m_ui;
    connect(ui._canvasSizePopup, &QComboBox::activated, this, &OverlayInspector::canvasSizeChosen);
    connect(ui._canvasColorWell, &ColorWell::colorChosen, this, [this](const QColor& color) {
        if (m_canvas) m_canvas->canvasColorChanged(color);
    });
    connect(ui._canvasFrameSwitch, &QCheckBox::clicked, this, [this](bool on) {
        if (m_canvas) m_canvas->canvasFrameChanged(on);
    });
    const std::pair<QToolButton*, void (OverlayView::*)()> positions[] = {
        {ui._slideLeftButton, &OverlayView::flushLeft},
        {ui._slideRightButton, &OverlayView::flushRight},
        {ui._slideUpButton, &OverlayView::flushUp},
        {ui._slideDownButton, &OverlayView::flushDown},
        {ui._nudgeLeftButton, &OverlayView::nudgeLeft},
        {ui._nudgeRightButton, &OverlayView::nudgeRight},
        {ui._nudgeUpButton, &OverlayView::nudgeUp},
        {ui._nudgeDownButton, &OverlayView::nudgeDown},
        {ui._centerVertButton, &OverlayView::centerVert},
        {ui._centerHorizButton, &OverlayView::centerHoriz}};
    // The action is copied into each handler because the table is gone by the time a button is
    // clicked. The form "action = action" is needed since a structured binding can't be captured
    // by name in C++17.
    for (const auto& [button, action] : positions)
        connect(button, &QToolButton::clicked, this, [this, action = action] {
            if (m_canvas) (m_canvas->*action)();
        });

    connect(ui.livePreviewSwitch, &QCheckBox::clicked, this, [this](bool on) {
        if (m_stage) m_stage->livePreviewChanged(on);
    });
    // activated reports a picked rate and editingFinished a typed one. Both may come for the same
    // entry, which does no harm since applyFrameRate just reads the field again.
    connect(ui.frameRateComboBox, &QComboBox::activated, this, &OverlayInspector::applyFrameRate);
    connect(ui.frameRateComboBox->lineEdit(), &QLineEdit::editingFinished, this,
            &OverlayInspector::applyFrameRate);
}

void OverlayInspector::connectObjectControls()
{
    Ui::OverlayInspector& ui = *m_ui;
    // Wraps a handler so that it runs only for a user's change and while there is a canvas. The
    // handlers passed in can thus use m_canvas without testing it. The argument pack lets one
    // wrapper serve signals with and without a value.
    auto whenUser = [this](auto apply) {
        return [this, apply](auto... args) {
            if (!m_updating && m_canvas) apply(args...);
        };
    };

    connect(ui._fontPopUp, &QComboBox::activated, this, &OverlayInspector::typefaceChange);
    connect(ui._fontSizeField, &QComboBox::activated, this, &OverlayInspector::typefaceChange);
    connect(ui._fontSizeField->lineEdit(), &QLineEdit::editingFinished, this,
            &OverlayInspector::typefaceChange);
    connect(ui._fontBoldSwitch, &QCheckBox::clicked, this, &OverlayInspector::typefaceChange);
    connect(ui._fontItalicSwitch, &QCheckBox::clicked, this, &OverlayInspector::typefaceChange);
    // Underline has its own call because typefaceChange passes only family, size, bold and italic.
    connect(ui._fontUnderlineSwitch, &QCheckBox::clicked, this,
            whenUser([this](bool on) { m_canvas->underlineChange(on); }));

    for (QCheckBox* flag :
         {ui._foregroundColorSwitch, ui._dropshadowColorSwitch, ui._backgroundColorSwitch})
        connect(flag, &QCheckBox::clicked, this, whenUser([this, flag](bool on) {
                    m_canvas->setObjectFlag(flag->property("tag").toInt(), on);
                }));
    for (ColorWell* well :
         {ui._foregroundColorWell, ui._dropshadowColorWell, ui._backgroundColorWell,
          ui._sensorIdleColorWell, ui._sensorMotionColorWell})
        connect(well, &ColorWell::colorChosen, this, whenUser([this, well](const QColor& color) {
                    m_canvas->setObjectColor(well->tag(), color);
                }));

    // The row number is turned into the style stored as the item's data, so rows could be
    // reordered without changing what the canvas receives.
    connect(ui._dateFormatPopUp, &QComboBox::activated, this, whenUser([this](int index) {
                m_canvas->formatStyleChange(m_ui->_dateFormatPopUp->itemData(index).toInt());
            }));
    connect(ui._timeFormatPopUp, &QComboBox::activated, this, whenUser([this](int index) {
                m_canvas->formatStyleChange(m_ui->_timeFormatPopUp->itemData(index).toInt());
            }));

    // Here the row number itself is the path mode, and updateAttributes selects the row by
    // pathMode(), so the rows must keep the order of the mode values. The focus then moves to the
    // field, ready for a path of the new kind.
    connect(ui._imagePathKindPopUp, &QComboBox::activated, this, whenUser([this](int index) {
                m_canvas->imagePathPopUpChange(index);
                m_ui->_imagePathField->setFocus(Qt::OtherFocusReason);
            }));
    // editingFinished comes on Return and also when the field loses the focus, which canHandleDrag
    // relies on.
    connect(ui._imagePathField, &QLineEdit::editingFinished, this,
            whenUser([this] { m_canvas->imagePathFieldChange(m_ui->_imagePathField->text()); }));
    connect(ui._imagePathBrowse, &QPushButton::clicked, this, &OverlayInspector::browse);
    connect(ui._imageDynamicSwitch, &QCheckBox::clicked, this,
            whenUser([this](bool on) { m_canvas->dynamicSwitchChange(on); }));
    connect(ui._imageScaleSwitch, &QCheckBox::clicked, this,
            whenUser([this](bool on) { m_canvas->scaleSwitchChange(on); }));

    bindSlider(ui._imageScaleSlider,
               [this](int v) { m_canvas->scaleChange(float(v / SliderScale)); });
    bindSlider(ui._imageOpacitySlider,
               [this](int v) { m_canvas->opacityChange(float(v / SliderScale)); });
    // The slider shows how sensitive the sensor is: 1 minus the stored factor.
    bindSlider(ui._sensorSensitivitySlider,
               [this](int v) { m_canvas->sensitivityChange(float(1 - v / SliderScale)); });
    // Noise is passed as the slider's whole number, without SliderScale.
    bindSlider(ui._sensorNoiseSlider, [this](int v) { m_canvas->noiseChange(float(v)); });
}

void OverlayInspector::bindSlider(QSlider* slider, std::function<void(int)> apply)
{
    // A drag is one step, from the press to the release.
    connect(slider, &QSlider::sliderPressed, this, &OverlayInspector::beginSliderStep);
    connect(slider, &QSlider::sliderReleased, this, &OverlayInspector::endSliderStep);
    // valueChanged is also sent when updateAttributes calls setValue, so without the m_updating
    // test a refresh would write back to the model. Changes by key or wheel come without a press
    // and so open no group here.
    connect(slider, &QSlider::valueChanged, this, [this, apply](int value) {
        if (!m_updating && m_canvas) apply(value);
    });
}

// The flag is set only when a group was really begun, so each begin gets one end, even if a second
// press arrives or there is no undo manager.
void OverlayInspector::beginSliderStep()
{
    if (m_sliderStepOpen || !m_canvas) return;
    if (UndoManager* undo = m_canvas->undoManager()) {
        undo->beginUndoGrouping();
        m_sliderStepOpen = true;
    }
}

// May be called at any time: without an open step it does nothing. The flag is cleared first, so a
// call that comes back here while the group is closing returns at once. If the canvas is gone
// there is nothing to close, but the flag is still reset.
void OverlayInspector::endSliderStep()
{
    if (!m_sliderStepOpen) return;
    m_sliderStepOpen = false;
    if (m_canvas)
        if (UndoManager* undo = m_canvas->undoManager()) undo->endUndoGrouping();
}

void OverlayInspector::hideEvent(QHideEvent* event)
{
    // A panel hidden during a drag may not get the slider's release, so the step ends here.
    endSliderStep();
    deactivateColorWells();
    QWidget::hideEvent(event);
}

// The buttons are found by type inside positionGroup, so a tool button added to that group is
// switched along with the others.
void OverlayInspector::setPositionButtonsEnabled(bool enabled)
{
    for (QToolButton* button : m_ui->positionGroup->findChildren<QToolButton*>())
        button->setEnabled(enabled);
}

void OverlayInspector::deactivateColorWells()
{
    m_ui->_foregroundColorWell->deactivate();
    m_ui->_dropshadowColorWell->deactivate();
    m_ui->_backgroundColorWell->deactivate();
}

// The wells are deactivated before the group is hidden, so that none stays active where the user
// can't see it.
void OverlayInspector::setTypefaceGroupState(bool shown)
{
    if (!shown) deactivateColorWells();
    m_ui->_typefaceGroup->setVisible(shown);
}

void OverlayInspector::setImagePathGroupState(bool shown)
{
    m_ui->_imagePathGroup->setVisible(shown);
}

// The sensor's wells are handled here since deactivateColorWells covers only the three of the
// typeface group.
void OverlayInspector::setSensorGroupState(bool shown)
{
    if (!shown) {
        m_ui->_sensorIdleColorWell->deactivate();
        m_ui->_sensorMotionColorWell->deactivate();
    }
    m_ui->_sensorGroup->setVisible(shown);
}

// Shows the one group that fits the selected object's kind. Each path sets all three groups, so
// nothing is left over from the previous selection; a new kind or group has to keep to that.
void OverlayInspector::updateAttributes()
{
    if (!m_canvas) return;
    Ui::OverlayInspector& ui = *m_ui;
    // The old value comes back on every return, including the early one below.
    const QScopedValueRollback<bool> updating(m_updating, true);
    const OverlayViewObject* o = m_canvas->selectedObject();
    // An object being edited in place is treated like no selection: its groups disappear and it
    // can't be moved until the editing ends.
    if (!o || o->isInEditMode()) {
        setPositionButtonsEnabled(false);
        setSensorGroupState(false);
        setTypefaceGroupState(false);
        setImagePathGroupState(false);
        return;
    }
    const quint32 kind = o->objectType();
    setPositionButtonsEnabled(true);
    if (OverlayKind::isTextKind(kind)) {
        setSensorGroupState(false);
        setImagePathGroupState(false);
        if (o->hasFont()) {
            const QFont font = o->font();
            ui._fontPopUp->setCurrentText(font.family());
            // The field takes whole numbers only, so a size of 12.5 is shown as 12.
            ui._fontSizeField->setCurrentText(QString::number(int(font.pointSizeF())));
            ui._fontBoldSwitch->setChecked(font.bold());
            ui._fontItalicSwitch->setChecked(font.italic());
            ui._fontUnderlineSwitch->setChecked(o->objectUnderline());
            // The traits are asked of the resolved family, and a switch is enabled only where that
            // family supports its trait.
            const QString family = OverlayFonts::resolvedFamily(font);
            ui._fontBoldSwitch->setEnabled(
                OverlayFonts::doesFontFamilySupportTraits(family, OverlayFonts::BoldTrait));
            ui._fontItalicSwitch->setEnabled(
                OverlayFonts::doesFontFamilySupportTraits(family, OverlayFonts::ItalicTrait));
            // button() returns null for an id not in the group, so an alignment outside 0 to 2
            // leaves the buttons as they are.
            if (QAbstractButton* cell = findChild<QButtonGroup*>(QStringLiteral("alignmentGroup"))
                                            ->button(o->textAlignment()))
                cell->setChecked(true);
            const std::pair<QCheckBox*, ColorWell*> colours[] = {
                {ui._foregroundColorSwitch, ui._foregroundColorWell},
                {ui._dropshadowColorSwitch, ui._dropshadowColorWell},
                {ui._backgroundColorSwitch, ui._backgroundColorWell}};
            // Rows 0 to 2 stand for tags 1 to 3. A colour that is switched off still shows its
            // value, but its well can't be used.
            for (int i = 0; i < 3; ++i) {
                const bool on = o->getAttributeFlag(i + 1);
                colours[i].first->setChecked(on);
                colours[i].second->setColor(o->getAttributeColor(i + 1));
                colours[i].second->setEnabled(on);
                if (!on) colours[i].second->deactivate();
            }
            setTypefaceGroupState(true);
        } else {
            setTypefaceGroupState(false);
        }
        ui._dateFormatView->setVisible(kind == OverlayKind::Date);
        ui._timeFormatView->setVisible(kind == OverlayKind::Time);
        ui._textSubView->setVisible(kind != OverlayKind::Text);
        // The style is looked up by item data; one that isn't in the list gives -1, which leaves
        // the pop-up without a selection.
        if (kind == OverlayKind::Date)
            ui._dateFormatPopUp->setCurrentIndex(ui._dateFormatPopUp->findData(o->formatStyle()));
        if (kind == OverlayKind::Time)
            ui._timeFormatPopUp->setCurrentIndex(ui._timeFormatPopUp->findData(o->formatStyle()));
    } else if (kind == OverlayKind::Image) {
        const bool sourced = o->pathMode() != OverlayViewObject::PathModeEmbedded;
        // Picture data without a source has no path to choose.
        for (QWidget* control : std::initializer_list<QWidget*>{
                 ui._imagePathKindPopUp, ui.imagePathKindLabel, ui._imagePathField,
                 ui._imagePathDrop, ui._imageDynamicSwitch, ui._imagePathBrowse})
            control->setVisible(sourced);
        if (sourced) {
            ui._imagePathKindPopUp->setCurrentIndex(o->pathMode());
            const bool file = o->pathMode() == OverlayViewObject::PathModeFile;
            ui._imagePathField->setPlaceholderText(Strings::localized(
                file ? QStringLiteral("PATH_NAME_EDIT2") : QStringLiteral("URL_STR_EDIT")));
            // A file shows the object's text as it is stored. For the other modes pathString() is
            // used only when there is a URL, so an empty one gives an empty field.
            const QString raw = file ? o->objectText()
                                     : (o->imageFileURL().isEmpty() ? QString() : o->pathString());
            // Setting the same text again would move the cursor while the user is in the field, so
            // a focused field is left alone unless its text differs.
            if (!ui._imagePathField->hasFocus() || ui._imagePathField->text() != raw)
                ui._imagePathField->setText(raw);
            ui._imageDynamicSwitch->setChecked(o->dynamicUpdate());
        }
        ui._imageScaleSwitch->setChecked(o->scalable());
        // setValue keeps to the slider's range, so a factor beyond it puts the knob at the end
        // while the label beside it still gives the real percentage.
        ui._imageScaleSlider->setValue(sliderValue(o->scaleFactor()));
        ui._imageScaleValue->setText(percent(o->scaleFactor()));
        ui._imageOpacitySlider->setValue(sliderValue(o->opacity()));
        ui._imageOpacityValue->setText(percent(o->opacity()));
        ui._imageScaleSlider->setEnabled(o->scalable());
        ui._imageScaleValue->setEnabled(o->scalable());
        setSensorGroupState(false);
        setTypefaceGroupState(false);
        setImagePathGroupState(true);
    } else if (kind == OverlayKind::Sensor) {
        // The stored float 0.2 is slightly more than 0.2, so the product is just under 800; the
        // rounding in sliderValue brings it to 800.
        ui._sensorSensitivitySlider->setValue(sliderValue(1 - double(o->sensitivity())));
        ui._sensorNoiseSlider->setValue(int(o->noise()));
        ui._sensorIdleColorWell->setColor(o->getAttributeColor(1));
        ui._sensorMotionColorWell->setColor(o->getAttributeColor(3));
        setTypefaceGroupState(false);
        setImagePathGroupState(false);
        setSensorGroupState(true);
    } else {
        setTypefaceGroupState(false);
        setImagePathGroupState(false);
        setSensorGroupState(false);
        // An automatic canvas is exactly the picture: there is nowhere to move it.
        setPositionButtonsEnabled(m_canvas->preferedCanvasSize() != QSizeF(0, 0));
    }
}

void OverlayInspector::updateCanvasAttributes()
{
    if (!m_canvas) return;
    Ui::OverlayInspector& ui = *m_ui;
    const QScopedValueRollback<bool> updating(m_updating, true);
    const QSizeF preferred = m_canvas->preferedCanvasSize();
    const QString title = OverlayView::canvasSizeTitle(preferred);
    int index = ui._canvasSizePopup->findText(title);
    // A size that is neither fixed nor automatic, say 500 by 400, has no entry at first. It is
    // added at the end, after the custom entry, and is found there on the next refresh.
    if (index < 0) {
        ui._canvasSizePopup->addItem(title);
        index = ui._canvasSizePopup->count() - 1;
    }
    ui._canvasSizePopup->setCurrentIndex(index);
    const bool automatic = preferred == QSizeF(0, 0);
    const QSizeF actual = m_canvas->actualCanvasSize();
    // Only an automatic canvas needs its size spelled out, for example "720 x 480"; otherwise the
    // pop-up already names it.
    ui._canvasSizeField->setText(
        automatic ? QStringLiteral("%1 x %2").arg(int(actual.width())).arg(int(actual.height()))
                  : QString());
    ui._canvasColorWell->setColor(m_canvas->canvasColor());
    ui._canvasFrameSwitch->setChecked(m_canvas->drawWithFrame());
}

// Also puts the rate in use back into the field after applyFrameRate, whether the typed one was
// accepted or not.
void OverlayInspector::refreshOptionView()
{
    if (!m_stage) return;
    const QScopedValueRollback<bool> updating(m_updating, true);
    m_ui->livePreviewSwitch->setChecked(m_stage->liveRefresh());
    m_ui->frameRateComboBox->setCurrentText(QString::number(m_stage->frameRate()));
}

void OverlayInspector::applyFrameRate()
{
    if (!m_stage) return;
    bool ok = false;
    // An empty or unreadable text leaves ok false. The upper limit isn't tested here; the field's
    // validator holds it.
    const int rate = m_ui->frameRateComboBox->currentText().toInt(&ok);
    // A value below one is refused; the field shows the rate in use again.
    if (ok && rate >= HXOverlayStage::MinimumFrameRate) m_stage->frameRateChanged(rate);
    refreshOptionView();
}

// Serves the family, size, bold and italic controls alike and sends all four values each time. If
// the size can't be read as a number, the object's present size is sent, so a change of family
// doesn't alter it.
void OverlayInspector::typefaceChange()
{
    if (m_updating || !m_canvas) return;
    bool ok = false;
    const qreal size = m_ui->_fontSizeField->currentText().toDouble(&ok);
    const OverlayViewObject* o = m_canvas->selectedObject();
    if (!o || !o->hasFont()) return;
    m_canvas->typefaceChange(m_ui->_fontPopUp->currentText(), ok ? size : o->font().pointSizeF(),
                             m_ui->_fontBoldSwitch->isChecked(),
                             m_ui->_fontItalicSwitch->isChecked());
}

void OverlayInspector::canvasSizeChosen(int index)
{
    if (m_updating || !m_canvas) return;
    // The canvas works out from the title what was picked and reports whether it was applied,
    // refused or needs the custom sheet.
    switch (m_canvas->canvasSizeChanged(m_ui->_canvasSizePopup->itemText(index))) {
    case OverlayView::SizeChoice::Custom:
        openCustomSizeSheet();
        break;
    case OverlayView::SizeChoice::Refused:
        Beep::beep();
        break;
    case OverlayView::SizeChoice::Applied:
        break;
    }
    // After a refusal or the custom entry the pop-up still shows the picked row, though the canvas
    // hasn't taken a new size. This puts it back to the size in use; for the custom entry it
    // happens at once, as the sheet doesn't block.
    updateCanvasAttributes();
}

// Only one sheet is open at a time. It is created on the heap and deletes itself on closing,
// because open() returns while the sheet is still in use.
void OverlayInspector::openCustomSizeSheet()
{
    if (m_customSheet || !m_canvas) return;
    auto* sheet = new QDialog(window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(Strings::localized(QStringLiteral("CANVAS_SIZE_CUSTOM")));
    auto* form = new QFormLayout(sheet);
    m_customWidth = new QLineEdit(sheet);
    m_customHeight = new QLineEdit(sheet);
    // Starts from the size the canvas really has, which gives usable numbers even when the
    // preferred size is automatic.
    const QSizeF actual = m_canvas->actualCanvasSize();
    m_customWidth->setText(QString::number(int(actual.width())));
    m_customHeight->setText(QString::number(int(actual.height())));
    form->addRow(tr("Width:"), m_customWidth);
    form->addRow(tr("Height:"), m_customHeight);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Cancel, sheet);
    form->addRow(buttons);
    // Apply with a size out of range beeps and leaves the sheet open.
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, sheet, [this, sheet] {
        if (m_canvas &&
            m_canvas->applyCanvasSizeChange(m_customWidth->text(), m_customHeight->text()))
            sheet->accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    // finished comes after both accept and reject. The two fields are deleted with the sheet, so
    // the pointers to them are cleared here.
    connect(sheet, &QDialog::finished, this, [this] {
        m_customWidth = nullptr;
        m_customHeight = nullptr;
        updateCanvasAttributes();
    });
    m_customSheet = sheet;
    sheet->open();
}

// Only an image whose path is a file gets the dialog, and no second one opens while the first is
// up.
void OverlayInspector::browse()
{
    if (!m_canvas) return;
    const OverlayViewObject* o = m_canvas->selectedObject();
    if (!o || o->objectType() != OverlayKind::Image) return;
    if (o->pathMode() == OverlayViewObject::PathModeURL) {
        // Browsing an FTP site comes with the path chooser; until then, a beep.
        Beep::beep();
        return;
    }
    if (o->pathMode() != OverlayViewObject::PathModeFile || m_browseDialog) return;
    QFileDialog* dialog = PictureFileDialog::make(window(), QStringLiteral("SELECT_IMG_FILE"),
                                                  QStringLiteral("SELECT"));
    // The chosen path takes the same way as one typed into the field. The dialog doesn't block, so
    // the canvas is tested again when the answer arrives.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        if (m_canvas && !path.isEmpty()) m_canvas->imagePathFieldChange(path);
    });
    m_browseDialog = dialog;
    dialog->open();
}

// Besides answering, this finishes an edit in the path field: clearing the focus sends
// editingFinished, which gives the typed path to the canvas before the drop follows. Otherwise the
// old text could be applied after the dropped path.
bool OverlayInspector::canHandleDrag(const QMimeData* pasteboard)
{
    if (!m_canvas || !m_canvas->canHandleImagePathDrop(pasteboard)) return false;
    // A half-typed path is taken first.
    if (m_ui->_imagePathField->hasFocus()) m_ui->_imagePathField->clearFocus();
    return true;
}

void OverlayInspector::handleDrag(const QMimeData* pasteboard, const QPointF&, QWidget* fromView)
{
    // Only drops on the path field's own drop area count; one reported from another widget is
    // ignored.
    if (!m_canvas || fromView != m_ui->_imagePathDrop) return;
    m_canvas->handleImagePathDrop(pasteboard);
}

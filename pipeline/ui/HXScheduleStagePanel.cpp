/*
 * Carries the schedule settings between the stage and the controls: refreshViews() fills the
 * controls from the stage, and a user's edit goes to one of the stage's edit actions, followed by
 * another refresh. The stage keeps durations in seconds while the fields show them in a chosen
 * unit; showDuration() and editedDuration() convert, and the line edit's modified flag tells typed
 * text from text the panel wrote. Since a refresh overwrites the fields, the other handlers call
 * commitFields() before anything else. The stage is held by a plain pointer and has to outlive the
 * panel.
 */
#include "pipeline/ui/HXScheduleStagePanel.h"

#include "pipeline/HXScheduleStage.h"
#include "platform/Strings.h"
#include "ui_HXScheduleStagePanel.h"

#include <QButtonGroup>
#include <QDoubleValidator>
#include <QLocale>
#include <QStyle>

namespace {
// Decimals of a duration field, by unit: enough to show a whole second in each.
constexpr int Decimals[] = {1, 2, 4};
} // namespace

HXScheduleStagePanel::HXScheduleStagePanel(HXScheduleStage* stage, QWidget* parent)
    : QWidget(parent), m_stage(stage), m_ui(std::make_unique<Ui::HXScheduleStagePanel>())
{
    m_ui->setupUi(this);
    m_uploadTriggerMatrix = new QButtonGroup(this);
    // The ids are the stage's trigger types, so idClicked hands over a type directly and
    // refreshViews() finds the button by it.
    m_uploadTriggerMatrix->addButton(m_ui->uploadEveryIntervalButton,
                                     HXScheduleStage::EveryInterval);
    m_uploadTriggerMatrix->addButton(m_ui->uploadAtPeriodStartButton,
                                     HXScheduleStage::StartOfActivePeriod);

    connect(m_ui->scheduleMatrix, &ActiveHoursGrid::weekEdited, this,
            [this](const HXScheduleStage::Week& week) {
                commitFields();
                // Rebuilt in day-major, hour-ascending order.
                QStringList periods;
                for (int day = 0; day < HXScheduleStage::DaysPerWeek; ++day)
                    for (int hour = 0; hour < HXScheduleStage::HoursPerDay; ++hour)
                        if (week.test(size_t(HXScheduleStage::cellIndex(hour, day))))
                            periods << HXScheduleStage::periodString(hour, day);
                // The whole week is passed, not the changed cell: an hour that was switched off is
                // simply absent from the list.
                m_stage->scheduleChanged(periods);
                refreshViews();
            });
    // clicked is raised by the user only, not by the setChecked() in refreshViews(), so refreshing
    // does not start another edit.
    connect(m_ui->useTimeIntervalSwitch, &QCheckBox::clicked, this, [this](bool on) {
        commitFields();
        m_stage->useTimeIntervalChanged(on);
        refreshViews();
    });
    connect(m_uploadTriggerMatrix, &QButtonGroup::idClicked, this, [this](int type) {
        commitFields();
        m_stage->uploadTriggerChanged(type);
        refreshViews();
    });
    connect(m_ui->uploadRateField, &QLineEdit::editingFinished, this,
            &HXScheduleStagePanel::applyUploadRate);
    connect(m_ui->timeUnitPopUp, &QComboBox::activated, this, [this](int unit) {
        // Has to come before the unit changes, because the typed number is read in the stage's
        // present unit. With "5" typed and a unit of 60 seconds, 300 seconds are stored before the
        // new unit takes effect.
        commitFields();
        m_stage->timeUnitChanged(unit);
        refreshViews();
        m_ui->uploadRateField->setFocus();
    });
    connect(m_ui->useSensorsSwitch, &QCheckBox::clicked, this, [this](bool on) {
        commitFields();
        m_stage->useSensorsChanged(on);
        refreshViews();
    });
    connect(m_ui->checkSensorsRateField, &QLineEdit::editingFinished, this,
            &HXScheduleStagePanel::applyCheckRate);
    connect(m_ui->checkSensorsUnitPopUp, &QComboBox::activated, this, [this](int unit) {
        commitFields();
        m_stage->checkSensorsUnitChanged(unit);
        refreshViews();
        m_ui->checkSensorsRateField->setFocus();
    });
    connect(m_ui->sensorPostTriggerActionPopUp, &QComboBox::activated, this, [this](int action) {
        commitFields();
        m_stage->sensorPostTriggerActionChanged(action);
        refreshViews();
    });
    connect(m_ui->sensorPostTriggerTimeField, &QLineEdit::editingFinished, this,
            &HXScheduleStagePanel::applyPostTriggerTime);
    connect(m_ui->sensorPostTriggerUnitPopUp, &QComboBox::activated, this, [this](int unit) {
        commitFields();
        m_stage->sensorPostTriggerUnitChanged(unit);
        refreshViews();
        m_ui->sensorPostTriggerTimeField->setFocus();
    });
    connect(m_stage, &HXStage::viewsNeedRefresh, this, &HXScheduleStagePanel::refreshViews);
    refreshViews();
}

HXScheduleStagePanel::~HXScheduleStagePanel() = default;

QString HXScheduleStagePanel::formatDuration(double seconds, int unit)
{
    // The unit indexes Decimals, so an invalid one is replaced by seconds before it is used.
    if (!HXScheduleStage::isValidUnit(unit)) unit = HXScheduleStage::Seconds;
    // The user's locale writes the number here and reads it in editedDuration(), so decimal point
    // and digit grouping agree both ways.
    QString text =
        QLocale().toString(seconds / HXScheduleStage::unitFactor(unit), 'f', Decimals[unit]);
    const QChar point = QLocale().decimalPoint().at(0);
    if (text.contains(point)) {
        // Only zeros after the decimal point go: "1.50" becomes "1.5", and "100.0" loses its zero
        // and then the point, leaving "100". The loop stops at the point, so the zeros of a whole
        // number stay.
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(point)) text.chop(1);
    }
    return text;
}

void HXScheduleStagePanel::showDuration(QLineEdit* field, double seconds, int unit)
{
    // The upper limit is a number of seconds and the field counts in units, so limit and decimals
    // depend on the unit and a new validator is made each time.
    auto* validator = new QDoubleValidator(
        0, HXScheduleStage::LongestDuration / HXScheduleStage::unitFactor(unit),
        Decimals[HXScheduleStage::isValidUnit(unit) ? unit : 0], field);
    validator->setNotation(QDoubleValidator::StandardNotation);
    // setValidator() does not delete the validator it replaces; without the delete below, each
    // refresh would leave one more child on the field.
    const QValidator* old = field->validator();
    field->setValidator(validator);
    delete old;
    field->setText(formatDuration(seconds, unit));
    // Text written by the panel must not pass for an edit, or commitFields() would store the
    // rounded number.
    field->setModified(false);
}

std::optional<double> HXScheduleStagePanel::editedDuration(QLineEdit* field, int unit)
{
    // Unedited text is not read back, because it is rounded: 100 seconds in a unit of 60 show as
    // "1.67", which would return as 100.2 seconds.
    if (!field->isModified()) return std::nullopt;
    // Cleared before the text is judged, so a refused entry is not tried again by the next
    // commitFields().
    field->setModified(false);
    bool ok = false;
    const double value = QLocale().toDouble(field->text(), &ok);
    if (!ok || value < 0) return std::nullopt;
    return value * HXScheduleStage::unitFactor(unit);
}

void HXScheduleStagePanel::applyUploadRate()
{
    if (const auto seconds = editedDuration(m_ui->uploadRateField, m_stage->timeUnit()))
        m_stage->intervalChanged(*seconds);
    // Runs even when nothing was stored, which replaces refused text with the stage's value and
    // tidies accepted text.
    refreshViews();
}

void HXScheduleStagePanel::applyCheckRate()
{
    if (const auto seconds =
            editedDuration(m_ui->checkSensorsRateField, m_stage->checkSensorsIntervalUnit()))
        m_stage->checkSensorsIntervalChanged(*seconds);
    refreshViews();
}

void HXScheduleStagePanel::applyPostTriggerTime()
{
    // One field serves two settings. The action decides which unit its text is in, and the choice
    // here has to match the one in refreshViews().
    const int unit = m_stage->sensorPostTriggerAction() == HXScheduleStage::KeepUploading
                         ? m_stage->sensorsUploadDurationUnit()
                         : m_stage->sensorsResetDelayIntervalUnit();
    if (const auto seconds = editedDuration(m_ui->sensorPostTriggerTimeField, unit))
        m_stage->sensorPostTriggerTimeIntervalChanged(*seconds);
    refreshViews();
}

// Call it while the stage still holds the old units and action, since the apply methods read the
// typed numbers by them. Unmodified fields are passed over, which also spares a full refresh for
// each.
void HXScheduleStagePanel::commitFields()
{
    if (m_ui->uploadRateField->isModified()) applyUploadRate();
    if (m_ui->checkSensorsRateField->isModified()) applyCheckRate();
    if (m_ui->sensorPostTriggerTimeField->isModified()) applyPostTriggerTime();
}

void HXScheduleStagePanel::makeSensorSettingsVisible(bool visible)
{
    m_ui->sensorSettingsView->setVisible(visible);
}

// The switch itself is not in this list, so the controls can be turned on again.
void HXScheduleStagePanel::enableTimeIntervalControls(bool enable)
{
    for (QWidget* w : std::initializer_list<QWidget*>{
             m_ui->uploadEveryIntervalButton, m_ui->uploadAtPeriodStartButton,
             m_ui->uploadRateField, m_ui->timeUnitPopUp, m_ui->activePeriodLabel})
        w->setEnabled(enable);
}

void HXScheduleStagePanel::enableSensorControls(bool enable)
{
    for (QWidget* w : std::initializer_list<QWidget*>{
             m_ui->checkSensorsRateLabel, m_ui->checkSensorsRateField, m_ui->checkSensorsUnitPopUp,
             m_ui->sensorPostTriggerActionPopUp, m_ui->sensorPostTriggerTimeField,
             m_ui->sensorPostTriggerUnitPopUp})
        w->setEnabled(enable);
}

// Uses setters that raise neither clicked nor activated on the switches, buttons and pop-ups, the
// signals their handlers listen to. Filling those controls therefore starts no edit action.
void HXScheduleStagePanel::refreshViews()
{
    const HXScheduleStage& s = *m_stage;
    // Without sensor areas the motion settings are hidden, unless motion uploads
    // are on: a setting in force is never hidden, and refreshing changes none.
    const bool showSensors = s.hasSensorAreas() || s.useSensors();
    makeSensorSettingsVisible(showSensors);
    m_ui->useTimeIntervalSwitch->setChecked(s.useTimeInterval());
    // Always usable: switched off as the only trigger, the panel warns instead.
    m_ui->useTimeIntervalSwitch->setEnabled(true);

    // A type without a button leaves the present choice as it is.
    if (QAbstractButton* button = m_uploadTriggerMatrix->button(s.uploadTriggerType()))
        button->setChecked(true);
    m_ui->timeUnitPopUp->setCurrentIndex(s.timeUnit());
    enableTimeIntervalControls(s.useTimeInterval());
    showDuration(m_ui->uploadRateField, s.uploadInterval(), s.timeUnit());

    m_ui->scheduleMatrix->setWeek(s.activeWeek());

    m_ui->useSensorsSwitch->setChecked(s.useSensors());
    m_ui->checkSensorsUnitPopUp->setCurrentIndex(s.checkSensorsIntervalUnit());
    enableSensorControls(s.useSensors());
    showDuration(m_ui->checkSensorsRateField, s.checkSensorsInterval(),
                 s.checkSensorsIntervalUnit());

    m_ui->sensorPostTriggerActionPopUp->setCurrentIndex(s.sensorPostTriggerAction());
    // Any action other than KeepUploading shows the reset delay in the shared field, with that
    // setting's own unit.
    if (s.sensorPostTriggerAction() == HXScheduleStage::KeepUploading) {
        m_ui->sensorPostTriggerUnitPopUp->setCurrentIndex(s.sensorsUploadDurationUnit());
        showDuration(m_ui->sensorPostTriggerTimeField, s.sensorsUploadDuration(),
                     s.sensorsUploadDurationUnit());
    } else {
        m_ui->sensorPostTriggerUnitPopUp->setCurrentIndex(s.sensorsResetDelayIntervalUnit());
        showDuration(m_ui->sensorPostTriggerTimeField, s.sensorsResetDelayInterval(),
                     s.sensorsResetDelayIntervalUnit());
    }

    // Either trigger alone is enough to clear the warning.
    if (!s.useTimeInterval() && !s.useSensors()) {
        m_ui->alertIcon->setPixmap(
            style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
        m_ui->alertTextField->setText(Strings::localized(QStringLiteral("MSG_NOT_CONFIG")));
    } else {
        m_ui->alertIcon->clear();
        m_ui->alertTextField->clear();
    }
}

#pragma once
// The schedule stage's panel: the active-hours grid, the time-interval and
// motion-sensor controls. Every control applies its own value only, through
// the stage's edit action; refreshing shows the settings and changes none.

#include <QWidget>
#include <memory>
#include <optional>

class HXScheduleStage;
class QComboBox;
class QLineEdit;
class QButtonGroup;

namespace Ui {
class HXScheduleStagePanel;
}

class HXScheduleStagePanel : public QWidget
{
    Q_OBJECT
public:
    explicit HXScheduleStagePanel(HXScheduleStage* stage, QWidget* parent = nullptr);
    ~HXScheduleStagePanel() override;

    // Settings to panel.
    void refreshViews();
    // A duration in a unit as a duration field shows it.
    static QString formatDuration(double seconds, int unit);

private:
    void makeSensorSettingsVisible(bool visible);
    void enableTimeIntervalControls(bool enable);
    void enableSensorControls(bool enable);
    void showDuration(QLineEdit* field, double seconds, int unit);
    // The seconds a duration field was edited to; none when it was not edited or
    // holds no number.
    std::optional<double> editedDuration(QLineEdit* field, int unit);
    // Applies a half-typed duration before another control acts.
    void commitFields();
    void applyUploadRate();
    void applyCheckRate();
    void applyPostTriggerTime();

    HXScheduleStage* m_stage;
    std::unique_ptr<Ui::HXScheduleStagePanel> m_ui;
    QButtonGroup* m_uploadTriggerMatrix;
};

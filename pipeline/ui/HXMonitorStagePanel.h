#pragma once
// The monitor stage's tab: the picture it shows, centred, and in the options
// drawer the choice of live preview or last published picture, the frame
// rate and the figures of the last delivery.

#include <QPointer>
#include <QWidget>
#include <memory>

class HXMonitorStage;
class LiveView;
class MonitorContainerView;
class QButtonGroup;
class QComboBox;
class QLabel;
class QScrollArea;
namespace Ui {
class HXMonitorOptionsView;
}

class HXMonitorStagePanel : public QWidget
{
    Q_OBJECT
public:
    explicit HXMonitorStagePanel(HXMonitorStage& stage, QWidget* parent = nullptr);
    ~HXMonitorStagePanel() override;

    LiveView* monitorView() const { return m_monitorView; }
    MonitorContainerView* monitorContainerView() const { return m_container; }
    void refreshViews();

private:
    QPointer<HXMonitorStage> m_stage;
    MonitorContainerView* m_container = nullptr;
    LiveView* m_monitorView = nullptr;
};

class HXMonitorOptionsView : public QWidget
{
    Q_OBJECT
public:
    explicit HXMonitorOptionsView(HXMonitorStage& stage, QWidget* parent = nullptr);
    ~HXMonitorOptionsView() override;

    QButtonGroup* previewMethodMatrix() const { return m_matrix; }
    QComboBox* frameRateComboBox() const;
    QLabel* fileSizeField() const;
    QLabel* dimensionsField() const;
    QLabel* uploadDuration() const;
    QLabel* uploadDataRate() const;

    void refreshOptionView();
    void updateStatistics();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyFrameRate();

    std::unique_ptr<Ui::HXMonitorOptionsView> m_ui;
    QPointer<HXMonitorStage> m_stage;
    QButtonGroup* m_matrix = nullptr;
};

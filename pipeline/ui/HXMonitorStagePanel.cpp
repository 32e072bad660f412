/*
 * Presents the monitor stage in two widgets: one holds the picture, the other the preview choice,
 * the frame rate and the delivery figures. The settings live in the stage; an edit is passed to it
 * and the controls are filled again from what it then holds. Both widgets follow the stage's
 * signals and keep it in a QPointer, so their refreshes do nothing once it is gone. The picture
 * panel also lends the stage a callback that tells whether the panel is on screen, and takes it
 * back on destruction.
 */
#include "pipeline/ui/HXMonitorStagePanel.h"

#include "pipeline/CamDocument.h"
#include "pipeline/HXMonitorStage.h"
#include "platform/Strings.h"
#include "platform/ui/CenteredContainerView.h"
#include "platform/ui/LiveView.h"
#include "ui_HXMonitorOptionsView.h"

#include <QButtonGroup>
#include <QIntValidator>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {
QString text(const char* key)
{
    return Strings::localized(QString::fromLatin1(key));
}
} // namespace

HXMonitorStagePanel::HXMonitorStagePanel(HXMonitorStage& stage, QWidget* parent)
    : QWidget(parent), m_stage(&stage), m_container(new MonitorContainerView),
      m_monitorView(new LiveView)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(CenteredContainerView::makeScrollArea(m_container, this));
    m_container->setContainedView(m_monitorView);

    connect(&stage, &HXStage::viewsNeedRefresh, this, &HXMonitorStagePanel::refreshViews);
    // New pictures go straight to the view, without the full refresh that viewsNeedRefresh causes.
    connect(&stage, &HXMonitorStage::monitorImageChanged, m_monitorView, &LiveView::setImage);
    // The stage keeps the callback, so it captures a guarded pointer instead of this; without the
    // panel it answers with a default host.
    QPointer<HXMonitorStagePanel> self = this;
    stage.setPreviewHost([self] {
        HXMonitorStage::PreviewHost host;
        // isVisible() is also false when a parent is hidden, so a panel inside a hidden tab counts
        // as off screen.
        if (!self || !self->isVisible() || !self->m_stage) return host;
        host.panelInWindow = true;
        // The main window is that of the document last made current; the log
        // window or a dialog taking the keyboard leaves it so.
        const auto current = DocumentController::shared().currentDocument();
        // With no current document at all, this window counts as the main one.
        host.windowIsMain = !current || current.get() == self->m_stage->document();
        return host;
    });
    refreshViews();
}

HXMonitorStagePanel::~HXMonitorStagePanel()
{
    // The stage may have been destroyed first; the QPointer is null then and there is nothing to
    // take back.
    if (m_stage) m_stage->setPreviewHost(nullptr);
}

void HXMonitorStagePanel::refreshViews()
{
    if (!m_stage) return;
    m_monitorView->setImage(m_stage->imageToShow());
    m_stage->bringPreviewTimerInLine();
}

HXMonitorOptionsView::HXMonitorOptionsView(HXMonitorStage& stage, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::HXMonitorOptionsView>()), m_stage(&stage),
      m_matrix(new QButtonGroup(this))
{
    m_ui->setupUi(this);
    m_ui->liveButton->setText(text("MONITOR_LIVE_PREVIEW"));
    m_ui->lastDeliveredButton->setText(text("MONITOR_LAST_DELIVERED"));
    m_ui->frameRateLabel->setText(text("MONITOR_FRAME_RATE"));
    m_ui->fileSizeLabel->setText(text("MONITOR_FILE_SIZE"));
    m_ui->dimensionsLabel->setText(text("MONITOR_DIMENSIONS"));
    m_ui->durationLabel->setText(text("MONITOR_DURATION"));
    m_ui->dataRateLabel->setText(text("MONITOR_DATA_RATE"));
    // The button ids are the stage's own method values, so a clicked id can be passed on as it is
    // and refreshOptionView() finds the button by previewMethod().
    m_matrix->addButton(m_ui->liveButton, HXMonitorStage::LivePreview);
    m_matrix->addButton(m_ui->lastDeliveredButton, HXMonitorStage::LastDelivered);
    for (int rate : {1, 2, 5, 10, 15, 30})
        m_ui->_frameRateComboBox->addItem(QString::number(rate));
    m_ui->_frameRateComboBox->setValidator(new QIntValidator(
        HXMonitorStage::MinimumFrameRate, HXMonitorStage::MaximumFrameRate, this));

    // idClicked comes from user clicks only; checking a button from code does not raise it, so a
    // refresh cannot write back to the stage.
    connect(m_matrix, &QButtonGroup::idClicked, this, [this](int method) {
        if (m_stage) m_stage->previewMethodChanged(method);
    });
    connect(m_ui->_frameRateComboBox, &QComboBox::activated, this,
            &HXMonitorOptionsView::applyFrameRate);
    // Needs an editable combo box, since lineEdit() is null otherwise. It catches a typed rate
    // that was not picked from the list; applyFrameRate() reads the text in both cases.
    connect(m_ui->_frameRateComboBox->lineEdit(), &QLineEdit::editingFinished, this,
            &HXMonitorOptionsView::applyFrameRate);
    connect(&stage, &HXStage::viewsNeedRefresh, this, &HXMonitorOptionsView::refreshOptionView);
    connect(&stage, &HXMonitorStage::statisticsChanged, this,
            &HXMonitorOptionsView::updateStatistics);
    refreshOptionView();
}

HXMonitorOptionsView::~HXMonitorOptionsView() = default;

QComboBox* HXMonitorOptionsView::frameRateComboBox() const
{
    return m_ui->_frameRateComboBox;
}

QLabel* HXMonitorOptionsView::fileSizeField() const
{
    return m_ui->_fileSizeField;
}

QLabel* HXMonitorOptionsView::dimensionsField() const
{
    return m_ui->_dimensionsField;
}

QLabel* HXMonitorOptionsView::uploadDuration() const
{
    return m_ui->_uploadDuration;
}

QLabel* HXMonitorOptionsView::uploadDataRate() const
{
    return m_ui->_uploadDataRate;
}

void HXMonitorOptionsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshOptionView();
}

void HXMonitorOptionsView::refreshOptionView()
{
    if (!m_stage) return;
    // button() gives null for a method without a button, and the present choice then stays.
    if (QAbstractButton* cell = m_matrix->button(m_stage->previewMethod())) {
        const QSignalBlocker blocker(m_matrix);
        cell->setChecked(true);
    }
    {
        const QSignalBlocker blocker(m_ui->_frameRateComboBox);
        // In an editable box this sets the text itself, so a rate that is not in the list, such as
        // 7, is shown too.
        m_ui->_frameRateComboBox->setCurrentText(QString::number(m_stage->frameRate()));
    }
    m_stage->bringPreviewTimerInLine();
    updateStatistics();
}

void HXMonitorOptionsView::updateStatistics()
{
    if (!m_stage) return;
    const HXMonitorStage::Statistics figures = m_stage->statistics();
    m_ui->_fileSizeField->setText(figures.fileSize);
    m_ui->_dimensionsField->setText(figures.dimensions);
    m_ui->_uploadDuration->setText(figures.duration);
    m_ui->_uploadDataRate->setText(figures.dataRate);
}

void HXMonitorOptionsView::applyFrameRate()
{
    if (!m_stage) return;
    bool ok = false;
    // Text that is empty or no whole number leaves ok false; the stage is not called and the
    // refresh below restores its rate.
    const int rate = m_ui->_frameRateComboBox->currentText().toInt(&ok);
    // A rate below one is refused; the box shows the rate in use again.
    if (ok) m_stage->frameRateChanged(rate);
    refreshOptionView();
}

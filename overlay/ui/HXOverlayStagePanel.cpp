#include "overlay/ui/HXOverlayStagePanel.h"

#include "overlay/HXOverlayStage.h"
#include "overlay/OverlayView.h"
#include "platform/Strings.h"
#include "ui_HXOverlayStagePanel.h"

#include <QApplication>
#include <QIntValidator>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>

OverlayCanvasPreview::OverlayCanvasPreview(OverlayView& canvas, QWidget* parent)
    : QWidget(parent), m_canvas(&canvas)
{
    connect(&canvas, &OverlayView::canvasAttributesChanged, this,
            &OverlayCanvasPreview::followCanvasSize);
    connect(&canvas, &OverlayView::needsDisplay, this, &OverlayCanvasPreview::redraw);
    followCanvasSize();
}

void OverlayCanvasPreview::followCanvasSize()
{
    if (!m_canvas) return;
    const QSizeF size = m_canvas->actualCanvasSize();
    setFixedSize(QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))));
    update();
}

void OverlayCanvasPreview::redraw(const QRectF& modelRect)
{
    if (!m_canvas) return;
    update(OverlayGeometry::toDevice(modelRect, m_canvas->actualCanvasSize().height())
               .toAlignedRect()
               .adjusted(-8, -8, 8, 8));
}

void OverlayCanvasPreview::paintEvent(QPaintEvent* event)
{
    if (!m_canvas) return;
    QPainter painter(this);
    const qreal height = m_canvas->actualCanvasSize().height();
    // The widget's damaged part in model coordinates (y up).
    const QRectF device = event->rect();
    const QRectF model(device.x(), height - device.y() - device.height(), device.width(),
                       device.height());
    painter.setClipRect(device);
    m_canvas->drawRect(painter, model, false);
}

HXOverlayStagePanel::HXOverlayStagePanel(HXOverlayStage& stage, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::HXOverlayStagePanel>()), m_stage(&stage)
{
    m_ui->setupUi(this);
    m_preview = new OverlayCanvasPreview(*stage.overlayView());
    m_ui->overlayScrollView->setWidget(m_preview);
    m_ui->livePreviewSwitch->setText(Strings::localized(QStringLiteral("OVERLAY_LIVE_PREVIEW")));
    m_ui->frameRateLabel->setText(Strings::localized(QStringLiteral("OVERLAY_FRAME_RATE")));
    for (int rate : {1, 2, 5, 10, 15, 30})
        m_ui->frameRateComboBox->addItem(QString::number(rate));
    m_ui->frameRateComboBox->setValidator(new QIntValidator(
        HXOverlayStage::MinimumFrameRate, HXOverlayStage::MaximumFrameRate, this));

    connect(m_ui->livePreviewSwitch, &QCheckBox::clicked, this, [this](bool on) {
        if (m_stage) m_stage->livePreviewChanged(on);
    });
    connect(m_ui->frameRateComboBox, &QComboBox::activated, this,
            &HXOverlayStagePanel::applyFrameRate);
    connect(m_ui->frameRateComboBox->lineEdit(), &QLineEdit::editingFinished, this,
            &HXOverlayStagePanel::applyFrameRate);
    connect(&stage, &HXStage::viewsNeedRefresh, this, &HXOverlayStagePanel::refreshOptionView);
    connect(&stage, &HXOverlayStage::previewUpdated, m_preview, qOverload<>(&QWidget::update));

    QPointer<HXOverlayStagePanel> self = this;
    stage.setPreviewHost([self] {
        HXOverlayStage::PreviewHost host;
        if (!self || !self->isVisible() || !self->window()) return host;
        host.panelInWindow = true;
        host.windowIsMain =
            self->window()->isActiveWindow() || QApplication::activeWindow() == nullptr;
        return host;
    });
    refreshOptionView();
}

HXOverlayStagePanel::~HXOverlayStagePanel()
{
    if (m_stage) m_stage->setPreviewHost(nullptr);
}

QCheckBox* HXOverlayStagePanel::livePreviewSwitch() const
{
    return m_ui->livePreviewSwitch;
}

QComboBox* HXOverlayStagePanel::frameRateComboBox() const
{
    return m_ui->frameRateComboBox;
}

void HXOverlayStagePanel::refreshOptionView()
{
    if (!m_stage) return;
    m_ui->livePreviewSwitch->setChecked(m_stage->liveRefresh());
    m_ui->frameRateComboBox->setCurrentText(QString::number(m_stage->frameRate()));
}

void HXOverlayStagePanel::applyFrameRate()
{
    if (!m_stage) return;
    bool ok = false;
    const int rate = m_ui->frameRateComboBox->currentText().toInt(&ok);
    // A value below one is refused; the field shows the rate in use again.
    if (ok && rate >= HXOverlayStage::MinimumFrameRate) m_stage->frameRateChanged(rate);
    refreshOptionView();
}

void HXOverlayStagePanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_stage) m_stage->refreshPanel();
}

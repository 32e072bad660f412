/*
 * Hosts the overlay stage's canvas in a scroll area beside a column of tool wells. The panel tells
 * the stage through a callback whether it is on screen, and the stage asks it by signal to repaint
 * the canvas or to open the import dialog. A chosen file goes to the stage's OverlayView. The
 * stage is held by a guarded pointer and checked before use, since either side may be destroyed
 * first.
 */
#include "overlay/ui/HXOverlayStagePanel.h"

#include "overlay/HXOverlayStage.h"
#include "overlay/OverlayView.h"
#include "overlay/ui/ButtonWell.h"
#include "overlay/ui/OverlayCanvasWidget.h"
#include "overlay/ui/PictureFileDialog.h"
#include "pipeline/CamDocument.h"
#include "platform/Beep.h"
#include "platform/Strings.h"
#include "ui_HXOverlayStagePanel.h"

#include <QApplication>
#include <QFileDialog>
#include <QImageReader>
#include <QVBoxLayout>

HXOverlayStagePanel::HXOverlayStagePanel(HXOverlayStage& stage, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::HXOverlayStagePanel>()), m_stage(&stage)
{
    m_ui->setupUi(this);
    m_canvas = new OverlayCanvasWidget(*stage.overlayView());
    m_ui->overlayScrollView->setWidget(m_canvas);
    auto* wells = new QVBoxLayout(m_ui->toolWells);
    wells->setContentsMargins(0, 0, 0, 0);
    // The title serves as caption, as drag type and, in lower case, as icon name: "Date" loads
    // overlay-date.svg.
    for (const char* title : {"Date", "Time", "Text", "Graphic", "Sensor"}) {
        const QString name = QString::fromLatin1(title);
        auto* well = new ButtonWell(
            name, QIcon(QStringLiteral(":/icons/overlay-%1.svg").arg(name.toLower())));
        wells->addWidget(well);
        m_wells << well;
    }
    wells->addStretch();
    connect(&stage, &HXOverlayStage::previewUpdated, m_canvas, qOverload<>(&QWidget::update));
    connect(&stage, &HXOverlayStage::importImageRequested, this, &HXOverlayStagePanel::importImage);

    // The callback is stored in the stage and may be called late, so it holds a guarded pointer
    // instead of a plain this.
    QPointer<HXOverlayStagePanel> self = this;
    stage.setPreviewHost([self] {
        HXOverlayStage::PreviewHost host;
        // A hidden or destroyed panel answers with a default host.
        if (!self || !self->isVisible() || !self->window()) return host;
        host.panelInWindow = true;
        // With no active window in the application, the panel's window still counts as main.
        host.windowIsMain =
            self->window()->isActiveWindow() || QApplication::activeWindow() == nullptr;
        return host;
    });
}

HXOverlayStagePanel::~HXOverlayStagePanel()
{
    if (m_stage) m_stage->setPreviewHost(nullptr);
}

QFileDialog* HXOverlayStagePanel::importDialog() const
{
    return m_importDialog;
}

// A second request is ignored while a dialog exists.
void HXOverlayStagePanel::importImage()
{
    if (!m_stage || m_importDialog) return;
    QFileDialog* dialog = PictureFileDialog::make(window(), QStringLiteral("IMPORT_IMG_FILE"),
                                                  QStringLiteral("IMPORT"));
    m_importDialog = dialog;
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        // The dialog doesn't block, so the stage may have gone by the time a file is chosen.
        if (!m_stage) return;
        OverlayView* canvas = m_stage->overlayView();
        if (!canvas->importImage(path)) {
            // The user sees why nothing came: the beep and the log line.
            Beep::beep();
            if (CamDocument* document = m_stage->document())
                document->postLog(
                    Strings::localized(QStringLiteral("LOCAL_IMAGE_RETRIEVAL_ERR")).arg(path));
        }
        m_canvas->setFocus(Qt::OtherFocusReason);
    });
    dialog->open();
}

// The stage refreshes the panel each time it is shown.
void HXOverlayStagePanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_stage) m_stage->refreshPanel();
}

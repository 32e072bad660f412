// The tabs of the source, overlay, format, destination and monitor stages: each
// stage's panel, made on the first request, and the options views of the
// destination and monitor stages.

#include "pipeline/HXDestinationStage.h"
#include "pipeline/HXFormatStage.h"
#include "pipeline/HXMonitorStage.h"
#include "pipeline/HXOverlayStage.h"
#include "pipeline/HXSourceStage.h"
#include "pipeline/ui/HXDestinationStagePanel.h"
#include "pipeline/ui/HXFormatStagePanel.h"
#include "pipeline/ui/HXMonitorStagePanel.h"
#include "pipeline/ui/HXOverlayStagePanel.h"
#include "pipeline/ui/HXSourceStagePanel.h"

#include <QPointer>

namespace {

template <class Stage, class Panel, class Options = void> class PanelViews : public HXStageViews
{
public:
    explicit PanelViews(Stage& stage) : m_stage(stage) {}
    ~PanelViews() override
    {
        delete m_panel;
        delete m_options;
    }

    QWidget* panelView() override
    {
        if (!m_panel) m_panel = new Panel(m_stage);
        m_stage.refreshViews();
        return m_panel;
    }

    QWidget* optionsView() override
    {
        if constexpr (std::is_void_v<Options>) {
            return nullptr;
        } else {
            if (!m_options) m_options = new Options(m_stage);
            return m_options;
        }
    }

private:
    Stage& m_stage;
    QPointer<QWidget> m_panel;
    QPointer<QWidget> m_options;
};

using SourceViews = PanelViews<HXSourceStage, HXSourceStagePanel>;
using OverlayViews = PanelViews<HXOverlayStage, HXOverlayStagePanel>;
using FormatViews = PanelViews<HXFormatStage, HXFormatStagePanel>;
using DestinationViews =
    PanelViews<HXDestinationStage, HXDestinationStagePanel, HXDestinationOptionsView>;
using MonitorViews = PanelViews<HXMonitorStage, HXMonitorStagePanel, HXMonitorOptionsView>;

} // namespace

PICTAVO_REGISTER_STAGE_VIEWS(HXSourceStage, SourceViews);
PICTAVO_REGISTER_STAGE_VIEWS(HXOverlayStage, OverlayViews);
PICTAVO_REGISTER_STAGE_VIEWS(HXFormatStage, FormatViews);
PICTAVO_REGISTER_STAGE_VIEWS(HXDestinationStage, DestinationViews);
PICTAVO_REGISTER_STAGE_VIEWS(HXMonitorStage, MonitorViews);

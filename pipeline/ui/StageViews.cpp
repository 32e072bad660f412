// The tabs of the source, format, destination and monitor stages: each stage's
// panel, made on the first request, and the options views of the destination
// and monitor stages.

#include "pipeline/HXDestinationStage.h"
#include "pipeline/HXFormatStage.h"
#include "pipeline/HXMonitorStage.h"
#include "pipeline/HXSourceStage.h"
#include "pipeline/ui/HXDestinationStagePanel.h"
#include "pipeline/ui/HXFormatStagePanel.h"
#include "pipeline/ui/HXMonitorStagePanel.h"
#include "pipeline/ui/HXSourceStagePanel.h"
#include "pipeline/ui/StagePanelViews.h"

namespace {

using SourceViews = PanelViews<HXSourceStage, HXSourceStagePanel>;
using FormatViews = PanelViews<HXFormatStage, HXFormatStagePanel>;
using DestinationViews =
    PanelViews<HXDestinationStage, HXDestinationStagePanel, HXDestinationOptionsView>;
using MonitorViews = PanelViews<HXMonitorStage, HXMonitorStagePanel, HXMonitorOptionsView>;

} // namespace

PICTAVO_REGISTER_STAGE_VIEWS(HXSourceStage, SourceViews);
PICTAVO_REGISTER_STAGE_VIEWS(HXFormatStage, FormatViews);
PICTAVO_REGISTER_STAGE_VIEWS(HXDestinationStage, DestinationViews);
PICTAVO_REGISTER_STAGE_VIEWS(HXMonitorStage, MonitorViews);

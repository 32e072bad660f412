// The overlay stage's tab: its panel and its inspector, each made on the first request.

#include "overlay/HXOverlayStage.h"
#include "overlay/ui/HXOverlayStagePanel.h"
#include "overlay/ui/OverlayInspector.h"
#include "pipeline/ui/StagePanelViews.h"

namespace {
using OverlayViews = PanelViews<HXOverlayStage, HXOverlayStagePanel, OverlayInspector>;
}

PICTAVO_REGISTER_STAGE_VIEWS(HXOverlayStage, OverlayViews);

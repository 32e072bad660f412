// The overlay stage's tab: its panel, made on the first request.

#include "overlay/HXOverlayStage.h"
#include "overlay/ui/HXOverlayStagePanel.h"
#include "pipeline/ui/StagePanelViews.h"

namespace {
using OverlayViews = PanelViews<HXOverlayStage, HXOverlayStagePanel>;
}

PICTAVO_REGISTER_STAGE_VIEWS(HXOverlayStage, OverlayViews);

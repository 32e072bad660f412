// The schedule stage's tab: its panel, no options.

#include "pipeline/HXScheduleStage.h"
#include "pipeline/ui/HXScheduleStagePanel.h"

#include <QPointer>

namespace {

class HXScheduleStageViews : public HXStageViews
{
public:
    explicit HXScheduleStageViews(HXScheduleStage& stage) : m_stage(stage) {}
    // A parent widget may have deleted the panel already; the QPointer is null then and the delete
    // does nothing.
    ~HXScheduleStageViews() override { delete m_panel; }

    // Makes the panel on the first request, or again if it was destroyed meanwhile, and refreshes
    // it before handing it out.
    QWidget* panelView() override
    {
        if (!m_panel) {
            m_panel = new HXScheduleStagePanel(&m_stage);
            QObject::connect(&m_stage, &HXStage::viewsNeedRefresh, m_panel,
                             &HXScheduleStagePanel::refreshViews);
        }
        m_panel->refreshViews();
        return m_panel;
    }

private:
    HXScheduleStage& m_stage;
    QPointer<HXScheduleStagePanel> m_panel;
};

} // namespace

PICTAVO_REGISTER_STAGE_VIEWS(HXScheduleStage, HXScheduleStageViews);

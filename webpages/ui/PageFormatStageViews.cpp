// The page-format stage's tab: its panel and its options view. Showing the
// panel drops the preview copy and previews afresh.

#include "webpages/HXPageFormatStage.h"
#include "webpages/ui/HXPageFormatOptionsView.h"
#include "webpages/ui/HXPageFormatStagePanel.h"

#include <QPointer>

namespace {

class PageFormatStageViews : public HXStageViews
{
public:
    explicit PageFormatStageViews(HXPageFormatStage& stage) : m_stage(stage) {}
    ~PageFormatStageViews() override
    {
        delete m_panel;
        delete m_options;
    }

    QWidget* panelView() override
    {
        if (!m_panel) m_panel = new HXPageFormatStagePanel(m_stage);
        m_stage.panelShown();
        return m_panel;
    }

    QWidget* optionsView() override
    {
        if (!m_options) {
            m_options = new HXPageFormatOptionsView(m_stage);
            m_stage.optionsViewShown();
        }
        return m_options;
    }

private:
    HXPageFormatStage& m_stage;
    QPointer<HXPageFormatStagePanel> m_panel;
    QPointer<HXPageFormatOptionsView> m_options;
};

} // namespace

PICTAVO_REGISTER_STAGE_VIEWS(HXPageFormatStage, PageFormatStageViews);

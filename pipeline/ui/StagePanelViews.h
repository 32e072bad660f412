#pragma once
// The views of a stage whose tab shows one panel (and maybe an options view),
// each made on the first request and deleted with the views.

#include "pipeline/HXStage.h"

#include <QPointer>
#include <QWidget>
#include <type_traits>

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

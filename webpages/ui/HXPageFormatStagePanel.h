#pragma once
// The page-format stage's tab: the generation switch, the template and page
// pop-ups, the page's file name and the preview of the current page.

#include <QPointer>
#include <QWidget>
#include <memory>

class HXPageFormatStage;
class WebPagePreview;
namespace Ui {
class HXPageFormatStagePanel;
}

class HXPageFormatStagePanel : public QWidget
{
    Q_OBJECT
public:
    explicit HXPageFormatStagePanel(HXPageFormatStage& stage, QWidget* parent = nullptr);
    ~HXPageFormatStagePanel() override;

    void refreshViews();
    WebPagePreview* preview() const { return m_preview; }
    Ui::HXPageFormatStagePanel& ui() const { return *m_ui; }

private:
    void fillTemplatePopUp();

    std::unique_ptr<Ui::HXPageFormatStagePanel> m_ui;
    HXPageFormatStage& m_stage;
    WebPagePreview* m_preview = nullptr;
};

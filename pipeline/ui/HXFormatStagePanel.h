#pragma once
// The format stage's panel: the composer pop-up and the current composer's editor.

#include <QPointer>
#include <QWidget>
#include <memory>

class HXComposer;
class HXFormatStage;
class QComboBox;
namespace Ui {
class HXFormatStagePanel;
}

class HXFormatStagePanel : public QWidget
{
    Q_OBJECT
public:
    explicit HXFormatStagePanel(HXFormatStage& stage, QWidget* parent = nullptr);
    ~HXFormatStagePanel() override;

    QComboBox* composerPopUp() const;
    // The editor shown for the current composer, or none.
    QWidget* displayedSubView() const { return m_displayedSubView; }

    // Selects the current composer's name and shows its editor.
    void refreshViews();

private:
    void setCurComposerSubView();

    std::unique_ptr<Ui::HXFormatStagePanel> m_ui;
    QPointer<HXFormatStage> m_stage;
    QPointer<QWidget> m_displayedSubView;
    QPointer<HXComposer> m_displayedComposer;
};

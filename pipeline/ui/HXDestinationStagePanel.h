#pragma once

#include <map>
// The destination stage's panel (the deliverer pop-up above the current
// deliverer's editor) and its options view (the pre- and post-delivery script
// controls with their drop wells).

#include "pipeline/HXDestinationStage.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class HXDestinationStagePanel : public QWidget
{
    Q_OBJECT
public:
    explicit HXDestinationStagePanel(HXDestinationStage& stage, QWidget* parent = nullptr);

    QComboBox* delivererPopUp() const { return m_delivererPopUp; }
    QLabel* scriptsNotChosenLine() const { return m_scriptsNotChosen; }
    // Holds the current deliverer's editor.
    QWidget* editorSubView() const { return m_editorSubView; }
    void refreshViews();

private:
    // Shows the current deliverer's editor, made on its first showing.
    void showCurrentEditor();

    QPointer<HXDestinationStage> m_stage;
    QComboBox* m_delivererPopUp;
    QWidget* m_editorSubView;
    QLabel* m_scriptsNotChosen;
    std::map<const HXDeliverer*, QPointer<QWidget>> m_editors;
};

// A well that takes a dropped program as one of the stage's scripts.
class ScriptDropWell : public QLabel
{
    Q_OBJECT
public:
    ScriptDropWell(HXDestinationStage& stage, HXDestinationStage::Script script,
                   QWidget* parent = nullptr);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QPointer<HXDestinationStage> m_stage;
    HXDestinationStage::Script m_script;
};

class HXDestinationOptionsView : public QWidget
{
    Q_OBJECT
public:
    explicit HXDestinationOptionsView(HXDestinationStage& stage, QWidget* parent = nullptr);

    struct Controls
    {
        QCheckBox* deliverySwitch = nullptr;
        QLineEdit* field = nullptr;
        QPushButton* browse = nullptr;
        ScriptDropWell* drop = nullptr;
        // Shown when the script is not one this account chose, with the button that allows it.
        QLabel* notChosen = nullptr;
        QPushButton* allow = nullptr;
    };
    const Controls& controls(HXDestinationStage::Script script) const
    {
        return script == HXDestinationStage::Script::PreDelivery ? m_pre : m_post;
    }
    void refreshOptionView();

private:
    Controls makeRow(HXDestinationStage::Script script, const QString& title, int row,
                     class QGridLayout* grid);
    void deliverySwitchChanged(HXDestinationStage::Script script, bool on);
    void deliveryButtonPressed(HXDestinationStage::Script script);

    QPointer<HXDestinationStage> m_stage;
    Controls m_pre;
    Controls m_post;
};

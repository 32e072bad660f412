/*
 * Declares a panel that owns neither the stage nor the importer it displays: both are guarded
 * pointers that become null with their objects. The remembered importer lets a refresh tell
 * whether the editor shown is still the right one.
 */
#pragma once
// The source stage's panel: the importer pop-up and the current importer's editor.

#include <QPointer>
#include <QWidget>

class HXImporter;
class HXSourceStage;
class QComboBox;

class HXSourceStagePanel : public QWidget
{
    Q_OBJECT
public:
    explicit HXSourceStagePanel(HXSourceStage& stage, QWidget* parent = nullptr);

    QComboBox* importerPopUp() const { return m_importerPopUp; }
    QWidget* displayedSubView() const { return m_displayedSubView; }

    void refreshViews();

private:
    void setCurImporterSubView();

    QPointer<HXSourceStage> m_stage;
    QComboBox* m_importerPopUp;
    QWidget* m_editorSubView;
    QPointer<QWidget> m_displayedSubView;
    QPointer<HXImporter> m_displayedImporter;
};

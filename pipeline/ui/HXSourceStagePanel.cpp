/*
 * Shows the source stage's importers in a pop-up and the editor of the current one below it. A
 * pick is passed to the stage by name; the panel itself changes only in refreshViews(), which
 * follows the stage's signal. The editor is rebuilt just when the current importer is no longer
 * the displayed one, so other refreshes keep it.
 */
#include "pipeline/ui/HXSourceStagePanel.h"

#include "pipeline/HXSourceStage.h"
#include "pipeline/ui/EditorRegistry.h"
#include "platform/Strings.h"

#include <QComboBox>
#include <QFormLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

HXSourceStagePanel::HXSourceStagePanel(HXSourceStage& stage, QWidget* parent)
    : QWidget(parent), m_stage(&stage)
{
    auto* layout = new QVBoxLayout(this);
    auto* top = new QFormLayout;
    m_importerPopUp = new QComboBox(this);
    top->addRow(Strings::localized(QStringLiteral("SOURCE_LABEL_IMPORTER")), m_importerPopUp);
    layout->addLayout(top);
    m_editorSubView = new QWidget(this);
    new QVBoxLayout(m_editorSubView);
    m_editorSubView->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_editorSubView, 1);

    for (const auto& importer : stage.importers())
        m_importerPopUp->addItem(importer->displayName());
    if (stage.importers().empty())
        m_importerPopUp->addItem(Strings::localized(QStringLiteral("NON_APPLICABLE")));
    setCurImporterSubView();

    connect(&stage, &HXStage::viewsNeedRefresh, this, &HXSourceStagePanel::refreshViews);
    connect(m_importerPopUp, &QComboBox::activated, this, [this] {
        if (m_stage) m_stage->importerChanged(m_importerPopUp->currentText());
    });
    refreshViews();
}

void HXSourceStagePanel::refreshViews()
{
    if (!m_stage) return;
    HXImporter* current = m_stage->curImporter();
    {
        const QSignalBlocker block(m_importerPopUp);
        // findText() gives -1 for a name that is not in the list, which leaves the pop-up without
        // a selection.
        if (current)
            m_importerPopUp->setCurrentIndex(m_importerPopUp->findText(current->displayName()));
    }
    // A destroyed importer reads as null here, so a new one at the same address still counts as
    // different. The second test replaces an editor that was deleted on its own.
    if (current != m_displayedImporter.data() || (current && !m_displayedSubView))
        setCurImporterSubView();
}

void HXSourceStagePanel::setCurImporterSubView()
{
    // Deleting the editor also clears its QPointer, so the early returns below leave a panel
    // without an editor.
    delete m_displayedSubView.data();
    m_displayedImporter = nullptr;
    if (!m_stage) return;
    HXImporter* current = m_stage->curImporter();
    if (!current) return;
    QWidget* editor = CreateImporterEditor(*current, m_editorSubView);
    m_editorSubView->layout()->addWidget(editor);
    m_displayedSubView = editor;
    m_displayedImporter = current;
}

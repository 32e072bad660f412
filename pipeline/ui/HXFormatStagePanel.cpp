/*
 * Shows a pop-up of the format stage's composers above the editor of the current one. A choice
 * goes to the stage, and its viewsNeedRefresh signal brings the pop-up and the editor in line.
 * Only one editor exists at a time.
 */
#include "pipeline/ui/HXFormatStagePanel.h"

#include "pipeline/HXFormatStage.h"
#include "pipeline/ui/EditorRegistry.h"
#include "platform/Strings.h"
#include "ui_HXFormatStagePanel.h"

HXFormatStagePanel::HXFormatStagePanel(HXFormatStage& stage, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::HXFormatStagePanel>()), m_stage(&stage)
{
    m_ui->setupUi(this);
    QComboBox* popUp = m_ui->composerPopUp;
    popUp->clear();
    for (const auto& composer : stage.composers())
        popUp->addItem(composer->displayName());
    if (stage.composers().empty())
        popUp->addItem(Strings::localized(QStringLiteral("NON_APPLICABLE")));
    setCurComposerSubView();

    connect(&stage, &HXStage::viewsNeedRefresh, this, &HXFormatStagePanel::refreshViews);
    connect(popUp, &QComboBox::activated, this, [this] {
        if (m_stage) m_stage->composerChanged(m_ui->composerPopUp->currentText());
    });
    refreshViews();
}

// Defined here, where the Ui class that m_ui deletes is complete.
HXFormatStagePanel::~HXFormatStagePanel() = default;

QComboBox* HXFormatStagePanel::composerPopUp() const
{
    return m_ui->composerPopUp;
}

void HXFormatStagePanel::refreshViews()
{
    if (!m_stage) return;
    HXComposer* current = m_stage->curComposer();
    {
        const QSignalBlocker block(m_ui->composerPopUp);
        if (current)
            m_ui->composerPopUp->setCurrentIndex(
                m_ui->composerPopUp->findText(current->displayName()));
    }
    // Rebuilds only for another composer or a lost editor, so an ordinary refresh keeps the editor
    // and what is being typed in it.
    if (current != m_displayedComposer.data() || (current && !m_displayedSubView))
        setCurComposerSubView();
}

void HXFormatStagePanel::setCurComposerSubView()
{
    // Deleting the old editor also takes it out of the layout; on the first call the pointer is
    // null and nothing happens.
    delete m_displayedSubView.data();
    m_displayedComposer = nullptr;
    if (!m_stage) return;
    HXComposer* current = m_stage->curComposer();
    if (!current) return;
    QWidget* editor = CreateComposerEditor(*current, m_ui->editorSubView);
    m_ui->editorSubView->layout()->addWidget(editor);
    m_displayedSubView = editor;
    m_displayedComposer = current;
}

/*
 * Keeps the tab's controls in step with the stage, in both directions. What the user does in a
 * control goes to the stage through one of its change methods, and the stage's signal that its
 * views need refreshing leads back to a full re-read of its state. The template list is filled
 * separately, at construction, and has to be there before the first refresh selects an entry in
 * it.
 */
#include "webpages/ui/HXPageFormatStagePanel.h"

#include "platform/Strings.h"
#include "ui_HXPageFormatStagePanel.h"
#include "webpages/HXPageFormatStage.h"
#include "webpages/ui/WebPagePreview.h"

HXPageFormatStagePanel::HXPageFormatStagePanel(HXPageFormatStage& stage, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::HXPageFormatStagePanel>()), m_stage(stage)
{
    m_ui->setupUi(this);
    m_preview = new WebPagePreview(stage, m_ui->_previewFrame);
    m_ui->_previewFrame->layout()->addWidget(m_preview);
    fillTemplatePopUp();

    connect(&stage, &HXStage::viewsNeedRefresh, this, &HXPageFormatStagePanel::refreshViews);
    // The check box's clicked and the pop-ups' activated come only from the user, not from
    // setChecked or setCurrentIndex, so a refresh never reports its own changes to the stage.
    connect(m_ui->_webPageGenerateSwitch, &QCheckBox::clicked, this,
            [this](bool on) { m_stage.doWebPageGenerateChange(on); });
    connect(m_ui->_webPageTemplatePopUp, &QComboBox::activated, this,
            [this] { m_stage.doTemplateChange(m_ui->_webPageTemplatePopUp->currentText()); });
    connect(m_ui->_webPageViewPopUp, &QComboBox::activated, this,
            [this] { m_stage.doPreviewPageChange(m_ui->_webPageViewPopUp->currentText()); });
    connect(m_ui->_webPageNameField, &QLineEdit::editingFinished, this, [this] {
        // A refused name (the stage beeps) shows the one kept.
        if (!m_stage.doPageFileNameChange(m_ui->_webPageNameField->text())) refreshViews();
    });
    refreshViews();
}

HXPageFormatStagePanel::~HXPageFormatStagePanel() = default;

void HXPageFormatStagePanel::fillTemplatePopUp()
{
    QComboBox* popUp = m_ui->_webPageTemplatePopUp;
    const QSignalBlocker block(popUp);
    popUp->clear();
    const QStringList names = WebTemplateManager::shared().installedTemplateNames();
    popUp->addItems(names);
    // The placeholder is no template. With no installed templates refreshViews keeps the pop-up
    // disabled, so it can't be picked and sent to the stage as a name.
    if (names.isEmpty()) popUp->addItem(Strings::localized(QStringLiteral("PAGE_NO_TEMPLATES")));
}

void HXPageFormatStagePanel::refreshViews()
{
    const bool on = m_stage.generateWebPage();
    WebTemplate* working = m_stage.webTemplate();
    const bool haveTemplate = working && !WebTemplateManager::shared().installedTemplates().empty();
    {
        const QSignalBlocker block(m_ui->_webPageGenerateSwitch);
        m_ui->_webPageGenerateSwitch->setChecked(on);
    }
    {
        QComboBox* popUp = m_ui->_webPageTemplatePopUp;
        const QSignalBlocker block(popUp);
        // A name that isn't in the list gives -1, which leaves the pop-up without a selection.
        if (working) popUp->setCurrentIndex(popUp->findText(working->name()));
    }
    {
        QComboBox* popUp = m_ui->_webPageViewPopUp;
        const QSignalBlocker block(popUp);
        const QStringList names = working ? working->pageNames() : QStringList();
        QStringList shown;
        for (int i = 0; i < popUp->count(); ++i)
            shown << popUp->itemText(i);
        // The list is rebuilt only when the names differ, in content or order: entries A, B
        // against pages A, B, C are replaced, against A, B they stay.
        if (shown != names) {
            popUp->clear();
            popUp->addItems(names);
        }
        WebTemplatePage* current = working ? working->currentPage() : nullptr;
        popUp->setCurrentIndex(current ? popUp->findText(current->name()) : -1);
        // A refresh must not overwrite a name being typed, so a focused field keeps its text. With
        // generation off the field is disabled below and shows the stored name regardless of
        // focus.
        if (!m_ui->_webPageNameField->hasFocus() || !on)
            m_ui->_webPageNameField->setText(current ? current->filename() : QString());
    }
    m_ui->_webPageTemplatePopUp->setEnabled(on && haveTemplate);
    m_ui->_webPageViewPopUp->setEnabled(on && working && working->pageCount() > 0);
    m_ui->_webPageNameField->setEnabled(on && working && working->currentPage());
    for (QLabel* label : {m_ui->_webPageLabel1, m_ui->_webPageLabel2, m_ui->_webPageLabel3})
        label->setEnabled(on);
}

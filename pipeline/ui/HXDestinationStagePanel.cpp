/*
 * Lets the user pick a destination's deliverer and its pre- and post-delivery scripts. The widgets
 * hold no settings of their own: each user action calls the stage, and the stage's
 * viewsNeedRefresh signal makes them read its state again. They refer to the stage through
 * QPointers and check these before use, as it may be destroyed first. Scripts can be typed,
 * browsed for or dropped, and all three ways end in the stage.
 */
#include "pipeline/ui/HXDestinationStagePanel.h"

#include "pipeline/ui/EditorRegistry.h"
#include "platform/Strings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using Script = HXDestinationStage::Script;

HXDestinationStagePanel::HXDestinationStagePanel(HXDestinationStage& stage, QWidget* parent)
    : QWidget(parent), m_stage(&stage), m_delivererPopUp(new QComboBox(this)),
      m_editorSubView(new QWidget(this)),
      m_scriptsNotChosen(
          new QLabel(Strings::localized(QStringLiteral("DESTINATION_SCRIPTS_NOT_CHOSEN")), this))
{
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(Strings::localized(QStringLiteral("DESTINATION_DELIVERER")), this));
    row->addWidget(m_delivererPopUp);
    row->addStretch();
    layout->addLayout(row);
    auto* editorLayout = new QVBoxLayout(m_editorSubView);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_editorSubView, 1);
    m_scriptsNotChosen->setWordWrap(true);
    m_scriptsNotChosen->setStyleSheet(QStringLiteral("color: #b00020;"));
    layout->addWidget(m_scriptsNotChosen);

    for (const auto& deliverer : stage.deliverers())
        m_delivererPopUp->addItem(deliverer->displayName());
    if (stage.deliverers().empty())
        m_delivererPopUp->addItem(Strings::localized(QStringLiteral("NON_APPLICABLE")));
    // The activated signal comes from the user's choice only, not from setCurrentIndex, so a
    // refresh can't call back into the stage through it.
    connect(m_delivererPopUp, &QComboBox::activated, this, [this] {
        if (m_stage) m_stage->delivererChanged(m_delivererPopUp->currentText());
    });
    connect(&stage, &HXStage::viewsNeedRefresh, this, &HXDestinationStagePanel::refreshViews);
    refreshViews();
}

void HXDestinationStagePanel::refreshViews()
{
    if (!m_stage) return;
    const QSignalBlocker block(m_delivererPopUp);
    if (HXDeliverer* current = m_stage->curDeliverer())
        m_delivererPopUp->setCurrentIndex(m_delivererPopUp->findText(current->displayName()));
    showCurrentEditor();
    // One notice serves both scripts and shows as soon as either of them is not chosen.
    m_scriptsNotChosen->setVisible(!m_stage->isScriptChosen(Script::PreDelivery) ||
                                   !m_stage->isScriptChosen(Script::PostDelivery));
}

void HXDestinationStagePanel::showCurrentEditor()
{
    HXDeliverer* current = m_stage ? m_stage->curDeliverer() : nullptr;
    // Editors are kept per deliverer and only hidden on a switch, so going from one deliverer to a
    // second and back makes two editors, not three, and the first keeps its state. A null entry,
    // from an editor that was destroyed or never made, is tried again at the next refresh.
    if (current && !m_editors[current]) {
        QWidget* editor = DelivererEditors::createPanelView(*current, m_editorSubView);
        if (editor) m_editorSubView->layout()->addWidget(editor);
        m_editors[current] = editor;
    }
    for (auto& [deliverer, editor] : m_editors)
        if (editor) editor->setVisible(deliverer == current);
}

ScriptDropWell::ScriptDropWell(HXDestinationStage& stage, Script script, QWidget* parent)
    : QLabel(Strings::localized(QStringLiteral("DESTINATION_DROP_SCRIPT")), parent),
      m_stage(&stage), m_script(script)
{
    setAcceptDrops(true);
    setFrameShape(QFrame::StyledPanel);
    setAlignment(Qt::AlignCenter);
}

void ScriptDropWell::dragEnterEvent(QDragEnterEvent* event)
{
    // A drag that isn't accepted here brings no drop event, which is why dropEvent doesn't test
    // the data again.
    if (!m_stage || !m_stage->canHandleDrag(event->mimeData())) return;
    // A field being edited must not overwrite the dropped path afterwards.
    if (QWidget* focused = window()->focusWidget()) focused->clearFocus();
    event->acceptProposedAction();
}

void ScriptDropWell::dropEvent(QDropEvent* event)
{
    if (!m_stage) return;
    m_stage->handleDrag(event->mimeData(), m_script);
    event->acceptProposedAction();
}

HXDestinationOptionsView::HXDestinationOptionsView(HXDestinationStage& stage, QWidget* parent)
    : QWidget(parent), m_stage(&stage)
{
    auto* grid = new QGridLayout(this);
    m_pre = makeRow(Script::PreDelivery,
                    Strings::localized(QStringLiteral("DESTINATION_PRE_SCRIPT")), 0, grid);
    m_post = makeRow(Script::PostDelivery,
                     Strings::localized(QStringLiteral("DESTINATION_POST_SCRIPT")), 1, grid);
    grid->setRowStretch(10, 1);
    connect(&stage, &HXStage::viewsNeedRefresh, this, &HXDestinationOptionsView::refreshOptionView);
    // Needs both rows in place, since it goes through the controls of each script.
    refreshOptionView();
}

HXDestinationOptionsView::Controls
HXDestinationOptionsView::makeRow(Script script, const QString& title, int row, QGridLayout* grid)
{
    Controls c;
    c.deliverySwitch = new QCheckBox(title, this);
    c.field = new QLineEdit(this);
    c.browse = new QPushButton(Strings::localized(QStringLiteral("DESTINATION_BROWSE")), this);
    c.drop = new ScriptDropWell(*m_stage, script, this);
    // Stacked, to fit the narrow drawer: the switch, the path with its button,
    // the well, and the notice of a script this account has not chosen.
    const int top = row * 5;
    grid->addWidget(c.deliverySwitch, top, 0, 1, 2);
    grid->addWidget(c.field, top + 1, 0);
    grid->addWidget(c.browse, top + 1, 1);
    grid->addWidget(c.drop, top + 2, 0, 1, 2);
    c.notChosen =
        new QLabel(Strings::localized(QStringLiteral("DESTINATION_SCRIPT_NOT_CHOSEN")), this);
    c.notChosen->setWordWrap(true);
    c.notChosen->setStyleSheet(QStringLiteral("color: #b00020;"));
    c.allow = new QPushButton(Strings::localized(QStringLiteral("DESTINATION_SCRIPT_ALLOW")), this);
    grid->addWidget(c.notChosen, top + 3, 0);
    grid->addWidget(c.allow, top + 3, 1);
    // The fifth row of a block holds no widget; after the first block it forms a 12-pixel gap
    // between the scripts.
    grid->setRowMinimumHeight(top + 4, row == 0 ? 12 : 0);
    // Hands the stage the path it already has, through the same call that a typed or browsed path
    // takes.
    connect(c.allow, &QPushButton::clicked, this, [this, script] {
        if (m_stage) m_stage->setScriptPath(script, m_stage->scriptPath(script));
    });
    connect(c.deliverySwitch, &QCheckBox::clicked, this,
            [this, script](bool on) { deliverySwitchChanged(script, on); });
    // A copy of the pointer for the lambda, as c is a local that ends with this method. The
    // widgets themselves belong to this view.
    QLineEdit* field = c.field;
    connect(field, &QLineEdit::editingFinished, this, [this, script, field] {
        if (m_stage) m_stage->setScriptPath(script, field->text());
    });
    connect(c.browse, &QPushButton::clicked, this,
            [this, script] { deliveryButtonPressed(script); });
    return c;
}

void HXDestinationOptionsView::refreshOptionView()
{
    if (!m_stage) return;
    for (Script script : {Script::PreDelivery, Script::PostDelivery}) {
        const Controls& c = controls(script);
        const QString path = m_stage->scriptPath(script);
        // There is no separate on/off setting: a script is on exactly when its path is not empty.
        // setChecked doesn't emit clicked, so this can't run deliverySwitchChanged.
        const bool set = !path.isEmpty();
        c.deliverySwitch->setChecked(set);
        c.field->setEnabled(set);
        c.browse->setEnabled(set);
        c.field->setText(path);
        const bool refused = !m_stage->isScriptChosen(script);
        c.notChosen->setVisible(refused);
        c.allow->setVisible(refused);
    }
}

void HXDestinationOptionsView::deliverySwitchChanged(Script script, bool on)
{
    const Controls& c = controls(script);
    // Ends editing first, so a typed path is taken before the switch acts.
    if (QWidget* focused = window()->focusWidget()) focused->clearFocus();
    if (on) {
        // No setting changes until a path is typed, chosen or dropped.
        c.field->setEnabled(true);
        c.browse->setEnabled(true);
        c.field->setFocus();
        // Leaves without a refresh, because the path may still be empty and refreshOptionView
        // would then uncheck the switch and disable the field again.
        return;
    }
    if (m_stage) m_stage->setScriptPath(script, QString());
    refreshOptionView();
}

void HXDestinationOptionsView::deliveryButtonPressed(Script script)
{
    QFileDialog dialog(this, Strings::localized(QStringLiteral("SELECT_SCRIPT_FILE")));
    // Qt's own dialog applies the filter set below, which a native one may not. The filter keeps
    // all folders for browsing but lists only files that can be executed.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setLabelText(QFileDialog::Accept, Strings::localized(QStringLiteral("SELECT")));
    dialog.setFilter(QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    // The stage is tested after exec(), whose event loop may have run for long enough for the
    // stage to be destroyed.
    if (m_stage) m_stage->setScriptPath(script, dialog.selectedFiles().first());
    refreshOptionView();
}

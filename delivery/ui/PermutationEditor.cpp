/*
 * Shows a deliverer's numbering state in a mode pop-up, three spin boxes and two name fields, and
 * carries the user's edits back. A finished edit goes straight to the deliverer through its
 * "Changed" calls, while applyViews writes all four values through the plain setters. refreshViews
 * works the other way: it reads the deliverer, decides which fields the mode shows and fills them.
 * The deliverer holds the state; this widget keeps only a reference to it.
 */
#include "delivery/ui/PermutationEditor.h"

#include "delivery/AsyncDeliverer.h"
#include "pipeline/PipelineNames.h"
#include "platform/Strings.h"
#include "ui_PermutationEditor.h"

#include <QApplication>
#include <QFileInfo>
#include <QSignalBlocker>
#include <limits>

PermutationEditor::PermutationEditor(AsyncDeliverer& deliverer, QWidget* parent)
    : QWidget(parent), m_deliverer(deliverer), m_ui(std::make_unique<Ui::PermutationEditor>())
{
    m_ui->setupUi(this);
    const std::pair<const char*, int> modes[] = {
        {"PERMUTATION_NONE", PermutationNumbering::None},
        {"PERMUTATION_SEQUENTIAL", PermutationNumbering::Sequential},
        {"PERMUTATION_ROLLING", PermutationNumbering::Rolling},
        {"PERMUTATION_CYCLING", PermutationNumbering::Cycling}};
    // The mode travels as item data and is looked up by value, so the order of the rows carries no
    // meaning.
    for (const auto& [key, mode] : modes)
        m_ui->permutationTypePopup->addItem(Strings::localized(QString::fromLatin1(key)), mode);
    m_ui->permutationFromTitle->setText(Strings::localized(QStringLiteral("PERMUTATION_FROM")));
    m_ui->permutationToTitle->setText(Strings::localized(QStringLiteral("PERMUTATION_TO")));
    m_ui->permutationNextTitle->setText(Strings::localized(QStringLiteral("PERMUTATION_NEXT")));
    m_ui->lastFilenameTitle->setText(Strings::localized(QStringLiteral("PERMUTATION_LAST_NAME")));
    m_ui->nextFilenameTitle->setText(Strings::localized(QStringLiteral("PERMUTATION_NEXT_NAME")));
    // A QSpinBox starts with the range 0 to 99 and clamps what it is given. Without the full int
    // range a stored 1500 would show as 99, and applyViews would write 99 back.
    for (QSpinBox* field :
         {m_ui->permutationFromField, m_ui->permutationToField, m_ui->permutationNextField})
        field->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());

    connect(m_ui->permutationTypePopup, &QComboBox::activated, this,
            &PermutationEditor::typeChosen);
    // editingFinished comes on Return or loss of focus, so typing 12 reports 12 once, not 1 and
    // then 12.
    connect(m_ui->permutationFromField, &QSpinBox::editingFinished, this,
            [this] { m_deliverer.permutationFromChanged(m_ui->permutationFromField->value()); });
    connect(m_ui->permutationToField, &QSpinBox::editingFinished, this,
            [this] { m_deliverer.permutationToChanged(m_ui->permutationToField->value()); });
    connect(m_ui->permutationNextField, &QSpinBox::editingFinished, this,
            [this] { m_deliverer.permutationNextChanged(m_ui->permutationNextField->value()); });
}

PermutationEditor::~PermutationEditor() = default;

// Looks at the whole window rather than this widget alone, so a text field of the surrounding
// editor is committed too.
void PermutationEditor::commitFocusedField()
{
    // Leaving a field ends its editing, which applies it.
    if (QWidget* focus = QApplication::focusWidget(); focus && window()->isAncestorOf(focus))
        focus->clearFocus();
}

void PermutationEditor::typeChosen(int index)
{
    const int mode = m_ui->permutationTypePopup->itemData(index).toInt();
    // A number still being typed is applied while the old mode is in force, before the mode
    // changes.
    commitFocusedField();
    m_deliverer.permutationTypeChanged(mode);
    // From is the one field that all three numbering modes show, so the focus can go there
    // whichever of them was chosen.
    if (mode != PermutationNumbering::None) m_ui->permutationFromField->setFocus();
}

void PermutationEditor::refreshViews(QWidget* firstField)
{
    Ui::PermutationEditor& ui = *m_ui;
    const qint32 mode = m_deliverer.permutationType();
    const bool from = mode == PermutationNumbering::Sequential ||
                      mode == PermutationNumbering::Rolling ||
                      mode == PermutationNumbering::Cycling;
    const bool to = mode == PermutationNumbering::Rolling || mode == PermutationNumbering::Cycling;
    const bool next =
        mode == PermutationNumbering::Sequential || mode == PermutationNumbering::Cycling;
    ui.permutationFromTitle->setVisible(from);
    ui.permutationFromField->setVisible(from);
    ui.permutationToTitle->setVisible(to);
    ui.permutationToField->setVisible(to);
    ui.permutationNextTitle->setVisible(next);
    ui.permutationNextField->setVisible(next);
    // Chains only the shown fields behind firstField: Sequential gives From, Next; Rolling gives
    // From, To; Cycling gives From, To, Next.
    if (from && firstField) {
        QWidget* previous = firstField;
        for (QWidget* field : {static_cast<QWidget*>(ui.permutationFromField),
                               static_cast<QWidget*>(ui.permutationToField),
                               static_cast<QWidget*>(ui.permutationNextField)}) {
            // isHidden reports the field's own setting. isVisible would also be false while the
            // window is not yet on screen, and the chain would stay empty.
            if (field->isHidden()) continue;
            setTabOrder(previous, field);
            previous = field;
        }
    }

    {
        // Filling the controls must not look like a change to listeners; the blockers release the
        // signals at the end of this scope.
        const QSignalBlocker blockPopup(ui.permutationTypePopup);
        ui.permutationTypePopup->setCurrentIndex(ui.permutationTypePopup->findData(mode));
        const QSignalBlocker blockFrom(ui.permutationFromField);
        const QSignalBlocker blockTo(ui.permutationToField);
        const QSignalBlocker blockNext(ui.permutationNextField);
        ui.permutationFromField->setValue(m_deliverer.permutationFromValue());
        ui.permutationToField->setValue(m_deliverer.permutationToValue());
        ui.permutationNextField->setValue(m_deliverer.permutationNextValue());
    }
    ui.lastFilenamPermutationField->setText(QFileInfo(m_deliverer.previousFilename()).fileName());
    // Has to come before nextFilename is read, or the field would show the name from before the
    // update.
    m_deliverer.updateNextPermutationFilename();
    ui.nextFilenamPermutationField->setText(QFileInfo(m_deliverer.nextFilename()).fileName());

    QString composerName;
    if (m_deliverer.canPermute(&composerName)) {
        ui.permutationBox->setCurrentWidget(ui.permutationGroupView);
    } else {
        // The message takes the composer's name, filled in by canPermute, and the Format tab's
        // label twice.
        const QString format = Strings::localized(TabLabel::Format);
        ui.noPermutationMessage->setText(Strings::localized(QStringLiteral("PERMUTE_BLOCKED_MSG"))
                                             .arg(composerName, format, format));
        ui.permutationBox->setCurrentWidget(ui.noPermutationGroupView);
    }
}

// Hidden fields are written as well; they hold what the last refreshViews put there.
void PermutationEditor::applyViews()
{
    m_deliverer.setPermutationType(m_ui->permutationTypePopup->currentData().toInt());
    m_deliverer.setPermutationFromValue(m_ui->permutationFromField->value());
    m_deliverer.setPermutationToValue(m_ui->permutationToField->value());
    m_deliverer.setPermutationNextValue(m_ui->permutationNextField->value());
}

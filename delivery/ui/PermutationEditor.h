#pragma once
// The numbering controls of a deliverer's editor: the mode, the From, To and
// Next fields that the mode uses, the last and next numbered names, or a notice
// when the current format allows no numbering.

#include <QWidget>
#include <memory>

class AsyncDeliverer;
namespace Ui {
class PermutationEditor;
}

class PermutationEditor : public QWidget
{
    Q_OBJECT
public:
    PermutationEditor(AsyncDeliverer& deliverer, QWidget* parent = nullptr);
    ~PermutationEditor() override;

    // `firstField` starts the keyboard loop through the shown fields.
    void refreshViews(QWidget* firstField);
    // Mode, From, To and Next from the controls, in that order, without undo.
    void applyViews();

    Ui::PermutationEditor& ui() const { return *m_ui; }

private:
    void typeChosen(int index);
    void commitFocusedField();

    AsyncDeliverer& m_deliverer;
    std::unique_ptr<Ui::PermutationEditor> m_ui;
};

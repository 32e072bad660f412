#pragma once
// The local-folder deliverer's editor: the folder typed, chosen or dropped
// (with undo), whether it can be used, and the numbering controls.

#include <QWidget>
#include <memory>

class LocalFileDeliverer;
class PermutationEditor;
class QMimeData;
namespace Ui {
class LocalFileDelivererEditor;
}

class LocalFileDelivererEditor : public QWidget
{
    Q_OBJECT
public:
    LocalFileDelivererEditor(LocalFileDeliverer& deliverer, QWidget* parent = nullptr);
    ~LocalFileDelivererEditor() override;

    void refreshViews();
    // The typed path (the placeholder ignored) and the numbering, without undo.
    void applyViews();
    // The path field's action: the typed path, a tilde expanded, undoable.
    void destinationPathChanged();
    void doBrowse();
    // A drop is taken only when its first file is a folder.
    bool canHandleDrag(const QMimeData& data);
    void handleDrag(const QMimeData& data, QWidget* view);

    Ui::LocalFileDelivererEditor& ui() const { return *m_ui; }
    PermutationEditor& permutationEditor() const { return *m_permutationEditor; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    LocalFileDeliverer& m_deliverer;
    std::unique_ptr<Ui::LocalFileDelivererEditor> m_ui;
    PermutationEditor* m_permutationEditor;
};

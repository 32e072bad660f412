#pragma once
// The image-file composer's editor: file name, format, format options and
// colour profile, each change going through the composer's undoable actions.

#include <QPointer>
#include <QWidget>
#include <memory>

class ImageFileComposer;
namespace Ui {
class ImageFileComposerEditor;
}

class ImageFileComposerEditor : public QWidget
{
    Q_OBJECT
public:
    explicit ImageFileComposerEditor(ImageFileComposer& composer, QWidget* parent = nullptr);
    ~ImageFileComposerEditor() override;

    // Shows the composer's settings.
    void refreshViews();

private:
    // Applies a name being typed before another control acts.
    void endEditing();
    void commitFileName();
    void fileFormatChange();
    void fileFormatOptions();
    void colorSyncChanged(bool checked);

    std::unique_ptr<Ui::ImageFileComposerEditor> m_ui;
    QPointer<ImageFileComposer> m_composer;
};

/*
 * Chooses the editor by a runtime cast of the composer, so a subclass of ImageFileComposer gets
 * the same editor.
 */
#include "media/ui/ComposerEditors.h"

#include "media/ImageFileComposer.h"
#include "media/ui/ImageFileComposerEditor.h"

#include <QWidget>

QWidget* CreateComposerEditor(HXComposer& composer, QWidget* parent)
{
    if (auto* imageFile = qobject_cast<ImageFileComposer*>(&composer))
        return new ImageFileComposerEditor(*imageFile, parent);
    return new QWidget(parent);
}

#pragma once
// The editors of importers, composers and deliverers, made by the stages'
// panels without naming them. Each family's ui/ folder registers an editor
// for its model classes; a model class without one takes the editor of the
// nearest base class that has one.

#include <QMetaObject>
#include <QString>
#include <functional>

class HXComposer;
class HXDeliverer;
class HXImporter;
class QObject;
class QWidget;

namespace EditorRegistry {

using Factory = std::function<QWidget*(QObject& model, QWidget* parent)>;
void registerEditor(const QString& modelClass, Factory make);
// The editor of the model's class, or none.
QWidget* createEditor(QObject& model, QWidget* parent);

} // namespace EditorRegistry

// The importer's editor, or an empty widget for an importer without one.
QWidget* CreateImporterEditor(HXImporter& importer, QWidget* parent);
// The composer's editor, or an empty widget for a composer without one.
QWidget* CreateComposerEditor(HXComposer& composer, QWidget* parent);

namespace DelivererEditors {
// A new editor for `deliverer`, or none for a deliverer without one.
QWidget* createPanelView(HXDeliverer& deliverer, QWidget* parent = nullptr);
} // namespace DelivererEditors

// Registers `EditorClass` (constructed from `ModelClass&` and a parent) as the
// editor of `ModelClass`, from the editor's own source file.
#define PICTAVO_REGISTER_EDITOR(ModelClass, EditorClass)                                           \
    static const bool pictavoEditor_##ModelClass = [] {                                            \
        EditorRegistry::registerEditor(                                                            \
            QString::fromLatin1(ModelClass::staticMetaObject.className()),                         \
            [](QObject& model, QWidget* parent) -> QWidget* {                                      \
                return new EditorClass(static_cast<ModelClass&>(model), parent);                   \
            });                                                                                    \
        return true;                                                                               \
    }()

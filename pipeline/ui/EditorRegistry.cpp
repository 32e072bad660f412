/*
 * Looks up editor widgets for model objects by class name: factories are registered in one shared
 * table, and the create functions for importers, composers and deliverers search it for the
 * model's class and then its base classes.
 */
#include "pipeline/ui/EditorRegistry.h"

#include "pipeline/HXComposer.h"
#include "pipeline/HXDeliverer.h"
#include "pipeline/HXImporter.h"

#include <QHash>
#include <QWidget>

namespace {
QHash<QString, EditorRegistry::Factory>& factories()
{
    // A function-local static is built on first use, so registrations made while other source
    // files' statics initialize find it ready.
    static QHash<QString, EditorRegistry::Factory> f;
    return f;
}
} // namespace

namespace EditorRegistry {

void registerEditor(const QString& modelClass, Factory make)
{
    factories().insert(modelClass, std::move(make));
}

QWidget* createEditor(QObject& model, QWidget* parent)
{
    for (const QMetaObject* meta = model.metaObject(); meta; meta = meta->superClass()) {
        const auto found = factories().constFind(QString::fromLatin1(meta->className()));
        if (found != factories().cend()) return (*found)(model, parent);
    }
    return nullptr;
}

} // namespace EditorRegistry

QWidget* CreateImporterEditor(HXImporter& importer, QWidget* parent)
{
    QWidget* editor = EditorRegistry::createEditor(importer, parent);
    return editor ? editor : new QWidget(parent);
}

QWidget* CreateComposerEditor(HXComposer& composer, QWidget* parent)
{
    QWidget* editor = EditorRegistry::createEditor(composer, parent);
    return editor ? editor : new QWidget(parent);
}

namespace DelivererEditors {
QWidget* createPanelView(HXDeliverer& deliverer, QWidget* parent)
{
    // Unlike in the two functions above, null is passed on, so the caller has to handle a
    // deliverer without an editor.
    return EditorRegistry::createEditor(deliverer, parent);
}
} // namespace DelivererEditors

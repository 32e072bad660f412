#pragma once
// One object of the scripting tree, as a path names it: the application, a
// document, one of its stages, or an element of a stage (importer, composer,
// deliverer, overlay object). Found afresh from the models for every call and
// used only during it.

#include <QString>
#include <type_traits>

class CamDocument;
class HXComposer;
class HXDeliverer;
class HXImporter;
class HXStage;
class OverlayViewObject;
class ScriptingTree;

// The application object's model: the program itself.
struct ScriptApplication
{
};

struct ScriptNode
{
    enum class Kind
    {
        None,
        Application,
        Document,
        Stage,
        Importer,
        Composer,
        Deliverer,
        OverlayObject
    };

    Kind kind = Kind::None;
    QString path;
    ScriptingTree* tree = nullptr;
    CamDocument* document = nullptr;
    HXStage* stage = nullptr;
    HXImporter* importer = nullptr;
    HXComposer* composer = nullptr;
    HXDeliverer* deliverer = nullptr;
    OverlayViewObject* object = nullptr;

    // The model object of this node when it is a T, else none.
    template <class T> T* as() const
    {
        if constexpr (std::is_same_v<T, ScriptApplication>) {
            static ScriptApplication application;
            return kind == Kind::Application ? &application : nullptr;
        } else if constexpr (std::is_base_of_v<CamDocument, T>) {
            return kind == Kind::Document ? dynamic_cast<T*>(document) : nullptr;
        } else if constexpr (std::is_base_of_v<HXStage, T>) {
            return kind == Kind::Stage ? dynamic_cast<T*>(stage) : nullptr;
        } else if constexpr (std::is_base_of_v<HXImporter, T>) {
            return kind == Kind::Importer ? dynamic_cast<T*>(importer) : nullptr;
        } else if constexpr (std::is_base_of_v<HXComposer, T>) {
            return kind == Kind::Composer ? dynamic_cast<T*>(composer) : nullptr;
        } else if constexpr (std::is_base_of_v<HXDeliverer, T>) {
            return kind == Kind::Deliverer ? dynamic_cast<T*>(deliverer) : nullptr;
        } else {
            static_assert(std::is_base_of_v<OverlayViewObject, T>);
            return kind == Kind::OverlayObject ? dynamic_cast<T*>(object) : nullptr;
        }
    }
};

#pragma once
// Every scripting interface of the program, in the order a node lists them:
// the application, the document, the stages, then the families' elements.

#include "app/scripting/ScriptInterface.h"

#include <vector>

namespace ScriptInterfaces {

// The names of the element lists in paths.
inline const QString Stages = QStringLiteral("Stages");
inline const QString Importers = QStringLiteral("Importers");
inline const QString Composers = QStringLiteral("Composers");
inline const QString Deliverers = QStringLiteral("Deliverers");
inline const QString Objects = QStringLiteral("Objects");

const std::vector<ScriptInterface>& all();

// The application, the document and the seven stages.
void addPipelineInterfaces(std::vector<ScriptInterface>& interfaces);
// Importers, composers, deliverers and overlay objects.
void addFamilyInterfaces(std::vector<ScriptInterface>& interfaces);

// The path of the element at `index` of the node's list `list`, "/" when there is none.
QString elementPath(const ScriptNode& node, const QString& list, int index);
QStringList elementPaths(const ScriptNode& node, const QString& list, int count);
// The index that `path` names in the node's list `list`, when it names one of
// its `count` elements.
std::optional<int> elementIndex(const ScriptNode& node, const QString& list, int count,
                                const QString& path);

} // namespace ScriptInterfaces

#pragma once
// The classes the pipeline makes without naming them: the stages that front a
// family (overlay, page format) and the importers, composers and deliverers a
// new stage lists. Each family registers its own at start; the archive's class
// registry knows them for reading.

#include <QString>
#include <functional>
#include <memory>
#include <vector>

class HXComposer;
class HXDeliverer;
class HXImporter;
class HXStage;

namespace FamilyRegistry {

using StageFactory = std::function<std::shared_ptr<HXStage>()>;
using ImporterFactory = std::function<std::shared_ptr<HXImporter>()>;
using ComposerFactory = std::function<std::shared_ptr<HXComposer>()>;
using DelivererFactory = std::function<std::shared_ptr<HXDeliverer>()>;

// A stage class by its archive class name; a second registration replaces the first.
void registerStage(const QString& className, StageFactory make);
// A new stage of the class, or none when nothing registered it.
std::shared_ptr<HXStage> makeStage(const QString& className);

// The elements of a new stage's list, ordered by `rank` (lower first; the
// same rank keeps the order of registration). One class name registers once.
void registerImporter(int rank, const QString& className, ImporterFactory make);
void registerComposer(int rank, const QString& className, ComposerFactory make);
void registerDeliverer(int rank, const QString& className, DelivererFactory make);
std::vector<std::shared_ptr<HXImporter>> makeImporters();
std::vector<std::shared_ptr<HXComposer>> makeComposers();
std::vector<std::shared_ptr<HXDeliverer>> makeDeliverers();

} // namespace FamilyRegistry

/*
 * Keeps one process-wide table of factories through which stages, importers, composers and
 * deliverers are made. Stages are looked up by class name, while the other three families are kept
 * in rank order and made as whole lists. A list holds what was registered when it was asked for,
 * so registration has to come first. The stage table and each ranked list have their own mutex.
 */
#include "pipeline/FamilyRegistry.h"

#include "pipeline/HXComposer.h"
#include "pipeline/HXDeliverer.h"
#include "pipeline/HXImporter.h"
#include "pipeline/HXStage.h"

#include <QHash>
#include <algorithm>
#include <mutex>

namespace {

template <class Factory> struct Ranked
{
    int rank;
    QString className;
    Factory make;
};

template <class Factory> class RankedList
{
public:
    void add(int rank, const QString& className, Factory make)
    {
        std::lock_guard lock(m_mutex);
        // A repeated class name drops its old item first, so registering again can also change the
        // rank.
        auto same = std::find_if(m_items.begin(), m_items.end(),
                                 [&](const auto& item) { return item.className == className; });
        if (same != m_items.end()) m_items.erase(same);
        // upper_bound lands after equal ranks: with ranks 10, 20, 20, another 20 goes to index 3
        // and another 10 to index 1.
        auto at = std::upper_bound(m_items.begin(), m_items.end(), rank,
                                   [](int r, const auto& item) { return r < item.rank; });
        m_items.insert(at, {rank, className, std::move(make)});
    }

    template <class Ptr> std::vector<Ptr> make() const
    {
        // The lock stays held while the factories run, so a factory must not call back into this
        // list: std::mutex isn't recursive.
        std::lock_guard lock(m_mutex);
        std::vector<Ptr> made;
        made.reserve(m_items.size());
        for (const auto& item : m_items)
            if (auto object = item.make()) made.push_back(std::move(object));
        return made;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Ranked<Factory>> m_items;
};

struct Registry
{
    std::mutex stageMutex;
    QHash<QString, FamilyRegistry::StageFactory> stages;
    RankedList<FamilyRegistry::ImporterFactory> importers;
    RankedList<FamilyRegistry::ComposerFactory> composers;
    RankedList<FamilyRegistry::DelivererFactory> deliverers;
};

Registry& registry()
{
    static Registry r;
    return r;
}

} // namespace

namespace FamilyRegistry {

void registerStage(const QString& className, StageFactory make)
{
    std::lock_guard lock(registry().stageMutex);
    registry().stages.insert(className, std::move(make));
}

std::shared_ptr<HXStage> makeStage(const QString& className)
{
    // The factory is copied out and called after the lock is released, so it may itself use the
    // stage table. An unknown name gives an empty function and thus null.
    StageFactory make;
    {
        std::lock_guard lock(registry().stageMutex);
        make = registry().stages.value(className);
    }
    return make ? make() : nullptr;
}

void registerImporter(int rank, const QString& className, ImporterFactory make)
{
    registry().importers.add(rank, className, std::move(make));
}

void registerComposer(int rank, const QString& className, ComposerFactory make)
{
    registry().composers.add(rank, className, std::move(make));
}

void registerDeliverer(int rank, const QString& className, DelivererFactory make)
{
    registry().deliverers.add(rank, className, std::move(make));
}

std::vector<std::shared_ptr<HXImporter>> makeImporters()
{
    return registry().importers.make<std::shared_ptr<HXImporter>>();
}

std::vector<std::shared_ptr<HXComposer>> makeComposers()
{
    return registry().composers.make<std::shared_ptr<HXComposer>>();
}

std::vector<std::shared_ptr<HXDeliverer>> makeDeliverers()
{
    return registry().deliverers.make<std::shared_ptr<HXDeliverer>>();
}

} // namespace FamilyRegistry

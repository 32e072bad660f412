/*
 * Supplies what the stages share: error texts, undo, lazily made views, script settings and the
 * archive frame. View factories sit in a mutex-guarded map under the stage's class name, and
 * views() looks there once, on the first request. An archived stage consists of two levels in
 * fixed order, the base settings and then the subclass's own, and decodeStage() reads them back in
 * that order.
 */
#include "pipeline/HXStage.h"

#include "pipeline/CamDocument.h"
#include "platform/Strings.h"

#include <QPointer>
#include <map>
#include <mutex>

namespace {
// These names are stored in files, so a changed key would lose the setting from existing ones.
const QString PreExecPathKey = QStringLiteral("StagePreExecScriptPathNameKey");
const QString PreExecAliasKey = QStringLiteral("StagePreExecScriptAliasKey");
const QString PostExecPathKey = QStringLiteral("StagePostExecScriptPathNameKey");
const QString PostExecAliasKey = QStringLiteral("StagePostExecScriptAliasKey");
} // namespace

namespace {
std::mutex g_viewsMutex;
// The map is a local static because registrations run from static initializers in other source
// files, whose order is not fixed. It is built on first use, so it exists for the earliest of
// them. Callers must hold the mutex.
std::map<QString, HXStageViews::Factory>& viewFactories()
{
    static std::map<QString, HXStageViews::Factory> factories;
    return factories;
}
} // namespace

void HXStageViews::registerFactory(const QString& stageClassName, Factory factory)
{
    std::lock_guard lock(g_viewsMutex);
    // A second registration for the same class replaces the first.
    viewFactories()[stageClassName] = std::move(factory);
}

// Hands out a copy, so the factory runs after the lock is released and may itself use the
// registry. An unknown class gives an empty function, which views() tests for.
HXStageViews::Factory HXStageViews::factoryFor(const QString& stageClassName)
{
    std::lock_guard lock(g_viewsMutex);
    auto it = viewFactories().find(stageClassName);
    return it == viewFactories().end() ? Factory() : it->second;
}

HXStage::HXStage() = default;

HXStage::~HXStage() = default;

void HXStage::registerUndo(std::function<void()> undo, const QString& actionKey)
{
    CamDocument* doc = document();
    // Without a document there is no undo manager, and the edit simply is not undoable.
    if (!doc) return;
    // A QPointer becomes null when the stage is destroyed, so a step that outlives it does
    // nothing.
    QPointer<HXStage> self = this;
    doc->undoManager().registerUndo(this, [self, undo = std::move(undo)] {
        if (self) undo();
    });
    doc->undoManager().setActionName(Strings::localized(actionKey));
}

HXStageViews* HXStage::views()
{
    if (!m_viewsAsked) {
        // Set before the factory runs: a factory that asks for the views again gets null instead
        // of recursing. It also makes the answer final, so a class without views is not looked up
        // again, and views dropped by releaseViews() are not rebuilt.
        m_viewsAsked = true;
        if (auto factory = HXStageViews::factoryFor(archiveClassName())) m_views = factory(*this);
    }
    return m_views.get();
}

QWidget* HXStage::panelView()
{
    HXStageViews* v = views();
    return v ? v->panelView() : nullptr;
}

QWidget* HXStage::optionsView()
{
    HXStageViews* v = views();
    return v ? v->optionsView() : nullptr;
}

// The general wording from the main table; a subclass overrides this when its codes have texts of
// their own.
QString HXStage::messageForError(qint32 code) const
{
    return Strings::errorMessage(Strings::MainTable, QStringLiteral("Error Code"), code);
}

QString HXStage::lastErrorMessage() const
{
    // Both the code and its text come from virtual calls, so a subclass that keeps its errors
    // elsewhere must override the two together.
    const qint32 code = lastError();
    if (code == 0) return Strings::localized(QStringLiteral("NO_ERROR"));
    return messageForError(code);
}

void HXStage::shutdown()
{
    // No undo step may reach a stage that its document has let go.
    if (m_parentDocument) m_parentDocument->undoManager().removeAllActions(this);
}

int HXStage::scriptingIndex() const
{
    // -1 covers both having no document and not being in its list, as with a fresh copy that still
    // points to the document.
    if (!m_parentDocument) return -1;
    const StageList& stages = m_parentDocument->stages();
    for (size_t i = 0; i < stages.size(); ++i)
        if (stages[i].get() == this) return int(i);
    return -1;
}

void HXStage::setPreExecScript(const QString& path, const QByteArray& alias)
{
    m_preExecScriptPath = path;
    m_preExecScriptAlias = alias;
}

void HXStage::setPostExecScript(const QString& path, const QByteArray& alias)
{
    m_postExecScriptPath = path;
    m_postExecScriptAlias = alias;
}

void HXStage::encodeLevels(QCborArray& levels) const
{
    QCborMap base;
    // Null means never set and is left out, while an empty but non-null value is still written.
    if (!m_preExecScriptPath.isNull()) base.insert(PreExecPathKey, m_preExecScriptPath);
    if (!m_preExecScriptAlias.isNull()) base.insert(PreExecAliasKey, m_preExecScriptAlias);
    if (!m_postExecScriptPath.isNull()) base.insert(PostExecPathKey, m_postExecScriptPath);
    if (!m_postExecScriptAlias.isNull()) base.insert(PostExecAliasKey, m_postExecScriptAlias);
    // Appended even when empty, because levels are read by position; leaving it out would make the
    // subclass's level pass for the base.
    levels.append(base);
    levels.append(encodeOwnLevel());
}

// A missing key leaves the member as it is, which for a newly made stage is null.
void HXStage::decodeBaseLevel(const DictReader& level)
{
    if (auto v = level.string(PreExecPathKey)) m_preExecScriptPath = *v;
    if (auto v = level.bytes(PreExecAliasKey)) m_preExecScriptAlias = *v;
    if (auto v = level.string(PostExecPathKey)) m_postExecScriptPath = *v;
    if (auto v = level.bytes(PostExecAliasKey)) m_postExecScriptAlias = *v;
}

// Each copy() of a subclass should start with this. Views are not carried over, so the copy makes
// its own on request.
void HXStage::copyBaseInto(HXStage& other) const
{
    other.m_lastError = m_lastError;
    other.m_parentDocument = m_parentDocument;
    other.m_preExecScriptPath = m_preExecScriptPath;
    other.m_preExecScriptAlias = m_preExecScriptAlias;
    other.m_postExecScriptPath = m_postExecScriptPath;
    other.m_postExecScriptAlias = m_postExecScriptAlias;
}

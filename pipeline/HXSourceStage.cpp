/*
 * Holds a list of importers and a shared pointer to the current one, whose picture a run hands to
 * the document. A change by name or from scripting goes through importerChanged(), which records
 * the undo and then lets setCurImporter() attach the importer to the document and refresh the
 * views. Error codes are kept by the current importer, not by the stage. The archive holds just
 * the current importer; decoding fits it into the default list and makes it current.
 */
#include "pipeline/HXSourceStage.h"

#include "pipeline/CamDocument.h"
#include "pipeline/FamilyRegistry.h"
#include "pipeline/PipelineNames.h"
#include "platform/Strings.h"

namespace {
// Shared by encoding and decoding; changing it would make importers in existing files unreadable.
const QString ImporterKey = QStringLiteral("importerkey");
} // namespace

HXSourceStage::HXSourceStage()
{
    setToDefaults();
    // Registered without a particular sender, so externalChange() has to sort out whose importer
    // changed. The callback captures this stage, which is why the token is a member.
    m_sizeObserver = NotificationCenter::defaultCenter().addObserver(
        HXImporter::SizeChangeNotification, nullptr,
        [this](const Notification& n) { externalChange(n); });
}

HXSourceStage::~HXSourceStage()
{
    // The observer goes first, so no notification can reach the stage while its importers are
    // being released.
    m_sizeObserver.reset();
    m_curImporter.reset();
    m_importers.clear();
}

// Fills in only what is missing: an existing list and current importer stay. If no importer bears
// the localized name, the current one stays null, which the other methods allow for.
void HXSourceStage::setToDefaults()
{
    if (m_importers.empty()) m_importers = buildImporterArray();
    if (!m_curImporter)
        m_curImporter = sharedImporter(
            importerWithName(Strings::localized(QStringLiteral("IMPORTER_VIDEO_DIGITIZER"))));
}

void HXSourceStage::setDocument(CamDocument* document)
{
    HXStage::setDocument(document);
    // Only the current importer is told; another one gets the document when setCurImporter()
    // selects it.
    if (m_curImporter) m_curImporter->setDocument(document);
}

void HXSourceStage::setCurImporter(ImporterPtr importer)
{
    if (importer == m_curImporter) return;
    m_curImporter = std::move(importer);
    if (m_curImporter) m_curImporter->setDocument(document());
    refreshViews();
}

qint32 HXSourceStage::lastError() const
{
    return m_curImporter ? m_curImporter->lastError() : HXStage::lastError();
}

void HXSourceStage::setLastError(qint32 code)
{
    // The importer is the one keeper of the code. The base value is held at 0, so no old error
    // shows up if there is later no importer.
    if (m_curImporter) m_curImporter->setLastError(code);
    HXStage::setLastError(0);
}

QString HXSourceStage::messageForError(qint32 code) const
{
    return m_curImporter ? m_curImporter->messageForError(code) : HXStage::messageForError(code);
}

QString HXSourceStage::displayName() const
{
    return Strings::localized(TabLabel::Source);
}

// The base method is not virtual: a call through an HXStage pointer refreshes the stage's views
// but not the importer's.
void HXSourceStage::refreshViews()
{
    HXStage::refreshViews();
    if (m_curImporter) m_curImporter->refreshViews();
}

void HXSourceStage::importerChanged(const QString& name)
{
    // Read before the change, as the undo step needs the old name. Undoing calls this same method,
    // which registers the opposite step and so provides redo. Names are kept instead of pointers,
    // so the step also works after decoding has replaced an importer object.
    const QString previous = m_curImporter ? m_curImporter->displayName() : QString();
    if (CamDocument* doc = document())
        doc->undoManager().registerUndo(this, [this, previous] { importerChanged(previous); });
    setCurImporter(sharedImporter(importerWithName(name)));
    // setCurImporter() returns early for an unchanged importer; this refresh makes the views show
    // the current choice in that case too.
    refreshViews();
    if (CamDocument* doc = document())
        doc->undoManager().setActionName(
            Strings::localized(QStringLiteral("UNDO_SOURCE_IMPORTER")));
}

// The argument is ignored: a preview and an upload take the picture in the same way.
void HXSourceStage::doIt(bool)
{
    if (m_curImporter && document()) document()->setImage(m_curImporter->importImage());
}

// Importers of other documents or unselected ones may send the same notification; comparing the
// object filters them out.
void HXSourceStage::externalChange(const Notification& notification)
{
    if (m_curImporter && notification.object == m_curImporter.get()) refreshViews();
}

ImporterList HXSourceStage::buildImporterArray()
{
    ImporterList list = FamilyRegistry::makeImporters();
    for (const auto& importer : list)
        importer->setContainer(this);
    return list;
}

HXImporter* HXSourceStage::importerWithName(const QString& name) const
{
    for (auto it = m_importers.rbegin(); it != m_importers.rend(); ++it)
        if ((*it)->displayName() == name) return it->get();
    return nullptr;
}

// Turns a plain pointer back into the list's shared one, so both share ownership. A pointer that
// is not in the list, null included, gives null.
ImporterPtr HXSourceStage::sharedImporter(const HXImporter* importer) const
{
    for (const auto& i : m_importers)
        if (i.get() == importer) return i;
    return nullptr;
}

void HXSourceStage::setActiveImporter(HXImporter* importer)
{
    // Takes the undoable path; null and the importer already current are ignored, so they leave no
    // empty undo step.
    if (importer && importer != m_curImporter.get()) importerChanged(importer->displayName());
}

HXImporter* HXSourceStage::valueInImportersAtIndex(int index) const
{
    return index >= 0 && size_t(index) < m_importers.size() ? m_importers[size_t(index)].get()
                                                            : nullptr;
}

std::shared_ptr<HXStage> HXSourceStage::copy() const
{
    auto other = std::make_shared<HXSourceStage>();
    copyBaseInto(*other);
    other->m_importers = m_importers;
    other->m_curImporter = m_curImporter ? m_curImporter->copy() : nullptr;
    return other;
}

QCborMap HXSourceStage::encodeOwnLevel() const
{
    QCborMap level;
    // Without a current importer the key is left out, which decoding accepts.
    if (m_curImporter) level.insert(ImporterKey, Archive::encodeObject(*m_curImporter));
    return level;
}

void HXSourceStage::decodeOwnLevel(const DictReader& level)
{
    const auto stored = level.object<HXImporter>(ImporterKey);
    // On a failed read the stage is left as it was.
    if (level.reader().failed()) return;
    // Runs before the test for a stored importer, so a file without one still gets the defaults.
    setToDefaults();
    if (!stored) return;
    // A decoded importer did not pass through buildImporterArray(), so its container has to be set
    // here.
    stored->setContainer(this);
    bool replaced = false;
    for (auto& importer : m_importers) {
        // The stored importer takes the place of the default with the same name, keeping its
        // settings without a double entry. If none matches, it is appended below.
        if (importer->displayName() == stored->displayName()) {
            importer = stored;
            replaced = true;
            break;
        }
    }
    if (!replaced) m_importers.push_back(stored);
    m_curImporter.reset();
    setCurImporter(stored);
}

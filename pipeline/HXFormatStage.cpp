/*
 * Runs the current composer over the document's picture and leaves the result in the document's
 * file list, where a plain run stores names and an upload run stores files that were composed.
 * Composers are found by display name, so the pop-up, undo, scripting and the archive reader agree
 * on which one is meant. Errors are kept in the current composer. A composer needs the document
 * before it is activated, which is why changes of the current one go through setCurComposer().
 */
#include "pipeline/HXFormatStage.h"

#include "pipeline/CamDocument.h"
#include "pipeline/FamilyRegistry.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/PipelineNames.h"
#include "platform/Beep.h"
#include "platform/Strings.h"
#include "platform/SystemLog.h"
#include "platform/UndoManager.h"

#include <QPointer>

HXFormatStage::HXFormatStage()
{
    setToDefaults();
    // The observer is registered for any sender because the stage has no document yet;
    // canvasSizeChanged() does the filtering.
    m_canvasObserver = NotificationCenter::defaultCenter().addObserver(
        Notify::CanvasSizeChanged, nullptr, [this](const Notification& n) { canvasSizeChanged(n); },
        this);
}

HXFormatStage::~HXFormatStage()
{
    // Observation ends first, so that no canvas notification can reach the composers while they
    // are being let go.
    m_canvasObserver.reset();
    setCurComposer(nullptr);
    setComposers({});
}

void HXFormatStage::setToDefaults()
{
    // Fills in what is missing and replaces nothing. The list must exist before the lookup by
    // name, which would otherwise find no composer.
    if (m_composers.empty()) setComposers(buildComposerArray());
    if (!m_curComposer)
        setCurComposer(composerWithName(Strings::localized(QStringLiteral("COMPOSER_IMAGE_FILE"))));
}

void HXFormatStage::canvasSizeChanged(const Notification& notification)
{
    if (!document() || notification.object != document()) return;
    if (m_curComposer) m_curComposer->reset();
}

void HXFormatStage::setDocument(CamDocument* document)
{
    HXStage::setDocument(document);
    // Composers that are not current get the document later, when setCurComposer() selects them.
    if (m_curComposer) m_curComposer->setDocument(document);
}

void HXFormatStage::shutdown()
{
    if (CamDocument* doc = document()) {
        for (const auto& composer : m_composers)
            doc->undoManager().removeAllActions(composer.get());
        // The current composer need not be in the list: copy() gives a stage its own copy of it
        // beside the shared list. Its undo actions are therefore removed separately.
        if (m_curComposer) doc->undoManager().removeAllActions(m_curComposer.get());
    }
    HXStage::shutdown();
}

void HXFormatStage::setCurComposer(ComposerPtr composer)
{
    m_curComposer = std::move(composer);
    if (!m_curComposer) return;
    m_curComposer->setDocument(document());
    m_curComposer->activate();
}

qint32 HXFormatStage::lastError() const
{
    return m_curComposer ? m_curComposer->lastError() : HXStage::lastError();
}

void HXFormatStage::setLastError(qint32 code)
{
    if (m_curComposer) m_curComposer->setLastError(code);
    // The base's own code is held at zero, so the composer is the one place where an error is
    // kept.
    HXStage::setLastError(0);
}

QString HXFormatStage::messageForError(qint32 code) const
{
    return m_curComposer ? m_curComposer->messageForError(code) : HXStage::messageForError(code);
}

QString HXFormatStage::displayName() const
{
    return Strings::localized(TabLabel::Format);
}

void HXFormatStage::refreshAllViews()
{
    refreshViews();
    if (m_curComposer) m_curComposer->refreshViews();
}

// The undo action is registered before the switch, while the old name can still be read. Undoing
// calls this method again, which registers the opposite change and so provides redo. The guarded
// pointer turns the action into a no-op if the stage is gone by then. A name that matches no
// composer leaves none current.
void HXFormatStage::composerChanged(const QString& displayName)
{
    CamDocument* doc = document();
    if (doc) {
        const QString previous = m_curComposer ? m_curComposer->displayName() : QString();
        QPointer<HXFormatStage> self(this);
        doc->undoManager().registerUndo(this, [self, previous] {
            if (self) self->composerChanged(previous);
        });
    }
    setCurComposer(composerWithName(displayName));
    refreshAllViews();
    if (doc)
        doc->undoManager().setActionName(
            Strings::localized(QStringLiteral("UNDO_FORMAT_COMPOSER")));
}

void HXFormatStage::doIt(bool forUpload)
{
    CamDocument* doc = document();
    if (!doc) return;
    // A run without upload asks for the file names and composes nothing.
    if (!forUpload) {
        std::optional<QStringList> names;
        if (m_curComposer) names = m_curComposer->imageFileNames();
        doc->setFiles(names.value_or(QStringList()));
        refreshAllViews();
        return;
    }

    const auto* destination = dynamic_cast<HXDestinationStage*>(
        doc->stageWithName(Strings::localized(TabLabel::Destination)));
    if (destination && destination->transferInProgress()) {
        // A movie composer would add a frame to the movie that is being delivered.
        SystemLog::trace(QStringLiteral("Cannot add frame - transfer in progress!"));
        Beep::beep();
        // Returning here leaves the document's file list as it was.
        return;
    }

    std::optional<QStringList> files;
    if (doc->hasImage() && m_curComposer) {
        // The picture is read once, so the image recorded for the upload is the one that was
        // composed.
        const QImage picture = doc->image();
        // The error then tells of this run alone.
        m_curComposer->clearLastError();
        files = m_curComposer->composeImage(picture);
        doc->setLastImageForUpload(picture);
        // No value means failure, while an empty list is a valid result. A composer that failed
        // without leaving a code gets WriteFailed, so the log has an error to describe.
        if (!files) {
            if (m_curComposer->lastError() == 0)
                m_curComposer->setLastError(ComposerError::WriteFailed);
            const QString message = m_curComposer->messageForError(m_curComposer->lastError());
            doc->postLog(Strings::localized(QStringLiteral("LOG_COMPOSE_FAILED")).arg(message));
        }
    }
    // After a failure, or without picture or composer, the list is emptied, so files of an earlier
    // run do not stay in it.
    doc->setFiles(files.value_or(QStringList()));
    refreshAllViews();
}

std::optional<QStringList> HXFormatStage::generatePreviews()
{
    CamDocument* doc = document();
    if (!doc || !doc->hasImage() || !m_curComposer) return std::nullopt;
    return m_curComposer->composePreview(doc->image());
}

ComposerList HXFormatStage::buildComposerArray()
{
    ComposerList list = FamilyRegistry::makeComposers();
    for (const auto& composer : list)
        composer->setContainer(this);
    return list;
}

ComposerPtr HXFormatStage::composerWithName(const QString& displayName) const
{
    // Searching from the back lets the later of two composers with the same name win.
    for (auto it = m_composers.rbegin(); it != m_composers.rend(); ++it)
        if ((*it)->displayName() == displayName) return *it;
    return nullptr;
}

// Works on a copy of the list and then stores it whole. The current composer is not touched, so a
// caller that wants the new one current must select it too, as decodeOwnLevel() does.
void HXFormatStage::replaceComposer(const ComposerPtr& composer)
{
    if (!composer) return;
    ComposerList list = m_composers;
    const ComposerPtr existing = composerWithName(composer->displayName());
    auto it = std::find(list.begin(), list.end(), existing);
    if (existing && it != list.end())
        *it = composer;
    else
        list.push_back(composer);
    composer->setContainer(this);
    setComposers(std::move(list));
}

// The composers in the list are shared with the copy, but the current one is duplicated, so its
// settings can differ between the two stages. It is assigned directly and is not activated here.
std::shared_ptr<HXStage> HXFormatStage::copy() const
{
    auto other = std::make_shared<HXFormatStage>();
    copyBaseInto(*other);
    other->m_composers = m_composers;
    other->m_curComposer = m_curComposer ? m_curComposer->copy() : nullptr;
    return other;
}

void HXFormatStage::setActiveComposer(HXComposer* composer)
{
    if (!composer || composer == m_curComposer.get()) return;
    // Going through the name makes a scripted change undoable like one from the pop-up.
    composerChanged(composer->displayName());
}

HXComposer* HXFormatStage::valueInComposersAtIndex(int index) const
{
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (index < 0 || size_t(index) >= m_composers.size()) return nullptr;
    return m_composers[size_t(index)].get();
}

QCborMap HXFormatStage::encodeOwnLevel() const
{
    QCborMap own;
    if (m_curComposer) own.insert(ComposerKey, Archive::encodeObject(*m_curComposer));
    return own;
}

void HXFormatStage::decodeOwnLevel(const DictReader& level)
{
    const auto composer = level.object<HXComposer>(ComposerKey);
    // An archive without a composer leaves the present list and selection in place.
    if (!composer) return;
    replaceComposer(composer);
    setCurComposer(composer);
}

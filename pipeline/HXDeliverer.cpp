/*
 * Supplies what the deliverers share: error texts, the script command, the index in the stage's
 * list and the base archive level. The script command relies on two virtual methods of the
 * concrete class, createTempPathWithPath and transferFile. Writing and reading an archive must
 * agree on the order of levels, base first and the deliverer's own second.
 */
#include "pipeline/HXDeliverer.h"

#include "platform/FilePaths.h"

#include "pipeline/CamDocument.h"
#include "pipeline/HXDestinationStage.h"
#include "platform/Strings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <limits>
#include <mutex>

namespace {
const QString LastErrorKey = QStringLiteral("lastErrorkey");
const QString TransferStateKey = QStringLiteral("transferStatekey");
} // namespace

HXDeliverer::HXDeliverer() = default;

HXDeliverer::~HXDeliverer() = default;

void HXDeliverer::shutdown()
{
    // No undo step may reach a deliverer that its stage has let go.
    if (m_parentDocument) m_parentDocument->undoManager().removeAllActions(this);
}

QString HXDeliverer::messageForError(qint32 code) const
{
    return Strings::errorMessage(Strings::MainTable, QStringLiteral("Error Code"), code);
}

HXDeliverer::ScriptResult HXDeliverer::handleDeliverScriptCommand(const QString& fromPath)
{
    ScriptResult result;
    const QString path = expandTilde(fromPath);
    // The base createTempPathWithPath answers an empty path, so a deliverer that does not override
    // it ends here with -1 and no error text.
    const QString copyPath = createTempPathWithPath(path);
    if (copyPath.isEmpty() || !QFile::copy(path, copyPath)) {
        result.errorNumber = -1;
        return result;
    }
    if (!transferFile(copyPath, QFileInfo(path).fileName(), false, true)) {
        result.errorNumber = lastError();
        result.errorString = messageForError(lastError());
    }
    return result;
}

int HXDeliverer::scriptingIndex() const
{
    if (!m_container) return -1;
    const DelivererList& list = m_container->deliverers();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == this) return int(i);
    return -1;
}

QString HXDeliverer::expandTilde(const QString& path)
{
    return FilePaths::expandTilde(path);
}

void HXDeliverer::encodeLevels(QCborArray& levels) const
{
    // Both levels are appended even when the own one is empty, because decodeDeliverer reads two
    // levels in this order.
    QCborMap base;
    base.insert(LastErrorKey, lastError());
    base.insert(TransferStateKey, transferState());
    levels.append(base);
    levels.append(encodeOwnLevel());
}

std::optional<qint32> HXDeliverer::readInt32(const DictReader& level, const QString& key)
{
    const auto value = level.integer(key);
    if (!value) return std::nullopt;
    // Checked before narrowing: 2147483648 would not fit in 32 bits, so it fails the whole read
    // instead of changing its value.
    if (*value < std::numeric_limits<qint32>::min() ||
        *value > std::numeric_limits<qint32>::max()) {
        level.reader().fail(QStringLiteral("%1: value out of range").arg(key));
        return std::nullopt;
    }
    return qint32(*value);
}

void HXDeliverer::decodeBaseLevel(const DictReader& level)
{
    // Set first, so a level without these keys leaves no error and an idle state.
    setLastError(0);
    setTransferState(TransferIdle);
    if (auto v = readInt32(level, LastErrorKey)) setLastError(*v);
    if (auto v = readInt32(level, TransferStateKey)) setTransferState(*v);
}

void HXDeliverer::copyBaseInto(HXDeliverer& other) const
{
    other.setLastError(lastError());
    other.setTransferState(transferState());
    other.m_parentDocument = m_parentDocument;
    other.m_container = m_container;
}

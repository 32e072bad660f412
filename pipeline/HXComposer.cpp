/*
 * Gives the composers their shared base: error texts from the "Composer" table, their place in the
 * container's list, and the fields a copy takes over.
 */
#include "pipeline/HXComposer.h"

#include "pipeline/HXFormatStage.h"
#include "platform/Strings.h"

HXComposer::HXComposer()
{
    clearLastError();
}

HXComposer::~HXComposer() = default;

QString HXComposer::messageForError(qint32 code) const
{
    return Strings::lookup(StringsTable, Strings::errorCodeKey(QStringLiteral("Error Code"), code));
}

int HXComposer::scriptingIndex() const
{
    if (!m_container) return -1;
    const ComposerList& list = m_container->composers();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == this) return int(i);
    return -1;
}

// The copy gets the container link too, but its scriptingIndex stays -1 until that list holds it.
void HXComposer::copyBaseInto(HXComposer& other) const
{
    other.m_lastError = lastError();
    other.m_parentDocument = m_parentDocument;
    other.m_container = m_container;
}

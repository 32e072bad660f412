/*
 * Keeps the numbering settings and the last and next names behind one mutex, and turns a plain
 * file name into a numbered one. A delivery takes a copy with settings(), asks it for a target
 * through targetFor, and calls advance once the file has arrived. Getters and setters lock for
 * themselves, so a method that calls one must not hold the lock already.
 */
#include "delivery/PermutationNumbering.h"

#include <limits>

PermutationNumbering::PermutationNumbering() = default;

PermutationNumbering::PermutationNumbering(const PermutationNumbering& other)
{
    std::lock_guard lock(other.m_mutex);
    m_settings = other.m_settings;
    m_lastFilename = other.m_lastFilename;
    m_nextFilename = other.m_nextFilename;
}

PermutationNumbering& PermutationNumbering::operator=(const PermutationNumbering& other)
{
    if (this == &other) return *this;
    // The source is copied under its own lock, which is released before this one is taken. Holding
    // both could deadlock when two threads assign a to b and b to a.
    const PermutationNumbering copy(other);
    std::lock_guard lock(m_mutex);
    m_settings = copy.m_settings;
    m_lastFilename = copy.m_lastFilename;
    m_nextFilename = copy.m_nextFilename;
    return *this;
}

PermutationNumbering::Settings PermutationNumbering::settings() const
{
    std::lock_guard lock(m_mutex);
    return m_settings;
}

void PermutationNumbering::reset()
{
    std::lock_guard lock(m_mutex);
    m_settings = Settings();
    m_lastFilename.clear();
    m_nextFilename.clear();
}

qint32 PermutationNumbering::type() const
{
    return settings().type;
}
qint32 PermutationNumbering::fromValue() const
{
    return settings().from;
}
qint32 PermutationNumbering::toValue() const
{
    return settings().to;
}
qint32 PermutationNumbering::nextValue() const
{
    return settings().next;
}

QString PermutationNumbering::lastFilename() const
{
    std::lock_guard lock(m_mutex);
    return m_lastFilename;
}

QString PermutationNumbering::nextFilename() const
{
    std::lock_guard lock(m_mutex);
    return m_nextFilename;
}

void PermutationNumbering::setType(qint32 type)
{
    std::lock_guard lock(m_mutex);
    m_settings.type = type;
}

void PermutationNumbering::setFromValue(qint32 value)
{
    std::lock_guard lock(m_mutex);
    m_settings.from = value;
    // With From 1, Next 2 and To 3, a new From of 5 makes all three 5.
    if (m_settings.next < value) m_settings.next = value;
    if (m_settings.to < value) m_settings.to = value;
}

void PermutationNumbering::setToValue(qint32 value)
{
    std::lock_guard lock(m_mutex);
    m_settings.to = value;
    if (m_settings.next > value) m_settings.next = value;
    if (m_settings.from > value) m_settings.from = value;
}

void PermutationNumbering::setNextValue(qint32 value)
{
    std::lock_guard lock(m_mutex);
    Settings& s = m_settings;
    switch (s.type) {
    case None:
    case Rolling:
        s.next = s.from;
        break;
    case Sequential:
        s.next = value < s.from ? s.from : value;
        break;
    case Cycling:
        // With From 1 and To 3, a value of 4 goes back to 1; this is how advance wraps the cycle.
        s.next = (value < s.from || value > s.to) ? s.from : value;
        break;
    default:
        break;
    }
}

void PermutationNumbering::setLastFilename(const QString& name)
{
    std::lock_guard lock(m_mutex);
    m_lastFilename = name;
}

void PermutationNumbering::setNextFilename(const QString& name)
{
    std::lock_guard lock(m_mutex);
    m_nextFilename = name;
}

void PermutationNumbering::advance(const QString& deliveredPath)
{
    // Rolling ends at From again, since setNextValue ignores the value there. The limit is tested
    // because adding 1 to the largest qint32 is undefined.
    const qint32 next = nextValue();
    // Past the largest number every mode starts again at From.
    setNextValue(next == std::numeric_limits<qint32>::max() ? std::numeric_limits<qint32>::min()
                                                            : next + 1);
    setLastFilename(deliveredPath);
}

PermutationNumbering::Target PermutationNumbering::Settings::targetFor(const QString& name,
                                                                       bool numbered) const
{
    if (!numbered) return {name, false};
    switch (type) {
    case None:
        return {name, false};
    case Rolling:
        // The new file takes the From number, so older ones must move up. With From equal to To
        // there is no place to move to, and no shift is asked for.
        return {constructFilenameFrom(name, from), to > from};
    default:
        return {constructFilenameFrom(name, next), false};
    }
}

QString PermutationNumbering::constructFilenameFrom(const QString& name, qint32 number)
{
    // Without a slash the index is -1, so .jpg has no extension and becomes .jpg7. In a.b/cam the
    // dot lies before the slash, which gives a.b/cam7.
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot that starts the last component or ends the name is no extension.
    const bool hasExtension = dot > slash + 1 && dot < name.size() - 1;
    const QString numberText = QString::number(number);
    if (!hasExtension) return name + numberText;
    return name.left(dot) + numberText + name.mid(dot);
}

QString PermutationNumbering::constructNextPermutationFilenameFrom(const QString& name) const
{
    const Settings s = settings();
    switch (s.type) {
    case None:
        return name;
    case Rolling:
        return constructFilenameFrom(name, s.from);
    default:
        return constructFilenameFrom(name, s.next);
    }
}

std::optional<QStringList> PermutationNumbering::constructRange(const QString& firstFile) const
{
    // Only a null name counts as no file; an empty one still gets numbers.
    if (firstFile.isNull()) return std::nullopt;
    const Settings s = settings();
    QStringList names;
    switch (s.type) {
    case None:
        names << firstFile;
        break;
    case Sequential:
        names << constructFilenameFrom(firstFile, s.next);
        break;
    case Rolling:
        // The 64-bit counter lets the loop end when To is the largest qint32.
        for (qint64 n = s.from; n <= s.to; ++n)
            names << constructFilenameFrom(firstFile, qint32(n));
        break;
    case Cycling: {
        qint64 n = s.next;
        // The index only counts names while n walks on from Next and wraps: From 1, To 3, Next 2
        // gives 2, 3, 1.
        for (qint64 i = s.from; i <= s.to; ++i, ++n) {
            if (n < s.from || n > s.to) n = s.from;
            names << constructFilenameFrom(firstFile, qint32(n));
        }
        break;
    }
    default:
        break;
    }
    return names;
}

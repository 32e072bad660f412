#pragma once
// Remote-name numbering: the mode, the From-To range and the Next counter, the
// rule that makes a numbered name, and the names the settings produce. Read by
// the main thread and by a delivery worker at once, so every access is locked.

#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>

class PermutationNumbering
{
public:
    enum Mode : qint32
    {
        None = 0,
        Sequential = 1,
        Rolling = 2,
        Cycling = 3
    };

    // Where one delivery of a file goes.
    struct Target
    {
        QString name;
        // Rolling: the numbered files From to To - 1 first move one place up.
        bool shift = false;
    };

    struct Settings
    {
        qint32 type = None;
        qint32 from = 0;
        qint32 to = 0;
        qint32 next = 0;

        // The name a delivery of `name` gets: itself when not numbered.
        Target targetFor(const QString& name, bool numbered) const;
    };

    PermutationNumbering();
    PermutationNumbering(const PermutationNumbering& other);
    PermutationNumbering& operator=(const PermutationNumbering& other);

    Settings settings() const;
    // Mode none, From, To and Next 0, no last or next name.
    void reset();
    qint32 type() const;
    qint32 fromValue() const;
    qint32 toValue() const;
    qint32 nextValue() const;
    QString lastFilename() const;
    QString nextFilename() const;

    // Stored without any check.
    void setType(qint32 type);
    // Next and To are raised to From when below it.
    void setFromValue(qint32 value);
    // Next and From are lowered to To when above it.
    void setToValue(qint32 value);
    // None and rolling: Next = From. Sequential: v, or From below From.
    // Cycling: v, or From outside From-To. Other modes: no change.
    void setNextValue(qint32 value);
    void setLastFilename(const QString& name);
    void setNextFilename(const QString& name);

    // After a successful numbered delivery to `deliveredPath`: Next + 1 through
    // setNextValue, and the path as the last numbered name.
    void advance(const QString& deliveredPath);

    // "camfile.jpg" with 7 is "camfile7.jpg"; a folder part stays in front; a
    // name without an extension just gets the number.
    static QString constructFilenameFrom(const QString& name, qint32 number);
    // The name the next numbered delivery of `name` would get.
    QString constructNextPermutationFilenameFrom(const QString& name) const;
    // Every name the settings produce for `firstFile`; none without a file.
    std::optional<QStringList> constructRange(const QString& firstFile) const;

private:
    mutable std::mutex m_mutex;
    Settings m_settings;
    QString m_lastFilename;
    QString m_nextFilename;
};

/*
 * Writes rectangles and sizes as text in braces and parses them back with anchored patterns built
 * from one shared number pattern, so text around the braces other than spaces is refused.
 */
#include "platform/Geometry.h"

#include <QRegularExpression>
#include <cmath>

namespace {

QString number(double v)
{
    // The shortest digits that read back as the same double, so 0.1 is written "0.1" and loses
    // nothing.
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// Holds one capture group, so the four uses in a rectangle become groups 1 to 4.
const QString Number = QStringLiteral(R"(\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\s*)");

bool finite(std::initializer_list<double> values)
{
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

} // namespace

namespace Geometry {

QString stringFromRect(const QRectF& r)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(number(r.x()), number(r.y()), number(r.width()), number(r.height()));
}

QRectF rectFromString(const QString& text)
{
    static const QRegularExpression re(
        QStringLiteral(R"(^\s*\{\s*\{%1,%1\}\s*,\s*\{%1,%1\}\s*\}\s*$)").arg(Number));
    const auto m = re.match(text);
    if (!m.hasMatch()) return QRectF();
    const double x = m.captured(1).toDouble(), y = m.captured(2).toDouble(),
                 w = m.captured(3).toDouble(), h = m.captured(4).toDouble();
    // A number such as "1e999" fits the pattern but converts to infinity.
    if (!finite({x, y, w, h})) return QRectF();
    return QRectF(x, y, w, h);
}

QString stringFromSize(const QSizeF& s)
{
    return QStringLiteral("{%1, %2}").arg(number(s.width()), number(s.height()));
}

QSizeF sizeFromString(const QString& text)
{
    static const QRegularExpression re(QStringLiteral(R"(^\s*\{%1,%1\}\s*$)").arg(Number));
    const auto m = re.match(text);
    if (!m.hasMatch()) return QSizeF(0, 0);
    const double w = m.captured(1).toDouble(), h = m.captured(2).toDouble();
    if (!finite({w, h})) return QSizeF(0, 0);
    return QSizeF(w, h);
}

} // namespace Geometry

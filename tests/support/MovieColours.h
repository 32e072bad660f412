#pragma once
// The colours of the frames the movie tests append: frame i has colour(i).

#include <QColor>

namespace MovieColours {

inline QRgb colour(int i)
{
    static const QRgb palette[] = {qRgb(220, 30, 30),   qRgb(30, 200, 40),  qRgb(40, 60, 220),
                                   qRgb(230, 220, 40),  qRgb(200, 40, 200), qRgb(40, 210, 210),
                                   qRgb(250, 250, 250), qRgb(20, 20, 20),   qRgb(240, 140, 30),
                                   qRgb(120, 60, 20)};
    return palette[i % 10];
}

} // namespace MovieColours

#pragma once
// A tool well beside the overlay canvas: pressing it starts a drag whose only
// type names the kind of object a drop on the canvas makes ("Date", "Time",
// "Text", "Graphic", "Sensor").

#include <QToolButton>

class QMimeData;

class ButtonWell : public QToolButton
{
    Q_OBJECT
public:
    ButtonWell(const QString& title, const QIcon& icon, QWidget* parent = nullptr);

    // "HalvixOverlay" and the title, as a MIME type.
    QString pboardType() const;
    // What a drag of this well carries: the type alone, with empty data.
    QMimeData* dragData() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

#pragma once
// A colour well: shows its colour; a click opens the colour dialog on the
// window, and a chosen colour is reported once, when the dialog is accepted.

#include <QColor>
#include <QPointer>
#include <QToolButton>

class QColorDialog;

class ColorWell : public QToolButton
{
    Q_OBJECT
public:
    explicit ColorWell(QWidget* parent = nullptr);

    QColor color() const { return m_color; }
    // Shows the colour; reports nothing.
    void setColor(const QColor& color);
    // The attribute index the well edits (1, 2 or 3).
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    // Closes an open colour dialog without a choice.
    void deactivate();
    QColorDialog* dialog() const;

signals:
    void colorChosen(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void openDialog();

    QColor m_color = Qt::white;
    int m_tag = 0;
    QPointer<QColorDialog> m_dialog;
};

#pragma once
// The movie-file composer's editor: file name, compression settings, web
// optimization, the limit with its action and delivery switches, and the movie
// collected so far; every change goes through the composer's undoable actions.

#include <QPointer>
#include <QWidget>
#include <memory>

class MovieFileComposer;
class QButtonGroup;
class QLineEdit;
namespace Ui {
class MovieFileComposerEditor;
}

class MovieFileComposerEditor : public QWidget
{
    Q_OBJECT
public:
    explicit MovieFileComposerEditor(MovieFileComposer& composer, QWidget* parent = nullptr);
    ~MovieFileComposerEditor() override;

    // Shows the composer's settings and its movie.
    void refreshViews();
    // Shows the limit and enables its controls by the switches.
    void updateLimitState();

private:
    // Applies a value being typed before another control acts.
    void endEditing();
    void commitFileName();
    void commitLimitSize();
    void commitLimitDuration();
    void changeSettings();
    void limitTypeChanged(int type);
    // The typed number, or none for text that is not one.
    static std::optional<float> typedNumber(const QLineEdit* field);

    std::unique_ptr<Ui::MovieFileComposerEditor> m_ui;
    QPointer<MovieFileComposer> m_composer;
    QButtonGroup* m_limitTypeMatrix;
    QButtonGroup* m_limitActionMatrix;
};

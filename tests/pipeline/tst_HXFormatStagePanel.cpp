/*
 * Tests that the format stage's panel and its stage stay in step in both directions. A choice in
 * the pop-up switches the stage's composer and the editor shown below it, and undo or redo on the
 * document moves the pop-up and the editor along. The panel is built after the stage's list is set
 * up, so these tests don't cover a list that changes under an open panel.
 */
#include "media/ui/ImageFileComposerEditor.h"
#include "media/ui/MovieFileComposerEditor.h"
#include "pipeline/CamDocument.h"
#include "pipeline/HXFormatStage.h"
#include "pipeline/ui/HXFormatStagePanel.h"
#include "platform/Strings.h"
#include "platform/UndoManager.h"
#include "support/TestSupport.h"

#include <QComboBox>
#include <QtTest>

namespace {

// A third composer that belongs to neither built-in kind, to show that the panel copes with one
// that has no dedicated editor here.
class NamedComposer : public HXComposer
{
    Q_OBJECT
public:
    QString displayName() const override { return QStringLiteral("Other"); }
    std::shared_ptr<HXComposer> copy() const override { return std::make_shared<NamedComposer>(); }
};

QStringList items(QComboBox* popUp)
{
    QStringList titles;
    for (int i = 0; i < popUp->count(); ++i)
        titles << popUp->itemText(i);
    return titles;
}

} // namespace

class HXFormatStagePanelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::resetPreferences(); }

    void switchingComposers()
    {
        CamDocument document;
        HXFormatStage& stage = *document.stage<HXFormatStage>();
        stage.replaceComposer(std::make_shared<NamedComposer>());
        HXFormatStagePanel panel(stage);
        QComboBox* popUp = panel.composerPopUp();
        QCOMPARE(items(popUp), QStringList({Strings::localized("COMPOSER_IMAGE_FILE"),
                                            Strings::localized("COMPOSER_MOVIE_FILE"), "Other"}));
        QCOMPARE(popUp->currentIndex(), 0);
        QVERIFY(qobject_cast<ImageFileComposerEditor*>(panel.displayedSubView()));

        popUp->setCurrentIndex(1);
        // setCurrentIndex doesn't emit activated, which Qt keeps for a user's choice, so the test
        // emits it to act as the user.
        emit popUp->activated(1);
        // Polls while events are processed, so the check also passes if the editor is swapped
        // later from the event loop.
        QTRY_VERIFY(qobject_cast<MovieFileComposerEditor*>(panel.displayedSubView()));
        // Closes this switch as a step of its own. Otherwise the next one could join it, and a
        // single undo would go back to index 0 instead of 1.
        document.undoManager().closeImplicitGroup();

        popUp->setCurrentIndex(2);
        emit popUp->activated(2);
        QCOMPARE(stage.curComposer()->displayName(), QString("Other"));
        QTRY_VERIFY(panel.displayedSubView() &&
                    !qobject_cast<ImageFileComposerEditor*>(panel.displayedSubView()));

        // Undo moves the pop-up and the editor back.
        document.undoManager().closeImplicitGroup();
        document.undoManager().undo();
        QCOMPARE(popUp->currentIndex(), 1);
        QTRY_VERIFY(qobject_cast<MovieFileComposerEditor*>(panel.displayedSubView()));
        document.undoManager().redo();
        QCOMPARE(popUp->currentIndex(), 2);
    }

    void anEmptyListShowsNotApplicable()
    {
        CamDocument document;
        HXFormatStage& stage = *document.stage<HXFormatStage>();
        // The current composer is cleared before the list, so the stage never points to a composer
        // outside its list.
        stage.setCurComposer(nullptr);
        stage.setComposers({});
        HXFormatStagePanel panel(stage);
        QCOMPARE(items(panel.composerPopUp()), QStringList{Strings::localized("NON_APPLICABLE")});
        QVERIFY(!panel.displayedSubView());
    }
};

QTEST_MAIN(HXFormatStagePanelTest)
#include "tst_HXFormatStagePanel.moc"

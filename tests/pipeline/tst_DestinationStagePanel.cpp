/*
 * Checks the destination stage's two views against the stage of a real CamDocument: the deliverer
 * pop-up and the script controls. Both tests build their own document, take the stage from it and
 * construct a view on that stage, so the document has to be declared first and outlive the view.
 * Input goes in through the widgets, and the assertions read the stage or read the widgets back.
 */
#include "pipeline/CamDocument.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/ui/HXDestinationStagePanel.h"
#include "platform/Strings.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class DestinationStagePanelTest : public QObject
{
    Q_OBJECT

private slots:
    void popUpFollowsTheCurrentDeliverer()
    {
        CamDocument document;
        auto* stage = document.stage<HXDestinationStage>();
        HXDestinationStagePanel panel(*stage);
        QComboBox* popUp = panel.delivererPopUp();
        QCOMPARE(popUp->count(), 3);
        QCOMPARE(popUp->currentText(), Strings::localized("QRM_DELIVERER_FTP"));
        // Changing the index in code does not make QComboBox emit activated(), which it keeps for
        // a user's choice, so the signal is emitted by hand.
        popUp->setCurrentIndex(2);
        emit popUp->activated(2);
        QCOMPARE(stage->curDeliverer()->displayName(), Strings::localized("DELIVERER_LOCALFILE"));
        // No event loop runs between the choice and undo(), so the implicit undo group is closed
        // by hand.
        document.undoManager().closeImplicitGroup();
        document.undoManager().undo();
        QCOMPARE(popUp->currentText(), Strings::localized("QRM_DELIVERER_FTP"));
    }

    // The switch shows whether a script is set; on alone sets nothing, off clears.
    void scriptControls()
    {
        const QString dir = TestSupport::makeDir("panel");
        const QString script = dir + "/run.sh";
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);

        CamDocument document;
        auto* stage = document.stage<HXDestinationStage>();
        HXDestinationOptionsView view(*stage);
        const auto& pre = view.controls(HXDestinationStage::Script::PreDelivery);
        QVERIFY(!pre.deliverySwitch->isChecked());
        QVERIFY(!pre.field->isEnabled());

        pre.deliverySwitch->click();
        QVERIFY(pre.field->isEnabled());
        QCOMPARE(stage->preDeliveryScriptPath(), QString(""));

        pre.field->setText(script);
        // setText() does not emit editingFinished(), which normally follows Return or a loss of
        // focus.
        emit pre.field->editingFinished();
        QCOMPARE(stage->preDeliveryScriptPath(), script);
        QVERIFY(pre.deliverySwitch->isChecked());
        QVERIFY(pre.browse->isEnabled());

        // Switching off has to empty the path, the alias and the field together.
        pre.deliverySwitch->click();
        QCOMPARE(stage->preDeliveryScriptPath(), QString(""));
        QVERIFY(stage->scriptAlias(HXDestinationStage::Script::PreDelivery).isEmpty());
        QVERIFY(pre.field->text().isEmpty());
        QVERIFY(
            !view.controls(HXDestinationStage::Script::PostDelivery).deliverySwitch->isChecked());
    }
};

QTEST_MAIN(DestinationStagePanelTest)
#include "tst_DestinationStagePanel.moc"

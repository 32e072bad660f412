#pragma once
// A reusable OK/Cancel sheet that hosts any view and reports its end to a
// delegate: 1 for OK, 0 for Cancel. Window-modal to its parent window, shown
// without blocking; a sheet on a document window counts as the document's
// modal dialog while it is open.

#include <QDialog>
#include <QPointer>
#include <QWidget>

class UndoManager;
class GenericSetupSheet;
namespace Ui {
class GenericSetupSheet;
}

class GenericSetupSheetDelegate
{
public:
    virtual ~GenericSetupSheetDelegate() = default;
    virtual void setupSheetComplete(int returnCode) = 0;
    virtual bool genericSheetShouldShowCancel() { return true; }
    virtual void genericSheetSetReference(GenericSetupSheet* sheet) {}
    // Margin around the hosted view.
    virtual int genericSheetPadding() { return 0; }
    virtual UndoManager* genericSheetUndoManager() { return nullptr; }
};

// The sheet's view area; the controls inside undo into its undo manager.
class GenericContainerView : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    UndoManager* undoManager() const { return m_undoManager; }
    void setUndoManager(UndoManager* manager) { m_undoManager = manager; }

private:
    UndoManager* m_undoManager = nullptr;
};

class GenericSetupSheet : public QDialog
{
    Q_OBJECT
public:
    // Makes a sheet and runs it on the window; it deletes itself when it ends.
    // Without a delegate, the window answers as delegate when it is one.
    static GenericSetupSheet*
    runGenericSheetOnWindow(QWidget* window, QWidget* view,
                            GenericSetupSheetDelegate* delegate = nullptr);

    explicit GenericSetupSheet(QWidget* window);
    ~GenericSetupSheet() override;

    void setContainedView(QWidget* view) { m_containedView = view; }
    QWidget* containedView() const { return m_containedView; }
    void setDelegate(GenericSetupSheetDelegate* delegate) { m_delegate = delegate; }
    GenericSetupSheetDelegate* delegate() const { return m_delegate; }
    void runSheet();

    void setOKEnabled(bool enabled);
    void setCancelEnabled(bool enabled);
    void showHideCancelButton(bool show);
    bool cancelButtonShown() const;
    GenericContainerView* viewContainer() const;

    void doOKButton();
    void doCancelButton();
    void reject() override;

    UndoManager* windowWillReturnUndoManager() const;

private:
    void finishSheet(int returnCode);

    std::unique_ptr<Ui::GenericSetupSheet> m_ui;
    GenericSetupSheetDelegate* m_delegate = nullptr;
    QPointer<QWidget> m_containedView;
    bool m_inModalSession = false;
    bool m_ended = false;
};

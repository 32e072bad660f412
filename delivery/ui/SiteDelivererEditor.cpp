/*
 * Keeps the fields of a site deliverer and the deliverer itself in step. Each finished text edit
 * goes through the member function registered with connectField, and the deliverer's signals call
 * back into refreshViews, applyViews and commitEditing. Subclasses join in through the site option
 * hooks and credentialsEditable, which both directions rely on. The numbering controls are a
 * nested PermutationEditor, refreshed and applied last. Bookmark actions that could lose data go
 * through a sheet that does not block, so their callbacks work on copies taken before the
 * question.
 */
#include "delivery/ui/SiteDelivererEditor.h"

#include "delivery/SiteDeliverer.h"
#include "delivery/ui/PermutationEditor.h"
#include "platform/Strings.h"
#include "platform/ui/DocumentUI.h"
#include "ui_SiteDelivererEditor.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>

namespace {

QString text(const char* key)
{
    return Strings::localized(QString::fromLatin1(key));
}

// A differing text replaces what the user typed and clears the field's modified flag, so a refresh
// discards uncommitted typing. commitEditing is built around this.
void showText(QLineEdit* field, const QString& value)
{
    // Setting an equal text would only move the cursor.
    if (field->text() != value) field->setText(value);
}

// Asks on the editor's window; `confirmed` runs only when the confirming button ends the sheet.
void ask(QWidget* editor, const char* title, const char* message, const char* confirm,
         std::function<void()> confirmed)
{
    QWidget* window = editor->window();
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), text(title), QMessageBox::NoButton,
                                window);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(text(message));
    QPushButton* no = box->addButton(text("NO"), QMessageBox::RejectRole);
    QPushButton* yes = box->addButton(text(confirm), QMessageBox::DestructiveRole);
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    // The callbacks passed in capture the editor's this pointer, so they may run only while the
    // editor still exists.
    QPointer<QWidget> alive(editor);
    // The int result is ignored because QMessageBox gives no usable code for custom buttons; the
    // clicked button decides.
    DocumentUI::runSheet(window, box,
                         [alive, yes, confirmed = std::move(confirmed)](QDialog* dialog, int) {
                             if (alive && static_cast<QMessageBox*>(dialog)->clickedButton() == yes)
                                 confirmed();
                         });
}

} // namespace

SiteDelivererEditor::SiteDelivererEditor(SiteDeliverer& deliverer, QWidget* parent)
    : QWidget(parent), m_deliverer(deliverer), m_ui(std::make_unique<Ui::SiteDelivererEditor>())
{
    Ui::SiteDelivererEditor& ui = *m_ui;
    ui.setupUi(this);
    ui.descriptionTitle->setText(text("FTP_LABEL_SITE"));
    ui.serverTitle->setText(text("FTP_LABEL_SERVER"));
    ui.userNameTitle->setText(text("FTP_LABEL_USER"));
    ui.passwordTitle->setText(text("FTP_LABEL_PASSWORD"));
    ui.folderTitle->setText(text("FTP_LABEL_FOLDER"));
    ui.browseButton->setText(text("FTP_BROWSE"));
    ui.addBookmarkButton->setText(text("FTP_BOOKMARK_ADD"));
    ui.deleteBookmarkButton->setText(text("FTP_BOOKMARK_DELETE"));
    ui.maintainCheckbox->setText(text("FTP_MAINTAIN_CONNECTION"));
    // Examples, greyed, until the user types the site's own values.
    ui.descriptionEditField->setPlaceholderText(text("FTP_SITE_NAME"));
    ui.serverEditField->setPlaceholderText(text("FTP_HOST_NAME"));
    ui.userNameEditField->setPlaceholderText(text("FTP_ACCOUNT_NAME"));
    ui.passwordEditField->setPlaceholderText(text("FTP_PASSWORD"));
    ui.folderEditField->setPlaceholderText(text("FTP_PATH"));
    // The container's widget tree owns it, so the raw member pointer needs no delete. It must
    // exist before a subclass calls refreshViews.
    m_permutationEditor = new PermutationEditor(deliverer, ui.permutationContainer);
    ui.permutationContainer->layout()->addWidget(m_permutationEditor);

    // The order of registration is the order in which commitEditing applies the fields.
    connectField(ui.descriptionEditField, &SiteDeliverer::descriptionChanged);
    connectField(ui.serverEditField, &SiteDeliverer::serverNameChanged);
    connectField(ui.userNameEditField, &SiteDeliverer::userNameChanged);
    connectField(ui.passwordEditField, &SiteDeliverer::passwordChanged);
    connectField(ui.folderEditField, &SiteDeliverer::folderNameChanged);
    // Follows each keystroke, so Add becomes available before the description is committed.
    // textEdited is not sent for setText, and refreshBookmarks sets the button for those cases.
    connect(ui.descriptionEditField, &QLineEdit::textEdited, this, [this](const QString& typed) {
        m_ui->addBookmarkButton->setEnabled(!typed.isEmpty());
    });
    connect(ui.maintainCheckbox, &QCheckBox::clicked, this,
            [this](bool on) { m_deliverer.maintainClick(on); });
    // The path chooser answers the deliverer's pathChooserRequested.
    connect(ui.browseButton, &QPushButton::clicked, this, [this] { m_deliverer.browseFolders(); });
    connect(ui.bookmarksPopUp, &QComboBox::activated, this, &SiteDelivererEditor::selectBookmark);
    connect(ui.addBookmarkButton, &QPushButton::clicked, this,
            &SiteDelivererEditor::addBookmarkPressed);
    connect(ui.deleteBookmarkButton, &QPushButton::clicked, this,
            &SiteDelivererEditor::deleteBookmarkPressed);

    // The deliverer drives the editor: one signal has its state shown, the other has the controls
    // written into it.
    connect(&deliverer, &HXDeliverer::viewsNeedRefresh, this, &SiteDelivererEditor::refreshViews);
    connect(&deliverer, &HXDeliverer::viewsNeedApply, this, &SiteDelivererEditor::applyViews);
    connect(&deliverer, &SiteDeliverer::endEditingRequested, this,
            &SiteDelivererEditor::commitEditing);
    // The editor never outlives the deliverer it edits.
    connect(&deliverer, &QObject::destroyed, this, &QObject::deleteLater);
}

SiteDelivererEditor::~SiteDelivererEditor() = default;

QWidget* SiteDelivererEditor::siteOptionsContainer() const
{
    return m_ui->siteOptionsContainer;
}

// Registers the field for commitEditing and reports it by itself when its editing ends.
void SiteDelivererEditor::connectField(QLineEdit* field,
                                       void (SiteDeliverer::*changed)(const QString&))
{
    m_fields.push_back({field, changed});
    connect(field, &QLineEdit::editingFinished, this, [this, field, changed] {
        // Cleared before the call, because the change refreshes the fields and a later
        // commitEditing would otherwise send this text a second time.
        field->setModified(false);
        (m_deliverer.*changed)(field->text());
    });
}

void SiteDelivererEditor::commitEditing()
{
    // Each change refreshes every field, so the typed texts are taken first.
    std::vector<std::pair<Field, QString>> typed;
    // Disabled fields are passed over, since locked credentials show text that the user did not
    // type.
    for (const Field& field : m_fields)
        if (field.edit->isEnabled() && field.edit->isModified())
            typed.emplace_back(field, field.edit->text());
    // If server and folder were both typed into, applying the server puts the stored folder back
    // into its field, but the typed folder is still in this list and is applied next.
    for (const auto& [field, value] : typed) {
        field.edit->setModified(false);
        (m_deliverer.*field.changed)(value);
    }
    // The numbering fields apply themselves when they lose the focus.
    if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
}

void SiteDelivererEditor::refreshBookmarks()
{
    Ui::SiteDelivererEditor& ui = *m_ui;
    QComboBox* popUp = ui.bookmarksPopUp;
    // clear and addItem move the current index while the list is rebuilt; listeners should not
    // take that for a choice. The block lasts to the end of the method.
    const QSignalBlocker block(popUp);
    popUp->clear();
    const QStringList names = SiteBookmarks::names();
    const QString description = m_deliverer.description();
    if (names.isEmpty()) {
        popUp->addItem(text("NO_BOOKMARKS"));
        popUp->setEnabled(false);
        ui.deleteBookmarkButton->setEnabled(false);
    } else {
        popUp->addItem(text("CHOOSE_BOOKMARK"));
        // Row 0 is only a title, so it is greyed out. The cast succeeds for a combo box's standard
        // model; with another model the title just stays enabled.
        if (auto* items = qobject_cast<QStandardItemModel*>(popUp->model()))
            items->item(0)->setEnabled(false);
        popUp->addItems(names);
        popUp->setEnabled(true);
        const qsizetype selected = names.indexOf(description);
        // The title shifts the names down by one row. With names A and B, description B has index
        // 1 and selects row 2; an unknown description gives -1 and selects the title.
        popUp->setCurrentIndex(selected < 0 ? 0 : int(selected) + 1);
        // Deleting is offered only while the description matches a stored bookmark.
        ui.deleteBookmarkButton->setEnabled(selected >= 0);
    }
    ui.addBookmarkButton->setEnabled(!description.isEmpty());
}

void SiteDelivererEditor::refreshViews()
{
    Ui::SiteDelivererEditor& ui = *m_ui;
    refreshBookmarks();
    showText(ui.descriptionEditField, m_deliverer.description());
    showText(ui.serverEditField, m_deliverer.serverName());
    showText(ui.userNameEditField, m_deliverer.userName());
    showText(ui.passwordEditField, m_deliverer.password());
    showText(ui.folderEditField, m_deliverer.folderName());
    // Decided anew on each refresh, so the credentials lock and unlock as the deliverer's state
    // changes. applyViews later goes by this enabled state.
    const bool editable = credentialsEditable();
    ui.userNameEditField->setEnabled(editable);
    ui.passwordEditField->setEnabled(editable);
    ui.maintainCheckbox->setChecked(m_deliverer.maintainConnectionState());
    refreshSiteOptions();
    // The folder is the last text field, so Tab leads from it into the numbering fields.
    m_permutationEditor->refreshViews(ui.folderEditField);
}

// Takes the texts as they stand, so typing that has not ended yet is included.
void SiteDelivererEditor::applyViews()
{
    Ui::SiteDelivererEditor& ui = *m_ui;
    m_deliverer.setDescription(ui.descriptionEditField->text());
    m_deliverer.setServerName(ui.serverEditField->text());
    // Locked fields show the anonymous login, which must not replace the stored one.
    if (ui.userNameEditField->isEnabled()) {
        m_deliverer.setUserName(ui.userNameEditField->text());
        m_deliverer.setPassword(ui.passwordEditField->text());
    }
    m_deliverer.setFolderName(ui.folderEditField->text());
    applySiteOptions();
    m_permutationEditor->applyViews();
}

void SiteDelivererEditor::selectBookmark(int index)
{
    // The first item is the "choose" or "no bookmarks" title, never a bookmark.
    if (index <= 0) return;
    // Passes the name rather than the row, so the title's offset does not matter to the deliverer.
    m_deliverer.selectBookmark(m_ui->bookmarksPopUp->itemText(index));
}

void SiteDelivererEditor::addBookmarkPressed()
{
    // Any other result needs no question, and nothing is left to do here.
    if (m_deliverer.addBookmarkPressed() != SiteDeliverer::AddResult::NeedsReplace) return;
    // Copied before asking: the fields can change while the sheet is open, and Replace must store
    // the site the question was about.
    const SiteBookmarks::Bookmark bookmark = m_deliverer.currentBookmark();
    ask(this, "ALERT_BOOKMARK_EXISTS_TITLE", "ALERT_BOOKMARK_REPLACE", "REPLACE",
        [this, bookmark] { m_deliverer.replaceBookmark(bookmark); });
}

void SiteDelivererEditor::deleteBookmarkPressed()
{
    // Comes before the pop-up is read, because committing a new description refreshes the list and
    // can move its selection.
    commitEditing();
    const int index = m_ui->bookmarksPopUp->currentIndex();
    if (index <= 0) return;
    const auto bookmark = m_deliverer.bookmarkForDeletion(m_ui->bookmarksPopUp->itemText(index));
    // Without a bookmark to delete, no question is asked.
    if (!bookmark) return;
    // The callback keeps its own copy, since the local result is gone by the time the user
    // answers.
    ask(this, "ALERT_BOOKMARK_DELETE_TITLE", "ALERT_BOOKMARK_DELETE", "DELETE",
        [this, bookmark = *bookmark] { m_deliverer.deleteBookmark(bookmark); });
}

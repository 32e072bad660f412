#pragma once
// The editor part that the FTP and SFTP deliverers share: the bookmark pop-up
// with its add and delete buttons and their questions, the site's text fields
// (the password never shown in clear), keep-connection and the numbering
// controls. A deliverer's own check boxes go into the site options area.

#include <QWidget>
#include <memory>
#include <vector>

class PermutationEditor;
class QLineEdit;
class SiteDeliverer;
namespace Ui {
class SiteDelivererEditor;
}

class SiteDelivererEditor : public QWidget
{
    Q_OBJECT
public:
    ~SiteDelivererEditor() override;

    void refreshViews();
    // The fields into the deliverer through the plain setters, without undo.
    void applyViews();

    // The bookmark actions; adding or deleting asks first where it would lose a bookmark.
    void selectBookmark(int index);
    void addBookmarkPressed();
    void deleteBookmarkPressed();

    Ui::SiteDelivererEditor& ui() const { return *m_ui; }
    PermutationEditor& permutationEditor() const { return *m_permutationEditor; }

protected:
    // Call refreshViews() once the subclass has built its own controls.
    SiteDelivererEditor(SiteDeliverer& deliverer, QWidget* parent);

    QWidget* siteOptionsContainer() const;
    virtual void refreshSiteOptions() {}
    virtual void applySiteOptions() {}
    // Whether the user and password fields can be edited.
    virtual bool credentialsEditable() const { return true; }
    // Applies the text fields typed into but not yet applied.
    void commitEditing();

private:
    void refreshBookmarks();
    void connectField(QLineEdit* field, void (SiteDeliverer::*changed)(const QString&));

    struct Field
    {
        QLineEdit* edit;
        void (SiteDeliverer::*changed)(const QString&);
    };

    SiteDeliverer& m_deliverer;
    std::unique_ptr<Ui::SiteDelivererEditor> m_ui;
    std::vector<Field> m_fields;
    PermutationEditor* m_permutationEditor;
};

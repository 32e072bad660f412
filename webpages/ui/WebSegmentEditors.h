#pragma once
// The editors of a page's settings and options, chosen by the segment's data
// class: text, number and colour in a sheet on the window, an image through a
// file chooser, and a sheet that says a value has no editor. Each owns itself
// until its sheet ends and writes back through the segment's setters.

#include "platform/ui/GenericSetupSheet.h"
#include "webpages/WebTemplate.h"

#include <QColor>
#include <QWidget>
#include <memory>

namespace Ui {
class WebSegmentTextEditor;
class WebSegmentNumberEditor;
class WebSegmentColorEditor;
class WebSegmentGenericEditor;
} // namespace Ui

namespace WebSegmentEditors {
// Opens the editor of the segment's data class on the window.
void editOnWindow(const SegmentPtr& segment, const TemplatePtr& webTemplate, QWidget* window);
} // namespace WebSegmentEditors

class WebSegmentTextEditor : public QWidget, public GenericSetupSheetDelegate
{
    Q_OBJECT
public:
    explicit WebSegmentTextEditor(SegmentPtr segment);
    ~WebSegmentTextEditor() override;
    void runOnWindow(QWidget* window);
    void setupSheetComplete(int returnCode) override;
    Ui::WebSegmentTextEditor& ui() const { return *m_ui; }

private:
    std::unique_ptr<Ui::WebSegmentTextEditor> m_ui;
    SegmentPtr m_mySegment;
};

class WebSegmentNumberEditor : public QWidget, public GenericSetupSheetDelegate
{
    Q_OBJECT
public:
    explicit WebSegmentNumberEditor(SegmentPtr segment);
    ~WebSegmentNumberEditor() override;
    void runOnWindow(QWidget* window);
    void setupSheetComplete(int returnCode) override;
    Ui::WebSegmentNumberEditor& ui() const { return *m_ui; }

private:
    std::unique_ptr<Ui::WebSegmentNumberEditor> m_ui;
    SegmentPtr m_mySegment;
};

class WebSegmentColorEditor : public QWidget, public GenericSetupSheetDelegate
{
    Q_OBJECT
public:
    explicit WebSegmentColorEditor(SegmentPtr segment);
    ~WebSegmentColorEditor() override;
    void runOnWindow(QWidget* window);
    void setupSheetComplete(int returnCode) override;
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    Ui::WebSegmentColorEditor& ui() const { return *m_ui; }

private:
    void chooseColor();

    std::unique_ptr<Ui::WebSegmentColorEditor> m_ui;
    SegmentPtr m_mySegment;
    QColor m_color;
};

class WebSegmentImageEditor : public QObject
{
    Q_OBJECT
public:
    WebSegmentImageEditor(SegmentPtr segment, TemplatePtr webTemplate);
    void runOnWindow(QWidget* window);
    // The chosen file; an unreadable one is refused with a beep and an alert.
    void fileChosen(const QString& path, QWidget* window);

private:
    SegmentPtr m_mySegment;
    TemplatePtr m_template;
};

class WebSegmentGenericEditor : public QWidget, public GenericSetupSheetDelegate
{
    Q_OBJECT
public:
    WebSegmentGenericEditor();
    ~WebSegmentGenericEditor() override;
    void runOnWindow(QWidget* window);
    void setupSheetComplete(int) override {}
    bool genericSheetShouldShowCancel() override { return false; }

private:
    std::unique_ptr<Ui::WebSegmentGenericEditor> m_ui;
};

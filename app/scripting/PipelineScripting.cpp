// The scripting interfaces of the application, the capture document and its
// stages. Each accessor calls the model operation its scripting key names, so
// undo and the model's own checks apply; a value the model would not take is
// refused here with an error, and the model stays as it was.

#include "app/AppDelegate.h"
#include "app/scripting/ScriptInterfaces.h"
#include "app/scripting/ScriptingTree.h"
#include "overlay/HXOverlayStage.h"
#include "pipeline/CamDocument.h"
#include "pipeline/HXDestinationStage.h"
#include "pipeline/HXFormatStage.h"
#include "pipeline/HXMonitorStage.h"
#include "pipeline/HXScheduleStage.h"
#include "pipeline/HXSourceStage.h"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <cmath>

using namespace ScriptInterfaces;
using Node = const ScriptNode&;

namespace {

// Used where an operation needs the document's main controller and there is none. It has its own
// error code, so a script can tell this state from a bad value and try again once a window is
// open.
ScriptError noWindow(const CamDocument& document)
{
    return {ScriptErrors::NoWindow,
            QStringLiteral("The document “%1” has no window.").arg(document.displayName())};
}

// The answer to a path that elementIndex does not find in the owner's list. It quotes the path the
// script gave and names the owner by node.path; the list's name is put in small letters to fit the
// sentence.
ScriptError notAnElement(const QString& path, const QString& list, Node node)
{
    return {ScriptErrors::NoSuchElement,
            QStringLiteral("%1 is not one of the %2 of %3.").arg(path, list.toLower(), node.path)};
}

// Encodes in memory, without a file. A document without a picture gives empty bytes, not an error,
// so a script has to test the length.
QByteArray pngOf(const QImage& picture)
{
    QByteArray png;
    // The buffer writes straight into png, which is declared first and so outlives it.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // save returns false for a null picture or a failed encoding. Clearing drops what may have
    // been written by then, so the caller gets a whole PNG or nothing.
    if (!picture.save(&buffer, "PNG")) png.clear();
    return png;
}

// A frame rate as the panels take it: a number of at least 1; the whole part counts.
ScriptOutcome checkFrameRate(double rate)
{
    // 0.5 is refused, 1 and 12.5 pass. The callers hand the rate on as given, fraction included.
    if (rate < 1)
        return ScriptErrors::invalid(
            QStringLiteral("A frame rate is at least 1 frame per second, not %1.").arg(rate));
    return std::nullopt;
}

// Both ends are valid choices, and the choices between them must follow one another without gaps.
// The 64-bit parameters take the 32-bit keys and the enumerators of the stages without loss.
ScriptOutcome checkChoice(qint64 value, qint64 lowest, qint64 highest)
{
    if (value < lowest || value > highest)
        return ScriptErrors::invalid(QStringLiteral("%1 is none of the choices %2 to %3.")
                                         .arg(value)
                                         .arg(lowest)
                                         .arg(highest));
    return std::nullopt;
}

// Neither entry uses the ScriptApplication object it is given: the documents come from the tree
// and Open goes to the shared AppDelegate.
ScriptInterface application()
{
    return InterfaceOf<ScriptApplication>(QStringLiteral("Application"))
        .elements("documents",
                  [](ScriptApplication&, Node node) { return node.tree->documentPaths(); })
        // A later start of the program hands its files over (none: the program is reopened).
        .method("Open", {{QStringLiteral("files"), QStringLiteral("as")}},
                [](ScriptApplication&, Node, const QVariantList& args) -> ScriptOutcome {
                    // The paths are not checked here, and Open is answered as a success once
                    // handleActivation returns. An empty list is valid.
                    AppDelegate::shared().handleActivation(args.value(0).toStringList());
                    return std::nullopt;
                })
        .build();
}

// Setting activeStage and calling UploadNow need a window and refuse without one. The other
// entries do not ask for it, so they can be used on a document that has none.
ScriptInterface document()
{
    return InterfaceOf<CamDocument>(QStringLiteral("Document"))
        .string("name", [](CamDocument& d) { return d.displayName(); })
        .elements("stages",
                  [](CamDocument& d, Node node) {
                      // The paths are made from the number of stages at the time of reading, so a
                      // script that keeps them should read them again after the list has changed.
                      return elementPaths(node, Stages, int(d.stages().size()));
                  })
        .boolean(
            "online", [](CamDocument& d) { return d.online(); },
            [](CamDocument& d, bool on) -> ScriptOutcome {
                d.setOnline(on);
                return std::nullopt;
            })
        .string(
            "activeStage",
            [](CamDocument& d) {
                HXStage* stage = d.activeStage();
                // A document without an active stage answers with an empty text. That text is not
                // a way to set “none”: the setter looks for a stage of the given name.
                return stage ? stage->displayName() : QString();
            },
            [](CamDocument& d, const QString& name) -> ScriptOutcome {
                // The name is looked up before the window is asked for, so a misspelt stage is
                // reported as such even if the window is missing too.
                HXStage* stage = d.stageWithName(name);
                if (!stage)
                    return ScriptErrors::invalid(QStringLiteral("No stage of “%1” is named “%2”.")
                                                     .arg(d.displayName(), name));
                if (!d.mainController()) return noWindow(d);
                d.setActiveStage(stage);
                return std::nullopt;
            })
        .string("lastUploaded", [](CamDocument& d) { return d.lastUploaded(); })
        .bytes("image", [](CamDocument& d) { return pngOf(d.image()); })
        .method("UploadNow", {},
                [](CamDocument& d, Node, const QVariantList&) -> ScriptOutcome {
                    // Tested before the upload is asked for, because doUploadNow gives nothing
                    // back here that could tell the script it had no effect.
                    if (!d.mainController()) return noWindow(d);
                    d.doUploadNow();
                    return std::nullopt;
                })
        .method("ResetTimer", {},
                [](CamDocument& d, Node, const QVariantList&) -> ScriptOutcome {
                    d.doResetTimer();
                    return std::nullopt;
                })
        // A delivery script may tell the log during the run it belongs to.
        .method(
            "PostToLog", {{QStringLiteral("Message"), QStringLiteral("s")}},
            [](CamDocument& d, Node, const QVariantList& args) -> ScriptOutcome {
                // The one method in this file marked as allowed during a run; the others leave
                // that argument at its default. The message is passed on unchecked, an empty one
                // included.
                d.handlePostToLogScriptCommand(args.value(0).toString());
                return std::nullopt;
            },
            ScriptMethod::DuringRun::Allowed)
        .build();
}

// Both methods call the stage for its effect and pass no result back, so a success means that the
// call returned, not that the step had a good outcome.
ScriptInterface stage()
{
    return InterfaceOf<HXStage>(QStringLiteral("Stage"))
        .string("displayName", [](HXStage& s) { return s.displayName(); })
        // The stage makes its panel and what the panel loads with it.
        .method("Initialize", {},
                [](HXStage& s, Node, const QVariantList&) -> ScriptOutcome {
                    // Qt ends the process if a widget is made without a QApplication, so this has
                    // to come before panelView(). The instance is tested for null first. inherits
                    // asks by class name and accepts subclasses too.
                    if (!QCoreApplication::instance() ||
                        !QCoreApplication::instance()->inherits("QApplication"))
                        return ScriptError{ScriptErrors::Failed,
                                           QStringLiteral("The program runs without a display.")};
                    // Called for what it sets up; the returned view is not needed.
                    s.panelView();
                    return std::nullopt;
                })
        // The stage's own step alone, as for an upload.
        .method("Execute", {},
                [](HXStage& s, Node, const QVariantList&) -> ScriptOutcome {
                    s.handleExecuteScriptCommand();
                    return std::nullopt;
                })
        .build();
}

// Reading and setting activeImporter both speak in element paths: an importer's index becomes a
// path on the way out, and the path becomes an index again on the way in.
ScriptInterface sourceStage()
{
    // Shared by the list and the setter, so the paths handed out and the paths accepted rest on
    // the same count. It is taken at each call, not when the interface is built.
    auto count = [](HXSourceStage& s) { return int(s.importers().size()); };
    return InterfaceOf<HXSourceStage>(QStringLiteral("SourceStage"))
        .elements("importers",
                  [count](HXSourceStage& s, Node node) {
                      return elementPaths(node, Importers, count(s));
                  })
        .element(
            "activeImporter",
            [](HXSourceStage& s, Node node) {
                HXImporter* current = s.activeImporter();
                // -1 stands for no active importer, so the null pointer is not followed.
                return elementPath(node, Importers, current ? current->scriptingIndex() : -1);
            },
            [count](HXSourceStage& s, Node node, const QString& path) -> ScriptOutcome {
                // Yields an index if the path belongs to this stage's own importers and lies
                // within the count. A path of another stage or document gives none and is refused
                // before the active importer changes.
                const auto index = elementIndex(node, Importers, count(s), path);
                if (!index) return notAnElement(path, Importers, node);
                s.setActiveImporter(s.valueInImportersAtIndex(*index));
                return std::nullopt;
            })
        .build();
}

// Sizes, points and colours travel as texts. Canvas size and Create leave the checking to the
// stage and turn its false into an error; colour and refresh rate are checked here before the
// setter.
ScriptInterface overlayStage()
{
    return InterfaceOf<HXOverlayStage>(QStringLiteral("OverlayStage"))
        .string(
            "preferredCanvasSizeStr", [](HXOverlayStage& s) { return s.preferredCanvasSizeStr(); },
            [](HXOverlayStage& s, const QString& text) -> ScriptOutcome {
                // The stage judges the text and changes nothing if it returns false, so the limits
                // in the message have to be kept in step with the stage's own.
                if (!s.setPreferredCanvasSizeStr(text))
                    return ScriptErrors::invalid(
                        QStringLiteral("“%1” is no canvas size: {width, height} with each side "
                                       "from 16 to 9999, or {0, 0} for the picture's own size.")
                            .arg(text));
                return std::nullopt;
            })
        .string("actualCanvasSizeStr", [](HXOverlayStage& s) { return s.actualCanvasSizeStr(); })
        .string(
            "canvasColor",
            [](HXOverlayStage& s) { return ScriptValue::colorText(s.canvasColor()); },
            [](HXOverlayStage& s, const QString& text) -> ScriptOutcome {
                // Names and forms with alpha are taken as well, so the text read back later may
                // differ from the one set: the getter writes the colour anew with colorText.
                const auto color = ScriptValue::toColor(text);
                if (!color)
                    return ScriptErrors::invalid(
                        QStringLiteral("“%1” is no colour: #rrggbb, #aarrggbb or a colour's "
                                       "name.")
                            .arg(text));
                s.setCanvasColor(*color);
                return std::nullopt;
            })
        .elements("objects",
                  [](HXOverlayStage& s, Node node) {
                      return elementPaths(node, Objects, s.countOfObjects());
                  })
        .boolean(
            "refreshFlag", [](HXOverlayStage& s) { return s.refreshFlag(); },
            [](HXOverlayStage& s, bool on) -> ScriptOutcome {
                s.setRefreshFlag(on);
                return std::nullopt;
            })
        .real(
            "refreshRate", [](HXOverlayStage& s) { return s.refreshRate(); },
            [](HXOverlayStage& s, double rate) -> ScriptOutcome {
                // The same lower limit as for the monitor's refreshRate. It is tested whether or
                // not refreshFlag is on.
                if (auto bad = checkFrameRate(rate)) return bad;
                s.setRefreshRate(rate);
                return std::nullopt;
            })
        // A new object of a kind ('TEXT', 'DATE', 'TIME', 'IMAG', 'SNSR') centred at {x, y}.
        .method("Create",
                {{QStringLiteral("new"), QStringLiteral("s")},
                 {QStringLiteral("at"), QStringLiteral("s")}},
                [](HXOverlayStage& s, Node, const QVariantList& args) -> ScriptOutcome {
                    // Kind and point go to the stage as texts. Its false does not say which of
                    // them was wrong, so the message quotes both. The path of the new object is
                    // not returned; a script finds it by reading objects again.
                    const QString kind = args.value(0).toString();
                    const QString at = args.value(1).toString();
                    if (!s.handleCreateScriptCommand(kind, at))
                        return ScriptErrors::invalid(
                            QStringLiteral("No object of the kind “%1” can be made at “%2”: the "
                                           "kind is one of 'TEXT', 'DATE', 'TIME', 'IMAG' and "
                                           "'SNSR', the point {x, y}.")
                                .arg(kind, at));
                    return std::nullopt;
                })
        .build();
}

// Works as the source stage does, with composers for importers: one count for the list and the
// setter, and paths in both directions.
ScriptInterface formatStage()
{
    auto count = [](HXFormatStage& s) { return int(s.composers().size()); };
    return InterfaceOf<HXFormatStage>(QStringLiteral("FormatStage"))
        .elements("composers",
                  [count](HXFormatStage& s, Node node) {
                      return elementPaths(node, Composers, count(s));
                  })
        .element(
            "activeComposer",
            [](HXFormatStage& s, Node node) {
                HXComposer* current = s.activeComposer();
                // Without an active composer the index is -1, which spares the call through a null
                // pointer.
                return elementPath(node, Composers, current ? current->scriptingIndex() : -1);
            },
            [count](HXFormatStage& s, Node node, const QString& path) -> ScriptOutcome {
                // The path has to name one of this stage's composers; the index it yields is below
                // the count, as valueInComposersAtIndex needs.
                const auto index = elementIndex(node, Composers, count(s), path);
                if (!index) return notAnElement(path, Composers, node);
                s.setActiveComposer(s.valueInComposersAtIndex(*index));
                return std::nullopt;
            })
        .build();
}

// Hours are given in two ways. The texts of activeHours put the hour first, Schedule takes the day
// first: Monday from 9 to 10 is “{9, 1}” in the list and day 1, hour 9 in the method.
ScriptInterface scheduleStage()
{
    return InterfaceOf<HXScheduleStage>(QStringLiteral("ScheduleStage"))
        .strings(
            "activeHours", [](HXScheduleStage& s) { return s.activeHours(); },
            [](HXScheduleStage& s, const QStringList& hours) -> ScriptOutcome {
                // The whole list is checked before anything is set, so one bad entry leaves the
                // schedule as it was. An empty list passes and leaves no hour active.
                for (const QString& hour : hours)
                    if (!HXScheduleStage::parsePeriod(hour))
                        return ScriptErrors::invalid(
                            QStringLiteral("“%1” is no hour of the week: {hour, day} with "
                                           "the hour 0 to 23 and the day 0 (Sunday) to 6.")
                                .arg(hour));
                // The setter takes variants, so the texts are wrapped one by one in their given
                // order.
                s.setActiveHours(QVariantList(hours.begin(), hours.end()));
                return std::nullopt;
            })
        .int32(
            "triggerMethod", [](HXScheduleStage& s) { return s.triggerMethod(); },
            [](HXScheduleStage& s, qint32 type) -> ScriptOutcome {
                // The choices run from EveryInterval to StartOfActivePeriod; a trigger added
                // outside these two would be refused until the ends here are moved.
                if (auto bad = checkChoice(type, HXScheduleStage::EveryInterval,
                                           HXScheduleStage::StartOfActivePeriod))
                    return bad;
                s.setTriggerMethod(type);
                return std::nullopt;
            })
        .int64(
            "interval", [](HXScheduleStage& s) { return s.interval(); },
            [](HXScheduleStage& s, qint64 seconds) -> ScriptOutcome {
                // Compared as a double because LongestDuration need not be a whole-number type;
                // the message shows it as whole seconds. 0 is allowed. The value of unit plays no
                // part in this test.
                if (seconds < 0 || double(seconds) > HXScheduleStage::LongestDuration)
                    return ScriptErrors::invalid(
                        QStringLiteral("An interval is 0 to %1 seconds, not %2.")
                            .arg(qint64(HXScheduleStage::LongestDuration))
                            .arg(seconds));
                s.setInterval(seconds);
                return std::nullopt;
            })
        .int32(
            "unit", [](HXScheduleStage& s) { return s.unit(); },
            [](HXScheduleStage& s, qint32 unit) -> ScriptOutcome {
                // Seconds and Hours are the ends of the range, and a unit between them passes as
                // well.
                if (auto bad = checkChoice(unit, HXScheduleStage::Seconds, HXScheduleStage::Hours))
                    return bad;
                s.setUnit(unit);
                return std::nullopt;
            })
        // Makes one hour of the week active or not.
        .method("Schedule",
                {{QStringLiteral("day"), QStringLiteral("i")},
                 {QStringLiteral("hour"), QStringLiteral("i")},
                 {QStringLiteral("enabled"), QStringLiteral("b")}},
                [](HXScheduleStage& s, Node, const QVariantList& args) -> ScriptOutcome {
                    const int day = args.value(0).toInt(), hour = args.value(1).toInt();
                    // DaysPerWeek and HoursPerDay are counts, so the last valid values are one
                    // less: day 6 with hour 23 passes, day 7 or hour 24 does not. The test comes
                    // first because the command returns nothing that could report a wrong hour.
                    if (day < 0 || day >= HXScheduleStage::DaysPerWeek || hour < 0 ||
                        hour >= HXScheduleStage::HoursPerDay)
                        return ScriptErrors::invalid(
                            QStringLiteral("Day %1, hour %2 is outside the week: the day is 0 "
                                           "(Sunday) to 6, the hour 0 to 23.")
                                .arg(day)
                                .arg(hour));
                    s.handleScheduleScriptCommand(day, hour, args.value(2).toBool());
                    return std::nullopt;
                })
        .build();
}

// Follows the pattern of the source and format stages, here for the deliverers. The keys of a
// deliverer itself are in the interfaces of its own class.
ScriptInterface destinationStage()
{
    auto count = [](HXDestinationStage& s) { return int(s.deliverers().size()); };
    return InterfaceOf<HXDestinationStage>(QStringLiteral("DestinationStage"))
        .elements("deliverers",
                  [count](HXDestinationStage& s, Node node) {
                      return elementPaths(node, Deliverers, count(s));
                  })
        .element(
            "activeDeliverer",
            [](HXDestinationStage& s, Node node) {
                HXDeliverer* current = s.activeDeliverer();
                // As with the other lists, -1 says that no deliverer is active.
                return elementPath(node, Deliverers, current ? current->scriptingIndex() : -1);
            },
            [count](HXDestinationStage& s, Node node, const QString& path) -> ScriptOutcome {
                // Searched among this stage's deliverers alone, so the pointer fetched by index
                // below belongs to this stage.
                const auto index = elementIndex(node, Deliverers, count(s), path);
                if (!index) return notAnElement(path, Deliverers, node);
                s.setActiveDeliverer(s.valueInDeliverersAtIndex(*index));
                return std::nullopt;
            })
        .build();
}

// Two keys can be set, the preview method and its rate. The four delivery figures have no setter,
// so a script can read them and nothing more.
ScriptInterface monitorStage()
{
    return InterfaceOf<HXMonitorStage>(QStringLiteral("MonitorStage"))
        .int32(
            "previewMethod", [](HXMonitorStage& s) { return s.previewMethod(); },
            [](HXMonitorStage& s, qint32 method) -> ScriptOutcome {
                // LivePreview and LastDelivered are the ends of the choices; a method outside them
                // is refused before the stage sees it.
                if (auto bad = checkChoice(method, HXMonitorStage::LivePreview,
                                           HXMonitorStage::LastDelivered))
                    return bad;
                s.setPreviewMethod(method);
                return std::nullopt;
            })
        .real(
            "refreshRate", [](HXMonitorStage& s) { return s.refreshRate(); },
            [](HXMonitorStage& s, double rate) -> ScriptOutcome {
                if (auto bad = checkFrameRate(rate)) return bad;
                s.setRefreshRate(rate);
                return std::nullopt;
            })
        .real("deliverySize", [](HXMonitorStage& s) { return s.deliverySize(); })
        .real("deliveryDuration", [](HXMonitorStage& s) { return s.deliveryDuration(); })
        .real("deliveryRate", [](HXMonitorStage& s) { return s.deliveryRate(); })
        .string("deliveryDimensions", [](HXMonitorStage& s) { return s.deliveryDimensions(); })
        .build();
}

} // namespace

// Adds to the end of the list and keeps what is there. The builders above are local to this file,
// so an interface without a line here does not reach the scripts.
void ScriptInterfaces::addPipelineInterfaces(std::vector<ScriptInterface>& interfaces)
{
    interfaces.push_back(application());
    interfaces.push_back(document());
    interfaces.push_back(stage());
    interfaces.push_back(sourceStage());
    interfaces.push_back(overlayStage());
    interfaces.push_back(formatStage());
    interfaces.push_back(scheduleStage());
    interfaces.push_back(destinationStage());
    interfaces.push_back(monitorStage());
}

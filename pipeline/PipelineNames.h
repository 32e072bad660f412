/*
 * Gives the document, its stages and its window one spelling for the strings they match on: names
 * of notifications posted through the notification center, and keys of the tab titles. Inline
 * constants let the including sources share one object per name. The tab values are string-table
 * keys, so code localizes them before it shows a title or looks up a stage by name.
 */
#pragma once
// Notification names and string keys shared by the document and its stages.

#include <QString>

namespace Notify {
inline const QString ResetTransferTimer = QStringLiteral("HalvixResetTransferTimerNotify");
inline const QString OnlineStateChange = QStringLiteral("HalvixOnlineStateChangeNotify");
inline const QString ActiveStateChanged = QStringLiteral("HalvixActiveStateChangedNotify");
// The window posts this with scheduledTransfer set to false when the user asks for an upload by
// hand.
inline const QString DeliverNow = QStringLiteral("HalvixDeliverNowNotify");
inline const QString DeliverTest = QStringLiteral("HalvixDeliverTestNotify");
inline const QString DeliverySkipped = QStringLiteral("HalvixDeliverySkippedNotify");
inline const QString AllFilesDelivered = QStringLiteral("HalvixAllFilesDeliveredNotify");
inline const QString LastImageDelivered = QStringLiteral("HalvixLastImageDeliveredNotify");
inline const QString LogEntriesChanged = QStringLiteral("GenericLogEntiresChangedNotify");
inline const QString LogNameChanged = QStringLiteral("GenericLogNameChangedNotify");
// Posted by the overlay canvas after its preferred size changed; object the document.
inline const QString CanvasSizeChanged = QStringLiteral("CanvasSizeChangedNotification");
} // namespace Notify

namespace TabLabel {
inline const QString Source = QStringLiteral("TAB_LABEL_SOURCE");
inline const QString Overlay = QStringLiteral("TAB_LABEL_OVERLAY");
inline const QString Format = QStringLiteral("TAB_LABEL_FORMAT");
inline const QString PageFormat = QStringLiteral("TAB_LABEL_PAGE_FORMAT");
inline const QString Schedule = QStringLiteral("TAB_LABEL_SCHEDULE");
inline const QString Destination = QStringLiteral("TAB_LABEL_DESTINATION");
inline const QString Monitor = QStringLiteral("TAB_LABEL_MONITOR");
} // namespace TabLabel

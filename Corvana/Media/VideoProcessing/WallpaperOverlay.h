#pragma once
#include <QString>

class QWidget;

// The HTML overlay of a wallpaper window: a guarded, transparent web view above the video with the
// sanitised overlay document, the "widget" click channel, navigation confined to the support
// folder, and its navigation results logged in the "Overlay" category.
namespace WallpaperOverlay {
enum class Layout { Start, Rebuild };

// Adds the overlay over the whole content view and returns it; nullptr when no web view can be
// made here.
QWidget* add(const QString& overlayText, bool interactive, QWidget* contentView, Layout layout);
// Stops loading and removes the overlay.
void remove(QWidget* overlay);
// Drops every stored web data record of the overlay's (off-the-record) profile.
void clearWebsiteData(QWidget* overlay);
}

#pragma once
#include "Platform/Video/MpvPlayer.h"

#include <QTimer>
#include <QUrl>

// Starts a preview player on one http(s) address in the player's remote mode (only web protocols,
// read-ahead of `readAheadSeconds`, no audio). Until that mode exists the start fails closed: the
// player reports an error, which sends the previews to their web-page fallback.
namespace RemotePlayback {
template <typename Player = MpvPlayer>
constexpr bool available()
{
    return requires(Player& p, const QUrl& url) { p.loadRemote(url, 3.0); };
}

template <typename Player = MpvPlayer>
bool load(Player& player, const QUrl& url, double readAheadSeconds)
{
    if constexpr (requires { player.loadRemote(url, readAheadSeconds); }) {
        return player.loadRemote(url, readAheadSeconds);
    } else {
        QTimer::singleShot(0, &player, [&player] { Q_EMIT player.errorOccurred(QStringLiteral("remote playback unavailable")); });
        return false;
    }
}
}

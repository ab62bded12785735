#pragma once
#include <QUrl>
#include <optional>

// The application's own folder, "Corvana" inside the user's data folder ($XDG_DATA_HOME), created
// on demand. Returned even when it could not be created: the first write into it then fails and
// that writer handles it.
std::optional<QUrl> applicationSupportBaseURL();

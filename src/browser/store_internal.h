// The sessions of the identities' profiles, whose mirror starts from a listing of the
// profile's cookie service (the engine's store reports changes only); inside the engine's
// side of the kit. UI thread unless said otherwise.
#pragma once

#include <QNetworkCookie>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "base/error.h"
#include "browser/store.h"

class QQuickWebEngineProfile;

namespace wendloft::browser {

// How long a listing may take, and so how long the session's users wait for it.
inline constexpr std::chrono::seconds kListLimit{20};

// A session over the profile's store that waits for a listing (Listed): every change the store
// reports meanwhile is kept and laid over the listing. A null profile gives a session with no
// store, closed as after Unbind until Rebind.
std::shared_ptr<Session> ListedSession(QQuickWebEngineProfile* profile);
// The profile is about to be deleted: the session lets go of its store and waits, its users
// too (bounded), for Rebind; its first user meanwhile calls wake (on the UI thread, once).
void Unbind(Session& s);
// Binds the session to a new profile's store (over the same storage), waiting for a listing.
void Rebind(Session& s, QQuickWebEngineProfile* profile);
// The profile's whole cookie list, or its failure (the session then answers with what its
// store reported, logged).
void Listed(Session& s, base::Result<std::vector<QNetworkCookie>> listing);
// Called, on the UI thread, by the first user of a session that Unbind closed.
void SetWake(Session& s, std::function<void()> wake);

}  // namespace wendloft::browser

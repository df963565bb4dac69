// The clipboard offer, the queue of cookie-import questions and the built-in browser.
#include <algorithm>

#include "base/url.h"
#include "base/utf8.h"
#include "gui/viewmodel/viewmodel.h"
#include "linkscan/linkscan.h"
#include "model/kind.h"
#include "model/site.h"
#include "model/text.h"

namespace wendloft::viewmodel {
namespace {

// A link whose first candidate has this ID must pass further tests in worth before it is offered
// alone.
constexpr std::string_view kDirectHandler = "builtin/direct";

// A clipboard site as it is compared: trimmed, lower case, without a leading "www.".
std::string siteEntry(std::string_view entry) {
  std::string s = model::ToLower(base::TrimSpace(entry));
  if (s.starts_with("www.")) s.erase(0, 4);
  return s;
}

// The site equals the entry or is a subdomain of it; an empty entry matches nothing.
bool onSite(std::string_view site, std::string_view entry) {
  if (entry.empty() || site.empty()) return false;
  if (site == entry) return true;
  // The character before the suffix has to be a dot: for example.com, a.example.com matches and
  // badexample.com does not.
  return site.size() > entry.size() && site.ends_with(entry) && site[site.size() - entry.size() - 1] == '.';
}

}  // namespace

// --- the clipboard offer

bool Model::worth(const std::string& link, const std::vector<std::string>& sites) const {
  const std::vector<model::Handler> candidates = Client->Candidates(link);
  if (candidates.empty()) return false;
  const std::string site = model::SiteOf(link);
  if (std::ranges::any_of(sites, [&](const std::string& e) { return onSite(site, siteEntry(e)); })) return true;
  // Any other first handler makes the link worth offering. A link that falls to the direct one
  // needs a known file kind in its path, so a query such as ?x=1 plays no part.
  if (candidates.front().ID != kDirectHandler) return true;
  auto u = base::ParseURL(link);
  return u && model::KnownKind(u->Path).has_value();
}

void Model::OfferClipboard(std::string_view text, const std::vector<std::string>& sites) {
  const std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty() || trimmed == lastClip || Adding) return;
  // Stored before the size and link checks, so text that gives no offer is not scanned again on
  // the next call.
  lastClip = std::string(trimmed);
  if (trimmed.size() > kMaxClipText) return;

  std::vector<std::string> links = linkscan::Extract(trimmed);
  std::erase_if(links, [this](const std::string& l) {
    return std::ranges::any_of(Tasks, [&](const model::Task& t) { return base::TrimSpace(t.Input) == l; });
  });
  // Two or more links are offered without asking worth. Inputs of existing tasks are gone by now,
  // so such an input beside one plain page counts as a lone page.
  if (links.empty() || (links.size() == 1 && !worth(links.front(), sites))) return;
  Clip = ClipOffer{.Links = links, .Until = now() + kClipShow};
  expireCheck(std::move(links), kClipShow);
}

// Each run either ends the chain or schedules one successor: after kClipLinger while hovered, else
// after what is left of Until, which HoverClip may have moved.
void Model::expireCheck(std::vector<std::string> links, std::chrono::nanoseconds delay) {
  later(delay, [this, links = std::move(links)]() mutable {
    if (!Clip || Clip->Links != links) return;  // accepted, dismissed or replaced
    if (Clip->Hovered) {
      expireCheck(std::move(links), kClipLinger);
      return;
    }
    const auto left = Clip->Until - now();
    if (left > base::Duration::zero()) {
      expireCheck(std::move(links), left);
      return;
    }
    Clip.reset();
  });
}

void Model::HoverClip(bool over) {
  if (!Clip || Clip->Hovered == over) return;
  Clip->Hovered = over;
  const base::Time linger = now() + kClipLinger;
  // Leaving can extend the deadline but not shorten it.
  if (!over && linger > Clip->Until) Clip->Until = linger;
}

void Model::ExpireClip() {
  if (Clip && !Clip->Hovered && Clip->Until <= now()) Clip.reset();
}

void Model::AcceptClip() {
  if (!Clip) return;
  std::string text;
  for (const std::string& l : Clip->Links) {
    if (!text.empty()) text += '\n';
    text += l;
  }
  Clip.reset();
  OpenAddWith(text);
}

void Model::DismissClip() { Clip.reset(); }

// --- cookie-import questions

void ImportAsk::finish(bool yes) {
  if (answered) return;
  // Set before Done runs, so a nested call to finish returns at once.
  answered = true;
  if (!Done) return;
  // An index out of range gives Done an empty ID, with yes passed on unchanged.
  const bool valid = Profile >= 0 && static_cast<std::size_t>(Profile) < Profiles.size();
  Done(valid ? Profiles[static_cast<std::size_t>(Profile)].ID : std::string(), yes);
}

void Model::AskImport(std::shared_ptr<ImportAsk> ask) {
  if (ask) Imports.push_back(std::move(ask));
}

void Model::AnswerImport(bool yes) {
  if (Imports.empty()) return;
  // Taken off the queue before Done runs, so a callback that queues or answers questions does not
  // meet this one again.
  std::shared_ptr<ImportAsk> first = std::move(Imports.front());
  Imports.pop_front();
  first->finish(yes);
}

void Model::WithdrawImport(const std::shared_ptr<ImportAsk>& ask) {
  auto it = std::ranges::find(Imports, ask);
  if (it == Imports.end()) return;
  Imports.erase(it);
  // Marks the question without calling Done, which turns a later finish into a no-op.
  ask->answered = true;
}

// --- the built-in browser

bool Model::BrowserAvailable() const { return Browser != nullptr; }

void Model::OpenBrowser(std::string_view address) {
  if (Browser) Browser->Open(std::string(address));
}

}  // namespace wendloft::viewmodel

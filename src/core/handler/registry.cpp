/*
 * Keeps handlers in groups by owner, together with the switched-off IDs and the aliases. Each of
 * the three lives in an immutable container behind a shared pointer: a writer takes mu_
 * exclusively, copies the container it changes and swaps the pointer. Readers copy the three
 * pointers under a shared lock and then work without it, so slow handler code never holds up a
 * writer. Candidates ranks the handlers that match an input, and ResolveResult runs one of them
 * between checks of the request and of the answer. Optional abilities of a handler are found by
 * dynamic_cast, and a handler without one gets the plain behaviour.
 */
#include <algorithm>
#include <mutex>
#include <set>

#include "base/format.h"
#include "base/utf8.h"
#include "core/handler/handler.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::handler {

namespace {

struct BadgeEntry {
  std::string_view badge;
  int rank;
};

constexpr BadgeEntry kBadgeRanks[] = {
    {model::kBadgeOfficial, 0}, {model::kBadgeReviewed, 1}, {model::kBadgeCommunity, 2},
    {model::kBadgeAI, 3},       {model::kBadgeDev, 4},
};

// An unknown badge claims no trust, so it ranks after every known one.
constexpr int kUnknownBadgeRank = 5;

// Carries the text of err as the Detail parameter and also hands err itself on to the new error.
base::Error badOption(const base::Error& err) {
  return model::Errorf(model::code::kTaskBadOption, {{"Detail", err.Text()}}, err);
}

// Stands for an unknown ID, a switched-off handler, an input that does not match and an empty
// result alike, so a caller cannot tell these apart by the code.
base::Error noHandler(std::string_view id) {
  return model::Errorf(model::code::kHandlerNone, {{"Handler", std::string(id)}});
}

}  // namespace

// A lower rank sorts earlier in Candidates. The community badge gives 2, and a badge missing from
// the table, the empty one included, falls through to 5.
int BadgeRank(std::string_view badge) {
  for (const auto& b : kBadgeRanks) {
    if (b.badge == badge) return b.rank;
  }
  return kUnknownBadgeRank;
}

// The three pointers start at empty containers and not at null, because the readers dereference
// them without a test.
Registry::Registry()
    : groups_(std::make_shared<const Groups>()),
      disabled_(std::make_shared<const DisabledSet>()),
      aliases_(std::make_shared<const Aliases>()) {}

// Makes a single lookup. With a to b and b to c, "a" gives "b", so a ring of aliases cannot loop.
// An ID without an alias comes back as it is.
std::string Registry::Snapshot::canonical(std::string_view id) const {
  auto it = aliases->find(id);
  return it != aliases->end() ? it->second : std::string(id);
}

// Resolves the alias itself. Code that already holds a canonical ID must call findExact, or the ID
// would move one alias further.
const Registry::Entry* Registry::Snapshot::find(std::string_view id) const {
  return findExact(canonical(id));
}

// The pointer leads into the groups this snapshot holds, so it must not outlive them. The first
// hit is the only one, since checkLocked keeps IDs unique across the groups.
const Registry::Entry* Registry::Snapshot::findExact(std::string_view id) const {
  for (const auto& g : *groups) {
    for (const auto& e : g.hs) {
      if (e.id == id) return &e;
    }
  }
  return nullptr;
}

// Takes a canonical ID, the form in which the disabled set stores them. An essential handler
// counts as enabled even when it is in the set, which happens when it was listed before it
// registered. A null entry is enabled unless its ID is listed.
bool Registry::Snapshot::enabled(const Entry* e, std::string_view id) const {
  if (!disabled->contains(id)) return true;
  return e != nullptr && e->essential;
}

// All three pointers are copied under one lock, so they belong to the same moment. Only pointers
// are copied, whatever the number of handlers.
Registry::Snapshot Registry::snapshot() const {
  std::shared_lock lock(mu_);
  return Snapshot{groups_, disabled_, aliases_};
}

void Registry::Alias(std::string_view old_id, std::string_view new_id) {
  std::unique_lock lock(mu_);
  // Changes a copy, because snapshots taken earlier may still be reading the old map. An alias
  // that exists already is overwritten.
  auto next = std::make_shared<Aliases>(*aliases_);
  (*next)[std::string(old_id)] = std::string(new_id);
  aliases_ = std::move(next);
}

std::string Registry::Canonical(std::string_view id) const { return snapshot().canonical(id); }

base::Error Registry::Register(std::shared_ptr<const Handler> h) {
  std::vector<std::shared_ptr<const Handler>> hs;
  hs.push_back(std::move(h));
  return RegisterGroup(kBuiltinOwner, std::move(hs));
}

base::Error Registry::RegisterGroup(std::string_view owner,
                                    std::vector<std::shared_ptr<const Handler>> hs) {
  return add(owner, std::move(hs), false);
}

base::Error Registry::Replace(std::string_view owner, std::vector<std::shared_ptr<const Handler>> hs) {
  return add(owner, std::move(hs), true);
}

// Shared by RegisterGroup and Replace. The groups_ pointer is swapped only after the last check,
// so a failed call leaves the registry as it was.
base::Error Registry::add(std::string_view owner, std::vector<std::shared_ptr<const Handler>> hs,
                          bool replacing) {
  if (owner.empty()) return ErrNoOwner;
  // The methods are asked for their IDs before the lock is taken.
  std::vector<Entry> add;
  add.reserve(hs.size());
  for (auto& h : hs) {
    // One null refuses the whole list, also when valid handlers came before it.
    if (!h) return ErrNoMethod;
    // The ID is read once and kept in the entry. Later lookups compare this copy and do not ask
    // the handler again.
    Entry e{.h = h, .id = h->Info().ID};
    if (auto* ess = dynamic_cast<const Essential*>(h.get())) e.essential = ess->IsEssential();
    add.push_back(std::move(e));
  }

  std::unique_lock lock(mu_);
  // The check and the swap must share one exclusive lock. Otherwise two calls with the same new ID
  // could both pass.
  if (auto err = checkLocked(owner, replacing, add)) return err;
  auto next = std::make_shared<Groups>(*groups_);
  // The index is found in groups_ but holds for next as well, which is an unchanged copy so far.
  long i = indexLocked(owner);
  if (i < 0) {
    // An unknown owner gets a new group at the end, also when replacing. A known one keeps its
    // place in the order.
    next->push_back(Group{.owner = std::string(owner), .hs = std::move(add)});
  } else if (replacing) {
    (*next)[static_cast<size_t>(i)].hs = std::move(add);
  } else {
    auto& list = (*next)[static_cast<size_t>(i)].hs;
    list.insert(list.end(), std::make_move_iterator(add.begin()), std::make_move_iterator(add.end()));
  }
  groups_ = std::move(next);
  return {};
}

// The caller must hold mu_. When replacing, the owner's present group is left out, so its own IDs
// may come back.
base::Error Registry::checkLocked(std::string_view owner, bool replacing,
                                  const std::vector<Entry>& add) const {
  std::set<std::string, std::less<>> ids;
  for (const auto& g : *groups_) {
    if (replacing && g.owner == owner) continue;
    for (const auto& e : g.hs) ids.insert(e.id);
  }
  for (const auto& e : add) {
    // The new IDs go into the same set as the old ones, so a repeat inside the list is caught too:
    // with "p.a/x" given twice, the second insert fails.
    if (!ids.insert(e.id).second) return base::Errorf("%w: %q", ErrDuplicateID, e.id);
  }
  return {};
}

long Registry::indexLocked(std::string_view owner) const {
  for (size_t i = 0; i < groups_->size(); ++i) {
    if ((*groups_)[i].owner == owner) return static_cast<long>(i);
  }
  return -1;
}

// Removes the group but leaves the aliases and the disabled set alone, so a handler that registers
// again under the same ID finds its switch as it was. An unknown owner is ignored.
void Registry::Unregister(std::string_view owner) {
  std::unique_lock lock(mu_);
  long i = indexLocked(owner);
  if (i < 0) return;
  auto next = std::make_shared<Groups>(*groups_);
  next->erase(next->begin() + i);
  groups_ = std::move(next);
}

std::string Registry::Name(std::string_view id) const {
  auto snap = snapshot();
  // The entry pointer stays valid because snap lives to the end of the method.
  const Entry* e = snap.find(id);
  return e ? e->h->Info().Name : std::string();
}

bool Registry::Enabled(std::string_view id) const {
  auto snap = snapshot();
  std::string canon = snap.canonical(id);
  return snap.enabled(snap.findExact(canon), canon);
}

// Accepts IDs that no handler has. Switching one off is remembered and applies once such a handler
// registers.
base::Error Registry::SetEnabled(std::string_view id, bool on) {
  std::unique_lock lock(mu_);
  // Built by hand, because snapshot() would lock mu_ a second time on this thread.
  Snapshot snap{groups_, disabled_, aliases_};
  std::string canon = snap.canonical(id);
  const Entry* e = snap.findExact(canon);
  // Only switching off is refused. Switching an essential handler on goes through and clears an
  // entry left from before it registered.
  if (!on && e && e->essential) return base::Errorf("%w: %q", ErrCannotDisable, canon);
  auto next = std::make_shared<DisabledSet>(*disabled_);
  if (on) {
    next->erase(canon);
  } else {
    (*next)[canon] = true;
  }
  disabled_ = std::move(next);
  return {};
}

std::vector<std::string> Registry::Disabled() const {
  auto snap = snapshot();
  std::vector<std::string> out;
  out.reserve(snap.disabled->size());
  for (const auto& [id, off] : *snap.disabled) out.push_back(id);  // the map is sorted by bytes
  return out;
}

// Replaces the whole set and does not add to it. Essential handlers are skipped silently where
// SetEnabled returns an error, unknown IDs are kept, and repeats or aliases of one ID fall
// together.
void Registry::SetDisabled(const std::vector<std::string>& ids) {
  std::unique_lock lock(mu_);
  Snapshot snap{groups_, disabled_, aliases_};
  auto next = std::make_shared<DisabledSet>();
  for (const auto& id : ids) {
    std::string canon = snap.canonical(id);
    const Entry* e = snap.findExact(canon);
    if (e && e->essential) continue;
    (*next)[canon] = true;
  }
  disabled_ = std::move(next);
}

std::vector<Info> Registry::Handlers() const {
  auto snap = snapshot();
  std::vector<Info> out;
  for (const auto& g : *snap.groups) {
    for (const auto& e : g.hs) {
      out.push_back(Info{
          .Handler = e.h->Info(),
          .Owner = g.owner,
          .Enabled = snap.enabled(&e, e.id),
          .Required = e.essential,
      });
    }
  }
  return out;
}

// Asks the enabled handlers in registration order whether they match the trimmed input, then sorts
// those that do, best first. A blank input has no candidates.
std::vector<model::Handler> Registry::Candidates(std::string_view input,
                                                 std::string_view preferred) const {
  input = base::TrimSpace(input);
  if (input.empty()) return {};
  auto snap = snapshot();
  // An empty preference stays empty, and then no match gets the preferred flag.
  std::string pref = preferred.empty() ? std::string() : snap.canonical(preferred);

  struct Match {
    model::Handler info;
    Precision prec = 0;
    bool narrow = false;
    int order = 0;
    int badge = 0;
    bool preferred = false;
  };
  std::vector<Match> matches;
  int order = 0;
  for (const auto& g : *snap.groups) {
    for (const auto& e : g.hs) {
      // Counted before any skip, so the number is the handler's place in the registry and settles
      // the last ties.
      int pos = order++;
      if (!snap.enabled(&e, e.id)) continue;
      auto prec = e.h->Match(input);
      if (!prec) continue;
      Match m{.info = e.h->Info(), .prec = *prec, .order = pos};
      // Declared options take the place of those in Info.
      if (auto* d = dynamic_cast<const Declarer*>(e.h.get())) m.info.Options = d->Declare();
      if (auto* n = dynamic_cast<const Narrower*>(e.h.get())) m.narrow = n->Narrow(input);
      m.badge = BadgeRank(m.info.Badge);
      m.preferred = !pref.empty() && m.info.ID == pref;
      matches.push_back(std::move(m));
    }
  }

  // With precisions 2, 2 and 3 and badge ranks 1, 0 and 4, the third comes first for its
  // precision, then the second for its badge. A preferred handler would lead them all, even with
  // precision 1. Narrowness counts only between equal badges.
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    if (a.preferred != b.preferred) return a.preferred;
    if (a.prec != b.prec) return a.prec > b.prec;
    if (a.badge != b.badge) return a.badge < b.badge;
    if (a.narrow != b.narrow) return a.narrow;
    return a.order < b.order;
  });
  std::vector<model::Handler> out;
  out.reserve(matches.size());
  for (auto& m : matches) out.push_back(std::move(m.info));
  return out;
}

base::Result<std::vector<model::Resource>> Registry::Resolve(const base::Context& ctx,
                                                             std::string_view id, Request req) const {
  auto res = ResolveResult(ctx, id, std::move(req));
  if (!res) return base::Fail(res.error());
  // ResolveResult already refuses absent resources, so the empty list is only a fallback.
  return std::move(res->Resources).value_or(std::vector<model::Resource>{});
}

// Checks run from cheap to costly: input, handler, form of the selection, then the handler's own
// validator. Only after these does the handler resolve, and its answer is checked in turn.
base::Result<model::Resolution> Registry::ResolveResult(const base::Context& ctx, std::string_view id,
                                                        Request req) const {
  req.Input = std::string(base::TrimSpace(req.Input));
  if (req.Input.empty()) return base::Fail(model::Errorf(model::code::kInputEmpty));

  // Shares ownership, so the handler stays alive through a long resolution even if its owner is
  // unregistered meanwhile.
  std::shared_ptr<const Handler> h;
  std::string canon;
  {
    auto snap = snapshot();
    canon = snap.canonical(id);
    const Entry* e = snap.findExact(canon);
    if (e && snap.enabled(e, canon)) h = e->h;
  }
  // From here on no lock is held: the method may take long.
  if (!h || !h->Match(req.Input)) return base::Fail(noHandler(canon));
  if (auto err = model::CheckSelection(req.Options)) return base::Fail(badOption(err));
  auto* validator = dynamic_cast<const Validator*>(h.get());
  if (validator) {
    if (auto err = validator->CheckSelection(req.Options)) return base::Fail(err);
  }

  model::Resolution out;
  // This interface is preferred because it can return options beside the resources. Plain Resolve
  // fills in the resources only.
  if (auto* rr = dynamic_cast<const ResultResolver*>(h.get())) {
    auto got = rr->ResolveResult(ctx, req);
    if (!got) return base::Fail(got.error());
    out = std::move(*got);
  } else {
    auto got = h->Resolve(ctx, req);
    if (!got) return base::Fail(got.error());
    out.Resources = std::move(*got);
  }
  if (!out.Resources || out.Resources->empty()) return base::Fail(noHandler(canon));
  // Malformed options come from the handler and not from the request, hence another code than for
  // a bad selection.
  if (auto err = model::CheckOptions(out.Options)) {
    return base::Fail(model::Errorf(model::code::kExtFailed, {{"Detail", err.Text()}}, err));
  }
  // Picks are held against the returned options only if the handler has no validator of its own
  // and did return options. A pick of 720 against best and 1080 fails, while the same pick passes
  // when no options came back.
  if (!validator && !req.Options.Empty() && !out.Options.empty()) {
    if (auto err = model::CheckAgainst(out.Options, req.Options)) return base::Fail(badOption(err));
  }
  return out;
}

// Ignores whether the handler is switched on and does not compare with declared options. For an
// unknown ID only the form of the selection counts.
base::Error Registry::Check(std::string_view id, const model::Selection& sel) const {
  if (auto err = model::CheckSelection(sel)) return badOption(err);
  std::shared_ptr<const Handler> h;
  {
    auto snap = snapshot();
    if (const Entry* e = snap.find(id)) h = e->h;
  }
  // The cast of a null pointer gives null, so an unknown ID needs no test of its own.
  if (auto* v = dynamic_cast<const Validator*>(h.get())) return v->CheckSelection(sel);
  return {};
}

// Gives both arguments back unchanged when the ID is unknown or the handler is no Applier.
std::pair<model::Resource, model::Selection> Registry::Apply(std::string_view id, model::Resource res,
                                                             model::Selection sel) const {
  std::shared_ptr<const Handler> h;
  {
    auto snap = snapshot();
    if (const Entry* e = snap.find(id)) h = e->h;
  }
  if (auto* a = dynamic_cast<const Applier*>(h.get())) return a->Apply(std::move(res), std::move(sel));
  return {std::move(res), std::move(sel)};
}

// Needs no input and resolves nothing, and it answers for a switched-off handler too. An unknown
// ID gives an empty list, the same as a handler that declares none.
std::vector<model::Option> Registry::StaticOptions(std::string_view id) const {
  std::shared_ptr<const Handler> h;
  {
    auto snap = snapshot();
    if (const Entry* e = snap.find(id)) h = e->h;
  }
  if (auto* d = dynamic_cast<const Declarer*>(h.get())) return d->Declare();
  return {};
}

}  // namespace wendloft::handler

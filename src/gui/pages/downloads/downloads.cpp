#include "gui/pages/downloads/downloads.h"

#include <algorithm>
#include <map>
#include <utility>

#include "gui/commands/commands.h"
#include "gui/present/present.h"
#include "i18n/i18n.h"
#include "model/kind.h"

namespace wendloft::downloads {
namespace {

bool homeOf(const Section& s, std::string_view status) {
  return std::ranges::any_of(s.statuses, [&](std::string_view st) { return !st.empty() && st == status; });
}

std::vector<std::string> idsOf(const viewmodel::TaskList& tasks) {
  std::vector<std::string> out;
  out.reserve(tasks.size());
  for (const model::Task& t : tasks) out.push_back(t.ID);
  return out;
}

}  // namespace

void Page::layout(viewmodel::Model& m) {
  entries.clear();
  entries.push_back(entry{.key = "header"});

  if (m.Filter != viewmodel::kFilterAll) {
    for (const model::Task& t : m.Shown(m.Filter, m.Kind)) entries.push_back(entry{.key = t.ID, .task = t});
    if (entries.size() > 1) entries.back().last = true;
    return;
  }

  // The four lists, and how many tasks of each batch they hold together.
  std::array<const viewmodel::TaskList*, kSections.size()> lists{};
  std::map<std::string, int> listed;
  for (std::size_t i = 0; i < kSections.size(); ++i) {
    lists[i] = &m.Shown(kSections[i].filter, m.Kind);
    for (const model::Task& t : *lists[i]) {
      if (!t.BatchID.empty()) ++listed[t.BatchID];
    }
  }
  auto grouped = [&](const model::Task& t) { return !t.BatchID.empty() && listed[t.BatchID] > 1; };
  auto holds = [&](std::size_t i, const std::string& batch) {
    return std::ranges::any_of(*lists[i], [&](const model::Task& t) { return t.BatchID == batch; });
  };

  // Each grouped batch's home: the section of its status when that one lists any of its
  // tasks, else the first section that lists one.
  std::map<std::string, int> home;
  for (std::size_t i = 0; i < kSections.size(); ++i) {
    for (const model::Task& t : *lists[i]) {
      if (!grouped(t) || home.contains(t.BatchID)) continue;
      home[t.BatchID] = kSections[i].sec;
      auto b = m.Batches.find(t.BatchID);
      if (b == m.Batches.end()) continue;
      const std::string_view status = tasklist::Status(b->second);
      for (std::size_t j = 0; j < kSections.size(); ++j) {
        if (homeOf(kSections[j], status) && holds(j, t.BatchID)) home[t.BatchID] = kSections[j].sec;
      }
    }
  }

  std::map<std::string, bool> placed;
  for (std::size_t i = 0; i < kSections.size(); ++i) {
    const Section& s = kSections[i];
    const std::size_t header = entries.size();
    entries.push_back(entry{.key = "section:" + std::string(s.title),
                            .title = std::string(s.title),
                            .sec = s.sec,
                            .tasks = *lists[i]});
    std::int64_t count = 0;
    for (const model::Task& t : *lists[i]) {
      if (!grouped(t)) {
        entries.push_back(entry{.key = t.ID, .task = t, .sec = s.sec});
        ++count;
        continue;
      }
      if (home[t.BatchID] != s.sec || placed[t.BatchID]) continue;
      placed[t.BatchID] = true;
      model::Batch batch;
      if (auto b = m.Batches.find(t.BatchID); b != m.Batches.end()) {
        batch = b->second;
      } else {
        batch.ID = t.BatchID;
        batch.Total = listed[t.BatchID];
      }
      count += batch.Total;
      entries.push_back(entry{.key = "batch:" + t.BatchID, .batch = batch, .sec = s.sec});
      if (!tasklist::IsOpen(m, t.BatchID)) continue;
      for (const model::Task& member : m.Tasks) {
        if (member.BatchID == t.BatchID) entries.push_back(entry{.key = member.ID, .task = member, .inside = true, .sec = s.sec});
      }
    }
    if (entries.size() == header + 1) {
      entries.pop_back();
      continue;
    }
    entries[header].count = count;
    entries.back().last = true;
  }
}

std::string summary(const model::Overview& overview) {
  const std::string free = i18n::Bytes(overview.FreeSpace);
  if (overview.Active > 0) {
    return i18n::T("downloads.summary.downloading",
                   {{"Count", overview.Active}, {"Speed", i18n::Speed(overview.Speed)}, {"Free", free}});
  }
  return i18n::T("downloads.summary.idle", {{"Free", free}});
}

std::string newKeys() {
  const commands::Command* c = commands::Find("new");
  return c != nullptr ? c->Keys() : std::string();
}

Empty empty(const viewmodel::Model& m) {
  if (!m.Tasks.empty()) return {.title = i18n::T("downloads.empty.filtered")};
  return {.title = i18n::T("downloads.empty.title"), .hint = i18n::T("downloads.empty.hint", {{"Keys", newKeys()}})};
}

std::vector<SectionButton> sectionButtons(const entry& section) {
  const SectionButton remove{"remove", "Trash", "downloads.section.remove_all", true};
  std::int64_t running = 0;
  std::int64_t paused = 0;
  for (const model::Task& t : section.tasks) {
    if (t.Status == model::kStatusDownloading || t.Status == model::kStatusQueued) ++running;
    if (t.Status == model::kStatusPaused) ++paused;
  }
  switch (section.sec) {
    case 1:
      return {{"start", "Play", "downloads.section.start_all"}, {"reject", "Cross", "downloads.section.reject_all"}};
    case 2: {
      std::vector<SectionButton> out;
      if (running > 0) {
        out.push_back({"pause", "Pause", "downloads.section.pause_all"});
      } else if (paused > 0) {
        out.push_back({"resume", "Play", "downloads.section.resume_all"});
      }
      out.push_back(remove);
      return out;
    }
    case 3:
      return {{"retry", "Retry", "downloads.section.retry_all"}, remove};
    case 4:
      return {remove};
    default:
      return {};
  }
}

void sectionAction(viewmodel::Model& m, const entry& section, std::string_view key, const tasklist::Toast& toast) {
  const auto offered = sectionButtons(section);
  if (std::ranges::none_of(offered, [&](const SectionButton& b) { return b.Key == key; })) return;
  const std::vector<std::string> ids = idsOf(section.tasks);
  auto report = [&](const base::Error& err) {
    if (err && toast) toast(present::Error(err));
  };
  if (key == "start" || key == "reject") {
    report(m.ConfirmTasks(ids, key == "start"));
  } else if (key == "pause") {
    report(m.PauseTasks(ids));
  } else if (key == "resume" || key == "retry") {
    report(m.ResumeTasks(ids));
  } else if (key == "remove") {
    m.Remove(ids, [toast](base::Error err) {
      if (err && toast) toast(present::Error(err));
    });
  }
}

std::vector<KindItem> kindItems(const viewmodel::Model& m) {
  std::vector<KindItem> out{{"", i18n::T("downloads.kind.all"), m.Kind.empty()}};
  for (std::string_view kind : model::FileKinds()) {
    out.push_back({std::string(kind), i18n::T("folder." + std::string(kind)), m.Kind == kind});
  }
  return out;
}

std::string kindLabel(const viewmodel::Model& m) {
  if (m.Kind.empty()) return i18n::T("downloads.kind.all");
  return i18n::T("folder." + m.Kind);
}

}  // namespace wendloft::downloads

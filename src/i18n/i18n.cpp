/*
 * Turns keys, amounts and times into texts in a language shared by the whole process. The
 * language, the clock style and the pseudo switch are global state read anew on each call, so a
 * change takes effect at once and from any thread. The formatters first round and scale their
 * value, then pass it to T as a parameter, which puts the wording in the catalogs and the
 * arithmetic here. TIn and ErrorMessageIn take the language as an argument and bypass both the
 * current language and the pseudo switch.
 */
#include "i18n/i18n.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

#include "base/format.h"
#include "base/utf8.h"
#include "i18n/catalog.h"

namespace wendloft::i18n {

namespace {

// The current language code, replaced as a whole. A plain mutex rather than
// std::atomic<std::shared_ptr>: libstdc++ 12's version releases its reader lock
// relaxed, which ThreadSanitizer reports as a race.
class Current {
 public:
  // Hands out a share in the string, so a reader can go on using it after another thread has
  // stored a new code.
  std::shared_ptr<const std::string> load() const {
    std::lock_guard lock(mu_);
    return code_;
  }
  void store(std::shared_ptr<const std::string> code) {
    std::lock_guard lock(mu_);
    // The swap leaves the old string in the parameter, which is destroyed after the lock, so
    // nothing is freed while readers wait.
    code_.swap(code);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const std::string> code_ = std::make_shared<const std::string>(kSourceLanguage);
};

// A function-local static is built on first use, even when that comes from another static
// initialiser, and its construction is thread-safe.
Current& CurrentSlot() {
  static Current slot;
  return slot;
}

std::atomic<bool> g_clock12{false};
std::atomic<bool> g_pseudo{false};

std::string Number(double v, bool decimal) {
  return Builtin().Number(*CurrentSlot().load(), v, decimal);
}

}  // namespace

std::string MatchLanguage(std::string_view tag) { return Builtin().Match(tag); }

void SetLanguage(std::string_view tag) {
  // The tag is matched before it is stored, so the slot holds a catalog code and never the raw
  // tag.
  CurrentSlot().store(std::make_shared<const std::string>(MatchLanguage(tag)));
}

std::string Language() { return *CurrentSlot().load(); }

std::vector<std::string> Supported() { return {"zh-CN", "en"}; }

void SetHourCycle(int cycle) { g_clock12.store(cycle == 12); }

void SetPseudo(bool on) { g_pseudo.store(on); }

std::string T(std::string_view key, const Params& params) {
  std::string s = Builtin().Text(*CurrentSlot().load(), key, params);
  if (g_pseudo.load()) return Pseudo(s);
  return s;
}

std::string TIn(std::string_view lang, std::string_view key, const Params& params) {
  return Builtin().Text(MatchLanguage(lang), key, params);
}

std::string ErrorMessage(std::string_view code, const Params& params) {
  // The parameters are dropped here, as they belong to no known message.
  if (code.empty()) return T("error.internal");
  return T("error." + std::string(code), params);
}

std::string ErrorMessageIn(std::string_view lang, std::string_view code, const Params& params) {
  if (code.empty()) return TIn(lang, "error.internal");
  return TIn(lang, "error." + std::string(code), params);
}

namespace {

constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};

// The number and unit of a byte count.
std::pair<std::string, std::string> Scale(std::int64_t n) {
  double v = static_cast<double>(n);
  size_t u = 0;
  // Stops at the last unit, so 2^50 bytes become "1,024 TB". A negative count never enters the
  // loop and stays in bytes.
  while (v >= 1024 && u + 1 < std::size(kUnits)) {
    v /= 1024;
    u++;
  }
  // One decimal below 100, except for plain bytes: 102348 gives "99.9 KB", 102400 gives "100 KB".
  // The unit is chosen before rounding, so 1048575 shows as "1,024 KB".
  return {Number(v, v < 100 && u != 0), kUnits[u]};
}

}  // namespace

std::string Bytes(std::int64_t n) {
  auto [value, unit] = Scale(n);
  return T("unit.bytes", {{"Value", value}, {"Unit", unit}});
}

std::string Speed(std::int64_t bytes_per_second) {
  return T("unit.speed", {{"Size", Bytes(bytes_per_second)}});
}

SpeedText SpeedParts(std::int64_t bytes_per_second) {
  auto [value, unit] = Scale(bytes_per_second);
  // Puts the bare unit where Speed puts the whole size, so "KB" becomes "KB/s" from the same
  // message.
  return {value, T("unit.speed", {{"Size", unit}})};
}

std::string Duration(base::Duration d) {
  double secs = std::chrono::duration<double>(d).count();
  // Seconds and minutes round up, so a remaining 200 ms shows as 1 and not 0; 61 s gives 2
  // minutes. The unit is picked from the unrounded span, so 59.5 s reads as 60 seconds.
  if (secs < 60) return T("time.seconds", {{"Count", static_cast<std::int64_t>(std::ceil(secs))}});
  if (secs < 3600) {
    return T("time.minutes", {{"Count", static_cast<std::int64_t>(std::ceil(secs / 60))}});
  }
  return T("time.hours", {{"Count", Number(secs / 3600, true)}});
}

std::string Ago(base::Duration since) {
  using namespace std::chrono;
  // Also takes negative spans, as when a moment lies slightly ahead of the clock. The steps below
  // round down: 90 minutes is 1 hour, 47 hours is 1 day.
  if (since < seconds(60)) return T("time.ago.now");
  if (since < hours(1)) {
    return T("time.ago.minutes", {{"Count", static_cast<std::int64_t>(duration_cast<minutes>(since).count())}});
  }
  auto h = static_cast<std::int64_t>(duration_cast<hours>(since).count());
  if (h < 24) return T("time.ago.hours", {{"Count", h}});
  return T("time.ago.days", {{"Count", h / 24}});
}

std::string Clock(base::Time t) {
  base::LocalTime lt = base::ToLocal(t);
  if (!g_clock12.load()) return base::Sprintf("%02d:%02d", lt.hour, lt.minute);
  // Hours 0 and 12 both give remainder 0 and are written as 12: 00:30 becomes 12:30 with the AM
  // word.
  int h = lt.hour % 12;
  if (h == 0) h = 12;
  return T("time.clock12", {{"Time", base::Sprintf("%d:%02d", h, lt.minute)},
                            {"Period", T(lt.hour >= 12 ? "time.pm" : "time.am")}});
}

std::string At(base::Time t, base::Time now) {
  base::LocalTime today = base::ToLocal(now);
  base::Time midnight = base::FromLocal(today.year, today.month, today.day, 0, 0, 0);
  std::string clock = Clock(t);
  // Moments before today's local midnight show the clock alone, which also keeps the difference
  // below from being negative.
  if (t < midnight) return clock;
  auto days = std::chrono::floor<std::chrono::hours>(t - midnight).count() / 24;
  if (days == 0) return clock;
  if (days == 1) return T("time.tomorrow", {{"Time", clock}});
  int wd = base::ToLocal(t).weekday;
  return T("time.on_day", {{"Day", T("time.weekday." + std::to_string(wd))}, {"Time", clock}});
}

std::string Pseudo(std::string_view s) {
  size_t n = base::RuneCount(s);
  // Integer form of the rounding: 6 characters give 16 / 5 = 3 dots. One character would give 1
  // and is raised to 2. Characters are counted, not bytes, so Chinese text isn't padded threefold.
  size_t dots = std::max<size_t>(2, (2 * n + 4) / 5);  // ceil(0.4 n)
  std::string out = "⟦";
  out += s;
  for (size_t i = 0; i < dots; i++) out += "·";
  out += "⟧";
  return out;
}

}  // namespace wendloft::i18n

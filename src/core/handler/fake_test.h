// Download methods for the registry's tests, each with the optional interfaces its
// class names.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/handler/handler.h"
#include "model/error.h"

namespace wendloft::handler::testing {

// The plain method: takes inputs that begin with Prefix (every input when empty) and
// resolves an input into one resource with the input as its URL.
struct FakeSpec {
  std::string ID;
  std::string Badge = "official";
  Precision Prec = kPrecisionAny;
  std::string Prefix{};
  std::string Name{};
  std::vector<model::Option> Options{};  // of the description
};

class Fake : public Handler {
 public:
  explicit Fake(FakeSpec spec) : spec_(std::move(spec)) {}

  model::Handler Info() const override {
    return model::Handler{.ID = spec_.ID, .Name = spec_.Name, .Badge = spec_.Badge, .Options = spec_.Options};
  }
  std::optional<Precision> Match(std::string_view input) const override {
    matches_.fetch_add(1, std::memory_order_relaxed);
    if (!input.starts_with(spec_.Prefix)) return std::nullopt;
    return spec_.Prec;
  }
  base::Result<std::vector<model::Resource>> Resolve(const base::Context&, const Request& req) const override {
    return std::vector<model::Resource>{model::Resource{.URL = req.Input, .Protocol = "http"}};
  }

  int Matches() const { return matches_.load(); }

 protected:
  FakeSpec spec_;
  mutable std::atomic<int> matches_{0};
};

class EssentialFake : public Fake, public Essential {
 public:
  using Fake::Fake;
  bool IsEssential() const override { return true; }
};

class NarrowFake : public Fake, public Narrower {
 public:
  using Fake::Fake;
  bool Narrow(std::string_view) const override { return true; }
};

class DeclareFake : public Fake, public Declarer {
 public:
  DeclareFake(FakeSpec spec, std::vector<model::Option> declared)
      : Fake(std::move(spec)), declared_(std::move(declared)) {}
  std::vector<model::Option> Declare() const override { return declared_; }

 private:
  std::vector<model::Option> declared_;
};

// Returns a fixed resolution (or error) from ResolveResult.
class ResultFake : public Fake, public ResultResolver {
 public:
  ResultFake(FakeSpec spec, base::Result<model::Resolution> result)
      : Fake(std::move(spec)), result_(std::move(result)) {}
  base::Result<model::Resolution> ResolveResult(const base::Context&, const Request&) const override {
    return result_;
  }

 private:
  base::Result<model::Resolution> result_;
};

// A ResultFake that checks selections itself with a fixed answer.
class ValidatingFake : public ResultFake, public Validator {
 public:
  ValidatingFake(FakeSpec spec, base::Result<model::Resolution> result, base::Error answer)
      : ResultFake(std::move(spec), std::move(result)), answer_(std::move(answer)) {}
  base::Error CheckSelection(const model::Selection&) const override {
    checks_.fetch_add(1);
    return answer_;
  }
  int Checks() const { return checks_.load(); }

 private:
  base::Error answer_;
  mutable std::atomic<int> checks_{0};
};

class ApplyFake : public Fake, public Applier {
 public:
  using Fake::Fake;
  std::pair<model::Resource, model::Selection> Apply(model::Resource res, model::Selection sel) const override {
    res.URL += "#applied";
    sel.Set("applied", {"true"});
    return {std::move(res), std::move(sel)};
  }
};

inline std::shared_ptr<const Handler> Plain(FakeSpec spec) { return std::make_shared<Fake>(std::move(spec)); }

}  // namespace wendloft::handler::testing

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
struct FakeDesc {
  std::string ID;
  std::string Badge = "official";
  Precision Prec = kPrecisionAny;
  std::string Prefix{};
  std::string Name{};
  std::vector<model::Option> Options{};  // of the description
};

class Fake : public Handler {
 public:
  explicit Fake(FakeDesc desc) : desc_(std::move(desc)) {}

  model::Handler Info() const override {
    return model::Handler{.ID = desc_.ID, .Name = desc_.Name, .Badge = desc_.Badge, .Options = desc_.Options};
  }
  std::optional<Precision> Match(std::string_view input) const override {
    matches_.fetch_add(1, std::memory_order_relaxed);
    if (!input.starts_with(desc_.Prefix)) return std::nullopt;
    return desc_.Prec;
  }
  base::Result<std::vector<model::Resource>> Resolve(const base::Context&, const Request& req) const override {
    return std::vector<model::Resource>{model::Resource{.URL = req.Input, .Protocol = "http"}};
  }

  int Matches() const { return matches_.load(); }

 protected:
  FakeDesc desc_;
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
  DeclareFake(FakeDesc desc, std::vector<model::Option> declared)
      : Fake(std::move(desc)), declared_(std::move(declared)) {}
  std::vector<model::Option> Declare() const override { return declared_; }

 private:
  std::vector<model::Option> declared_;
};

// Returns a fixed resolution (or error) from ResolveResult.
class ResultFake : public Fake, public ResultResolver {
 public:
  ResultFake(FakeDesc desc, base::Result<model::Resolution> result)
      : Fake(std::move(desc)), result_(std::move(result)) {}
  base::Result<model::Resolution> ResolveResult(const base::Context&, const Request&) const override {
    return result_;
  }

 private:
  base::Result<model::Resolution> result_;
};

// A ResultFake that checks selections itself with a fixed answer.
class ValidatingFake : public ResultFake, public Validator {
 public:
  ValidatingFake(FakeDesc desc, base::Result<model::Resolution> result, base::Error answer)
      : ResultFake(std::move(desc), std::move(result)), answer_(std::move(answer)) {}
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

inline std::shared_ptr<const Handler> Plain(FakeDesc desc) { return std::make_shared<Fake>(std::move(desc)); }

}  // namespace wendloft::handler::testing

// Download methods and the registry that holds every method of the node.
//
// A method recognises an input (a link, a path, a magnet text) and resolves it into
// resources. Methods register in groups: "builtin" for the program's own, one group
// per plugin. The registry keeps aliases from retired IDs to current ones and the set
// of switched-off methods, ranks the methods that claim an input and resolves an input
// with a named method while checking the user's option picks.
//
// Optional capabilities are separate abstract classes that the registry finds with
// dynamic_cast.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "model/cookie.h"
#include "model/option.h"
#include "model/resource.h"
#include "model/selection.h"

namespace wendloft::handler {

// How precisely a method takes an input; higher is more precise.
using Precision = std::uint8_t;

inline constexpr Precision kPrecisionAny = 1;     // any web link
inline constexpr Precision kPrecisionScheme = 2;  // recognised by scheme, file type or protocols only
inline constexpr Precision kPrecisionSite = 3;    // a site's own method

// The owner of the program's own methods.
inline constexpr std::string_view kBuiltinOwner = "builtin";

// What a resolution is given.
struct Request {
  std::string Input{};  // white space removed at both ends
  std::string TaskID{};  // the ID of the new task; may be empty
  std::vector<model::Cookie> Cookies{};
  model::Selection Options{};
};

// What every download method implements. The registry may call any operation from
// several threads at once. Info, Match and the quick optional operations (Declare,
// Narrow, IsEssential) must not block; a method's ID and its essential flag are read
// once, when it registers.
class Handler {
 public:
  virtual ~Handler() = default;

  // The method's description.
  virtual model::Handler Info() const = 0;
  // Whether the method takes the input, and how precisely; none when it does not.
  virtual std::optional<Precision> Match(std::string_view input) const = 0;
  // The resources of the input.
  virtual base::Result<std::vector<model::Resource>> Resolve(const base::Context& ctx,
                                                             const Request& req) const = 0;
};

// Optional: rewrites one resource from a selection.
class Applier {
 public:
  virtual ~Applier() = default;
  virtual std::pair<model::Resource, model::Selection> Apply(model::Resource res,
                                                             model::Selection sel) const = 0;
};

// Optional: the method's fixed options.
class Declarer {
 public:
  virtual ~Declarer() = default;
  virtual std::vector<model::Option> Declare() const = 0;
};

// Optional: true when the method can never be switched off.
class Essential {
 public:
  virtual ~Essential() = default;
  virtual bool IsEssential() const = 0;
};

// Optional: true when the method matched the input narrowly.
class Narrower {
 public:
  virtual ~Narrower() = default;
  virtual bool Narrow(std::string_view input) const = 0;
};

// Optional: a resolution that also returns options; used instead of Resolve.
class ResultResolver {
 public:
  virtual ~ResultResolver() = default;
  virtual base::Result<model::Resolution> ResolveResult(const base::Context& ctx,
                                                        const Request& req) const = 0;
};

// Optional: the method checks a selection itself.
class Validator {
 public:
  virtual ~Validator() = default;
  virtual base::Error CheckSelection(const model::Selection& sel) const = 0;
};

// A method as the registry lists it.
struct Info {
  model::Handler Handler{};
  std::string Owner{};  // the group the method belongs to
  bool Enabled = false;
  bool Required = false;  // essential: it can never be switched off
};

inline const base::Error ErrNoOwner = base::New("handler: no owner");
inline const base::Error ErrDuplicateID = base::New("handler: duplicate ID");
inline const base::Error ErrCannotDisable = base::New("handler: method cannot be disabled");
inline const base::Error ErrNoMethod = base::New("handler: no method");

// The badge ranks used by the ranking; lower ranks first. A badge outside the
// table ranks after every badge in it.
int BadgeRank(std::string_view badge);

// Every method of the node. Usable from its empty value; safe for any number of
// threads. Readers share the lock only long enough to take the current lists, which
// writers never change but replace; no method is called while the lock is held.
class Registry {
 public:
  Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Adds or replaces an alias from a retired ID to the current one.
  void Alias(std::string_view old_id, std::string_view new_id);
  // The alias target of the ID (one step), else the ID.
  std::string Canonical(std::string_view id) const;

  // RegisterGroup of "builtin" with the one method.
  base::Error Register(std::shared_ptr<const Handler> h);
  // Adds methods to the owner's group, creating it after the others.
  base::Error RegisterGroup(std::string_view owner, std::vector<std::shared_ptr<const Handler>> hs);
  // The owner's group becomes exactly these methods (created after the others when new).
  base::Error Replace(std::string_view owner, std::vector<std::shared_ptr<const Handler>> hs);
  // Removes the owner's group; an unknown owner changes nothing.
  void Unregister(std::string_view owner);

  // The description's name of the method; empty when there is no such method.
  std::string Name(std::string_view id) const;
  // Whether the method counts as switched on.
  bool Enabled(std::string_view id) const;
  // Switches one method on or off; an essential method cannot be switched off.
  base::Error SetEnabled(std::string_view id, bool on);
  // The switched-off IDs, sorted by bytes.
  std::vector<std::string> Disabled() const;
  // Replaces the switched-off set (essential methods are left out).
  void SetDisabled(const std::vector<std::string>& ids);

  // Every method, in registration order.
  std::vector<Info> Handlers() const;
  // The switched-on methods that take the input, best first; the preferred method
  // (the user's choice for the input's site, may be empty) leads when it takes it.
  std::vector<model::Handler> Candidates(std::string_view input, std::string_view preferred) const;

  // ResolveResult without the options.
  base::Result<std::vector<model::Resource>> Resolve(const base::Context& ctx, std::string_view id,
                                                     Request req) const;
  // Checks the picks and runs one switched-on method on the input.
  base::Result<model::Resolution> ResolveResult(const base::Context& ctx, std::string_view id,
                                                Request req) const;
  // Checks a selection for a method without resolving.
  base::Error Check(std::string_view id, const model::Selection& sel) const;
  // Lets the method rewrite a resource from a selection; unchanged when it cannot.
  std::pair<model::Resource, model::Selection> Apply(std::string_view id, model::Resource res,
                                                     model::Selection sel) const;
  // The method's fixed options, else none.
  std::vector<model::Option> StaticOptions(std::string_view id) const;

 private:
  struct Entry {
    std::shared_ptr<const Handler> h;
    std::string id;          // its description's ID at registration
    bool essential = false;  // implements Essential and answered true at registration
  };
  struct Group {
    std::string owner;
    std::vector<Entry> hs;
  };
  using Groups = std::vector<Group>;
  using DisabledSet = std::map<std::string, bool, std::less<>>;
  using Aliases = std::map<std::string, std::string, std::less<>>;

  // The published lists at one moment.
  struct Snapshot {
    std::shared_ptr<const Groups> groups;
    std::shared_ptr<const DisabledSet> disabled;
    std::shared_ptr<const Aliases> aliases;

    std::string canonical(std::string_view id) const;
    // The entry of the ID (aliases applied), or null.
    const Entry* find(std::string_view id) const;
    // The entry whose ID is exactly id, or null.
    const Entry* findExact(std::string_view id) const;
    bool enabled(const Entry* e, std::string_view id) const;
  };

  Snapshot snapshot() const;
  base::Error add(std::string_view owner, std::vector<std::shared_ptr<const Handler>> hs, bool replacing);
  // The uniqueness check of new methods.
  base::Error checkLocked(std::string_view owner, bool replacing, const std::vector<Entry>& add) const;
  long indexLocked(std::string_view owner) const;

  mutable std::shared_mutex mu_;
  std::shared_ptr<const Groups> groups_;
  std::shared_ptr<const DisabledSet> disabled_;
  std::shared_ptr<const Aliases> aliases_;
};

}  // namespace wendloft::handler
